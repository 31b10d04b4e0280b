// The spool: where it is, attempts appended and sent in order, what stays when the
// database stops taking them, and what a crash may have left.

#include "check/spool.h"
#include "results/spool_line.h"
#include "store/connection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

kzd::StoredAttempt Attempt(const std::string& id) {
    kzd::StoredAttempt attempt;
    attempt.Id = id;
    attempt.Serial = "KZD-" + id;
    attempt.Time = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    attempt.Checks = {{"v50", 48.5, 42.0, 55.0, true}};
    return attempt;
}

QByteArray Contents(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

void Write(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The ids of the attempts in the spool, in order.
QStringList Ids(const std::string& path) {
    QStringList ids;
    for (const QByteArray& line : Contents(path).split('\n')) {
        if (!line.isEmpty()) {
            ids << QString::fromStdString(kzd::ParseSpoolLine(line.toStdString()).Id);
        }
    }
    return ids;
}

struct Environment {
    const char* Name;
    std::string Saved;
    bool WasSet;
    Environment(const char* name, const char* value) : Name(name) {
        const char* old = std::getenv(name);
        WasSet = old != nullptr;
        Saved = WasSet ? old : "";
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~Environment() {
        if (WasSet) {
            ::setenv(Name, Saved.c_str(), 1);
        } else {
            ::unsetenv(Name);
        }
    }
};

} // namespace

class TestSpool : public QObject {
    Q_OBJECT

private slots:
    void place_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");
        QTest::newRow("XDG_STATE_HOME") << "/var/st"
                                        << "/home/ann"
                                        << "/var/st/kzd-panel/spool.jsonl";
        QTest::newRow("unset: in the home") << QString() << "/home/ann"
                                            << "/home/ann/.local/state/kzd-panel/spool.jsonl";
        QTest::newRow("a relative one is not used")
            << "state"
            << "/home/ann"
            << "/home/ann/.local/state/kzd-panel/spool.jsonl";
        QTest::newRow("neither") << QString() << QString() << "";
    }

    void place() {
        QFETCH(QString, state);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        const std::string s = state.toStdString();
        const std::string h = home.toStdString();
        const Environment xdg("XDG_STATE_HOME", state.isNull() ? nullptr : s.c_str());
        const Environment homeVariable("HOME", home.isNull() ? nullptr : h.c_str());
        QCOMPARE(QString::fromStdString(kzd::SpoolPathOfEnvironment()), expected);
    }

    // Appended in order into folders made for it; all sent in that order and gone.
    void sentInOrder() {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/state/kzd-panel/spool.jsonl";
        for (const char* id : {"a1", "a2", "a3"}) {
            kzd::AppendToSpool(path, Attempt(id));
        }
        QCOMPARE(Ids(path), QStringList({"a1", "a2", "a3"}));
        QStringList sent;
        const kzd::SpoolSent result = kzd::SendSpool(
            path, [&sent](const kzd::StoredAttempt& a) { sent << QString::fromStdString(a.Id); });
        QCOMPARE(sent, QStringList({"a1", "a2", "a3"}));
        QCOMPARE(result.Sent, 3);
        QCOMPARE(result.Waiting, 0);
        QVERIFY(result.Failure.empty());
        QCOMPARE(Contents(path), QByteArray());
    }

    // The database stops taking them: what was sent is gone, the rest waits in order, and
    // what a check appended meanwhile stays too.
    void failureKeepsTheRest() {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/spool.jsonl";
        for (const char* id : {"a1", "a2", "a3", "a4"}) {
            kzd::AppendToSpool(path, Attempt(id));
        }
        const kzd::SpoolSent result = kzd::SendSpool(path, [&path](const kzd::StoredAttempt& a) {
            if (a.Id == "a2") {
                kzd::AppendToSpool(path, Attempt("late"));
            }
            if (a.Id == "a3") {
                throw kzd::StoreError("the server went away");
            }
        });
        QCOMPARE(result.Sent, 2);
        QCOMPARE(result.Waiting, 3);
        QCOMPARE(result.Failure, "the server went away");
        QCOMPARE(Ids(path), QStringList({"a3", "a4", "late"}));
    }

    // Nothing there is nothing to send, and no spool is made for it.
    void noSpool() {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/spool.jsonl";
        bool called = false;
        const kzd::SpoolSent result =
            kzd::SendSpool(path, [&called](const kzd::StoredAttempt&) { called = true; });
        QVERIFY(!called);
        QCOMPARE(result.Sent + result.Waiting, 0);
        QVERIFY(!QFile::exists(QString::fromStdString(path)));
    }

    // A line that is no attempt is moved beside the spool and named once; a line a crash
    // cut off stays as it is until the next append starts a line of its own after it.
    void strangeLines() {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/spool.jsonl";
        Write(path, QByteArray::fromStdString(kzd::SpoolLine(Attempt("a1"))) + "not json\n" +
                        QByteArray::fromStdString(kzd::SpoolLine(Attempt("a2"))) +
                        "{\"spool\":1,\"id\":\"cut");
        QStringList warnings;
        QStringList sent;
        const auto send = [&sent](const kzd::StoredAttempt& a) {
            sent << QString::fromStdString(a.Id);
        };
        const auto warn = [&warnings](const std::string& text) {
            warnings << QString::fromStdString(text);
        };
        kzd::SpoolSent result = kzd::SendSpool(path, send, warn);
        QCOMPARE(sent, QStringList({"a1", "a2"}));
        QCOMPARE(result.Sent, 2);
        QCOMPARE(result.SetAside, 1);
        QCOMPARE(result.Waiting, 0);
        const std::string aside = kzd::UnreadableSpoolPath(path);
        QCOMPARE(QString::fromStdString(aside), dir.filePath("spool.jsonl.unreadable"));
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].contains(" is no attempt this kzd-check can read (no JSON: "),
                 qPrintable(warnings[0]));
        QVERIFY2(warnings[0].endsWith("moved to " + QString::fromStdString(aside) +
                                      ", for a person to look at"),
                 qPrintable(warnings[0]));
        QCOMPARE(Contents(path), QByteArray("{\"spool\":1,\"id\":\"cut"));
        QCOMPARE(Contents(aside), QByteArray("not json\n"));

        kzd::AppendToSpool(path, Attempt("a3"));
        QCOMPARE(Contents(path).count('\n'), 2);
        sent.clear();
        warnings.clear();
        result = kzd::SendSpool(path, send, warn);
        QCOMPARE(sent, QStringList({"a3"}));
        QCOMPARE(result.SetAside, 1);
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(Contents(path), QByteArray());
        QCOMPARE(Contents(aside), QByteArray("not json\n{\"spool\":1,\"id\":\"cut\n"));
    }

    // Lines that cannot be kept beside the spool stay in it, and so does everything else.
    void asideThatCannotBeKept() {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/spool.jsonl";
        const QByteArray before =
            QByteArray::fromStdString(kzd::SpoolLine(Attempt("a1"))) + "not json\n";
        Write(path, before);
        QVERIFY(QDir().mkdir(QString::fromStdString(kzd::UnreadableSpoolPath(path))));
        QStringList warnings;
        QVERIFY_THROWS_EXCEPTION(kzd::RecordError, kzd::SendSpool(
                                                       path, [](const kzd::StoredAttempt&) {},
                                                       [&warnings](const std::string& text) {
                                                           warnings << QString::fromStdString(text);
                                                       }));
        QCOMPARE(Contents(path), before);
        QCOMPARE(warnings, QStringList());
    }

    void unwritable() {
        QTemporaryDir dir;
        const std::string file = dir.path().toStdString() + "/plain";
        Write(file, "x");
        QVERIFY_THROWS_EXCEPTION(kzd::RecordError,
                                 kzd::AppendToSpool(file + "/kzd-panel/spool.jsonl", Attempt("a")));
        QVERIFY_THROWS_EXCEPTION(kzd::RecordError,
                                 kzd::AppendToSpool(dir.path().toStdString(), Attempt("a")));
    }
};

QTEST_GUILESS_MAIN(TestSpool)
#include "test_spool.moc"

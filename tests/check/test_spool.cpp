// The spool: where it is, attempts appended and sent in order, what stays when the
// database stops taking them, what a crash may have left, lines that are no attempt
// (one at a time or a flood, a huge one, one holding NUL), and a spool that is not the
// user's own.

#include "check/spool.h"
#include "child_process.h"
#include "results/spool_line.h"
#include "store/connection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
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

mode_t Mode(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The most memory the process has held so far, in MiB.
long PeakMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Sends the spool, the ids sent and the warnings kept.
struct Sending {
    QStringList Sent;
    QStringList Warnings;
    kzd::SpoolSent Result;

    explicit Sending(const std::string& path) {
        Result = kzd::SendSpool(
            path, [this](const kzd::StoredAttempt& a) { Sent << QString::fromStdString(a.Id); },
            [this](const std::string& text) { Warnings << QString::fromStdString(text); });
    }
};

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

    // A line longer than any reader holds (here 400 MB, a sparse file) is set aside whole
    // without being held: the memory the send takes stays far below the line's size, and
    // the attempt after it is sent.
    void hugeLine() {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/spool.jsonl";
        constexpr off_t kLine = off_t{400} << 20;
        const std::string head = "{\"spool\":1,\"id\":\"";
        const std::string next = "\n" + kzd::SpoolLine(Attempt("a1"));
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, head.data(), head.size()), ssize_t(head.size()));
            QCOMPARE(::pwrite(fd, next.data(), next.size(), kLine), ssize_t(next.size()));
            QCOMPARE(::close(fd), 0);
        }
        const long before = PeakMiB();
        const Sending sending(path);
        QVERIFY2(PeakMiB() - before < 100,
                 qPrintable(QString("%1 MiB more at the peak").arg(PeakMiB() - before)));
        QCOMPARE(sending.Sent, QStringList({"a1"}));
        QCOMPARE(sending.Result.SetAside, 1);
        QCOMPARE(sending.Warnings.size(), 1);
        QVERIFY2(sending.Warnings[0].contains("line 1 of the spool") &&
                     sending.Warnings[0].contains("(a line longer than 1 MiB)"),
                 qPrintable(sending.Warnings[0]));
        QCOMPARE(Contents(path), QByteArray());
        // Kept whole beside the spool: its first bytes, its length, its newline.
        const std::string aside = kzd::UnreadableSpoolPath(path);
        QFile kept(QString::fromStdString(aside));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.size(), qint64(kLine) + 1);
        QCOMPARE(kept.read(head.size()), QByteArray::fromStdString(head));
        QVERIFY(kept.seek(kLine));
        QCOMPARE(kept.read(2), QByteArray("\n"));
    }

    // Text holding NUL is never cut to what comes before it: the whole line is set aside.
    void nulLine_data() {
        QTest::addColumn<QByteArray>("line");
        QByteArray escaped = QByteArray::fromStdString(kzd::SpoolLine(Attempt("n1")));
        escaped.replace("KZD-n1", "KZD-n1\\u0000KZD-other");
        QTest::newRow("escaped in the serial") << escaped;
        QByteArray raw = QByteArray::fromStdString(kzd::SpoolLine(Attempt("n2")));
        raw.replace("KZD-n2", QByteArray("KZD-n2\0KZD-other", 16));
        QTest::newRow("a raw byte in the serial") << raw;
    }

    void nulLine() {
        QFETCH(QByteArray, line);
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/spool.jsonl";
        Write(path, line + QByteArray::fromStdString(kzd::SpoolLine(Attempt("a1"))));
        const Sending sending(path);
        QCOMPARE(sending.Sent, QStringList({"a1"}));
        QCOMPARE(sending.Result.SetAside, 1);
        QCOMPARE(Contents(kzd::UnreadableSpoolPath(path)), line);
        QCOMPARE(Contents(path), QByteArray());
    }

    // Many lines that are no attempt are one summary on standard error, not one each; all
    // are kept beside the spool and the attempts among them are sent.
    void floodOfBadLines() {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/spool.jsonl";
        QByteArray text;
        for (int i = 0; i < 1000; ++i) {
            text += "garbage " + QByteArray::number(i) + "\n";
            if (i == 500) {
                text += QByteArray::fromStdString(kzd::SpoolLine(Attempt("a1")));
            }
        }
        Write(path, text);
        const Sending sending(path);
        QCOMPARE(sending.Sent, QStringList({"a1"}));
        QCOMPARE(sending.Result.SetAside, 1000);
        QCOMPARE(sending.Warnings.size(), 1);
        QVERIFY2(sending.Warnings[0].startsWith("1000 lines of the spool " +
                                                QString::fromStdString(path) +
                                                " are no attempt this kzd-check can read (the "
                                                "first, line 1: no JSON: "),
                 qPrintable(sending.Warnings[0]));
        QVERIFY2(!sending.Warnings[0].contains('\n'), qPrintable(sending.Warnings[0]));
        QCOMPARE(Contents(kzd::UnreadableSpoolPath(path)).count('\n'), 1000);
        QCOMPARE(Contents(path), QByteArray());
        // A few are each named.
        Write(path, "bad 1\nbad 2\n");
        QCOMPARE(Sending(path).Warnings.size(), 2);
    }

    // A spool holding only lines that are no attempt is rewritten all the same: set aside
    // once, the spool left empty, and the next send finds nothing to say.
    void onlyBadLinesSetAsideOnce() {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/spool.jsonl";
        Write(path, "not json\n");
        const Sending first(path);
        QCOMPARE(first.Result.SetAside, 1);
        QCOMPARE(first.Warnings.size(), 1);
        QCOMPARE(Contents(path), QByteArray());
        const Sending second(path);
        QCOMPARE(second.Result.SetAside, 0);
        QCOMPARE(second.Warnings, QStringList());
        QCOMPARE(Contents(kzd::UnreadableSpoolPath(path)), QByteArray("not json\n"));
    }

    // Like ssh with its files: a spool or a folder that is a link, another user's, or one
    // others may write is refused, with what to do, and left as it is; nothing is sent
    // from it and nothing appended to it.
    void notTheUsersOwn_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("the spool is a link") << "file link"
                                             << "spool.jsonl is a symbolic link";
        QTest::newRow("the folder is a link") << "folder link"
                                              << "kzd-panel is a symbolic link";
        QTest::newRow("the folder is world-writable")
            << "folder 0777"
            << "kzd-panel may be written by others (mode 0777): make it yours "
               "alone with chmod go-w ";
        QTest::newRow("the folder is group-writable") << "folder 0770"
                                                      << "(mode 0770)";
        QTest::newRow("the spool is world-writable")
            << "file 0666"
            << "spool.jsonl may be written by others (mode 0666)";
        QTest::newRow("the spool is another user's")
            << "file nobody"
            << "spool.jsonl belongs to another user (uid 65534)";
        QTest::newRow("the folder is another user's")
            << "folder nobody"
            << "kzd-panel belongs to another user (uid 65534)";
    }

    void notTheUsersOwn() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        if (kind.endsWith("nobody") && ::geteuid() != 0) {
            QSKIP("giving a file to another user needs root");
        }
        QTemporaryDir dir;
        const std::string elsewhere = dir.path().toStdString() + "/elsewhere";
        const std::string folder = dir.path().toStdString() + "/kzd-panel";
        const std::string path = folder + "/spool.jsonl";
        QVERIFY(QDir().mkpath(QString::fromStdString(elsewhere)));
        const QByteArray line = QByteArray::fromStdString(kzd::SpoolLine(Attempt("a1")));
        Write(elsewhere + "/spool.jsonl", line);
        if (kind == "folder link") {
            QCOMPARE(::symlink(elsewhere.c_str(), folder.c_str()), 0);
        } else {
            QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
            QCOMPARE(::chmod(folder.c_str(), 0700), 0);
        }
        if (kind == "file link") {
            QCOMPARE(::symlink((elsewhere + "/spool.jsonl").c_str(), path.c_str()), 0);
        } else if (kind != "folder link") {
            Write(path, line);
            QCOMPARE(::chmod(path.c_str(), 0600), 0);
        }
        const std::string target = kind.startsWith("folder") ? folder : path;
        if (kind.endsWith("nobody")) {
            QCOMPARE(::chown(target.c_str(), kzd::testing::kNobodyId, -1), 0);
        } else if (kind.endsWith("0777") || kind.endsWith("0770") || kind.endsWith("0666")) {
            QCOMPARE(::chmod(target.c_str(), kind.right(4).toUInt(nullptr, 8)), 0);
        }
        const QByteArray before = Contents(path);
        bool sent = false;
        try {
            (void)kzd::SendSpool(path, [&sent](const kzd::StoredAttempt&) { sent = true; });
            QFAIL("a spool that is not the user's own was sent");
        } catch (const kzd::RecordError& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(message), error.what());
        }
        try {
            kzd::AppendToSpool(path, Attempt("a2"));
            QFAIL("a spool that is not the user's own was appended to");
        } catch (const kzd::RecordError& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(message), error.what());
        }
        QVERIFY(!sent);
        QCOMPARE(Contents(path), before);
        QCOMPARE(Contents(elsewhere + "/spool.jsonl"), line);
        QVERIFY(!QFile::exists(QString::fromStdString(kzd::UnreadableSpoolPath(path))));
    }

    // Appended in order into folders made for it (the user's alone); all sent in that
    // order and gone.
    void sentInOrder() {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/state/kzd-panel/spool.jsonl";
        for (const char* id : {"a1", "a2", "a3"}) {
            kzd::AppendToSpool(path, Attempt(id));
        }
        QCOMPARE(Mode(dir.path().toStdString() + "/state"), mode_t(0700));
        QCOMPARE(Mode(dir.path().toStdString() + "/state/kzd-panel"), mode_t(0700));
        QCOMPARE(Mode(path), mode_t(0600));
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

    // Another send rewrites the spool while this one sends: what this one sent leaves it
    // all the same, and what the other kept and a check appended stays.
    void anotherSendMeanwhile() {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString() + "/spool.jsonl";
        for (const char* id : {"a1", "a2", "a3"}) {
            kzd::AppendToSpool(path, Attempt(id));
        }
        QStringList inner;
        const kzd::SpoolSent result = kzd::SendSpool(path, [&](const kzd::StoredAttempt& a) {
            if (a.Id != "a1") {
                return;
            }
            kzd::AppendToSpool(path, Attempt("late"));
            const kzd::SpoolSent other =
                kzd::SendSpool(path, [&inner](const kzd::StoredAttempt& b) {
                    if (b.Id == "a3") {
                        throw kzd::StoreError("the server went away");
                    }
                    inner << QString::fromStdString(b.Id);
                });
            QCOMPARE(other.Waiting, 2);
        });
        QCOMPARE(inner, QStringList({"a1", "a2"}));
        QCOMPARE(result.Sent, 3);
        QCOMPARE(result.Waiting, 1);
        QCOMPARE(Ids(path), QStringList({"late"}));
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

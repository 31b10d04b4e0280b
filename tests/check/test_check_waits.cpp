// kzd-check and the line's database: the verdict first, then every wait for the server
// bounded by --database-wait and ended by SIGINT, SIGTERM or SIGHUP, the attempt kept in
// the spool either way; a row the server refuses set aside without holding up the rest;
// the spool line before the record line; a stop that wins over a failure on the way out;
// --sync trying the login with nothing to send.

#include "check/spool.h"
#include "check_process.h"
#include "results/spool_line.h"
#include "silent_listener.h"
#include "store/schema.h"
#include "store/store_attempt.h"
#include "store_fixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using kzd::testing::Board;
using kzd::testing::Cell;
using kzd::testing::CheckProcess;
using kzd::testing::Contents;
using kzd::testing::FreshDatabase;
using kzd::testing::HeldLock;
using kzd::testing::InitDatabase;
using kzd::testing::OlderSchema;
using kzd::testing::Outcome;
using kzd::testing::RunCheck;
using kzd::testing::SilentListener;

namespace {

constexpr auto kPatience = 30s;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Whether a kzd-check session waits for a lock on the server (a row, a table).
bool KzdCheckWaitsForALock(const std::string& database) {
    kzd::PgConnection watcher(database);
    return Cell(watcher, "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                         "'kzd-check' AND wait_event_type = 'Lock'") != "0";
}

kzd::StoredAttempt Attempt(const std::string& id, const std::string& serial) {
    kzd::StoredAttempt attempt;
    attempt.Id = id;
    attempt.Serial = serial;
    attempt.Time = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    attempt.Frames = 1;
    attempt.Checks = {{"v50", 48.0, 42.0, 55.0, true}};
    return attempt;
}

double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

} // namespace

class TestCheckWaits : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        KZD_REQUIRE_TEST_SERVER();
        QVERIFY(state_.isValid());
        qputenv("XDG_STATE_HOME", state_.path().toUtf8());
        spool_ = state_.filePath("kzd-panel/spool.jsonl");
        try {
            database_ = InitDatabase("kzd_check_waits");
        } catch (const kzd::StoreError& error) {
            QFAIL(error.what());
        }
    }
    void init() {
        for (const char* suffix : {"", ".refused", ".unreadable"}) {
            QFile::remove(spool_ + suffix);
        }
    }

    void waitEnds_data();
    void waitEnds();
    void refusedSetAside_data();
    void refusedSetAside();
    void spoolLineBeforeRecordLine();
    void stopWins_data();
    void stopWins();
    void syncTriesTheLogin_data();
    void syncTriesTheLogin();

private:
    QTemporaryDir state_;
    QString spool_;
    std::string database_;
};

// What holds each wait up, each ended by a signal (the program ends by it within a
// second) and by the bound (the board's status): the verdict out and in the record before
// the wait, the attempt kept in the spool, one line on standard error.
void TestCheckWaits::waitEnds_data() {
    QTest::addColumn<QString>("wait");
    QTest::addColumn<int>("signal"); // 0: the bound ends it
    for (const char* wait :
         {"a row another session holds", "a table another session locked",
          "a server that never answers", "--init's lock, held", "--sync, a table locked"}) {
        for (const auto& [name, signal] :
             {std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM},
              std::pair{"SIGHUP", SIGHUP}, std::pair{"bound", 0}}) {
            QTest::addRow("%s, %s", wait, name) << QString(wait) << signal;
        }
    }
}

void TestCheckWaits::waitEnds() {
    QFETCH(QString, wait);
    QFETCH(int, signal);
    const bool init = wait.startsWith("--init");
    const bool sync = wait.startsWith("--sync");
    const bool silent = wait.contains("never answers");
    const int bound = 2; // with a signal, the default 5 s
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath("record.csv");

    // What holds the server up, in another session.
    std::string database = database_;
    if (init) {
        // An older schema, so that --init has a file to apply and takes its lock.
        database = OlderSchema("kzd_check_waits_init", 1);
    }
    kzd::PgConnection holder(database);
    SilentListener listener;
    if (wait.contains("row")) {
        holder.Exec("a test's transaction", "BEGIN");
        kzd::StoreAttempt(holder, Attempt("00000000-0000-4000-8000-00000000a001", "W1"));
    } else if (wait.contains("table")) {
        holder.ExecScript("a test's lock", "BEGIN; LOCK TABLE attempts IN ACCESS EXCLUSIVE MODE");
    } else if (init) {
        // Another --init applying a file: the schema's version table locked.
        holder.ExecScript("a test's lock",
                          "BEGIN; LOCK TABLE kzd_schema_version IN EXCLUSIVE MODE");
    }
    QVERIFY(listener.Port() != 0);
    const QString target =
        silent ? QString("host=127.0.0.1 port=%1 dbname=kzd sslmode=disable").arg(listener.Port())
               : QString::fromStdString(database);
    QStringList waitFor{"--database", target};
    if (signal == 0) {
        waitFor += QStringList{"--database-wait", QString::number(bound)};
    }

    std::unique_ptr<Board> board;
    QStringList arguments;
    if (init) {
        arguments = QStringList{"--init"} + waitFor;
    } else if (sync) {
        kzd::AppendToSpool(spool_.toStdString(),
                           Attempt("00000000-0000-4000-8000-00000000a002", "W2"));
        arguments = QStringList{"--sync"} + waitFor;
    } else {
        board = std::make_unique<Board>(QStringList{});
        QVERIFY(board->Ready);
        arguments = QStringList{"--port",   board->Link, "--frames", "1",   "--json",
                                "--serial", "W1",        "--record", record} +
                    waitFor;
    }
    CheckProcess check(arguments);
    QVERIFY(check.Process().waitForStarted(30000));

    // The verdict before the wait: on standard output and in the record.
    QString attemptId;
    if (board) {
        QVERIFY(check.WaitForLines(1, kPatience));
        const QJsonObject report = QJsonDocument::fromJson(check.OutSoFar()).object();
        QCOMPARE(report["verdict"].toString(), QString("pass"));
        attemptId = report["attempt_id"].toString();
        QVERIFY(!attemptId.isEmpty());
        QVERIFY(Contents(record).contains(attemptId.toUtf8()));
    }
    // The program in the wait.
    if (silent) {
        QVERIFY(listener.Accept(kPatience));
    } else {
        QVERIFY(WaitUntil([&] { return KzdCheckWaitsForALock(database); }));
    }
    // Seen waiting, so the bound's clock is already running: what follows is the rest of
    // the bound and the way out, not the program's start, which a loaded machine stretches.
    const auto waiting = std::chrono::steady_clock::now();
    if (signal != 0) {
        check.Signal(signal);
    }
    const auto signalled = std::chrono::steady_clock::now();
    const Outcome outcome = check.Wait();
    const auto ended = std::chrono::steady_clock::now();
    if (signal != 0) {
        QCOMPARE(outcome.Signal, signal);
        // Within a second, and slack for a loaded machine.
        QVERIFY2(ended - signalled < 3s, qPrintable(QString::number(Seconds(ended - signalled))));
    } else {
        QCOMPARE(outcome.Signal, 0);
        QCOMPARE(outcome.ExitCode, board ? 0 : 6);
        // The bound it keeps is the one it names; the slack only tells a bound from none.
        QVERIFY2(ended - waiting < std::chrono::seconds(bound + 4),
                 qPrintable(QString::number(Seconds(ended - waiting))));
        QVERIFY2(outcome.Err.contains(QString("within %1 s").arg(bound)), qPrintable(outcome.Err));
    }
    QCOMPARE(outcome.Err.count('\n'), 1);
    QVERIFY2(outcome.Err.contains(signal != 0 ? "stopped" : "waited"), qPrintable(outcome.Err));
    if (board) {
        QVERIFY(Contents(spool_).contains(attemptId.toUtf8()));
        QCOMPARE(outcome.Out, check.OutSoFar()); // nothing more after the wait
    } else if (sync) {
        QVERIFY(Contents(spool_).contains("00000000-0000-4000-8000-00000000a002"));
    } else {
        QVERIFY(outcome.Out.isEmpty());
        // Nothing applied: the schema is as the older program left it.
        QCOMPARE(Cell(holder, "SELECT max(version) FROM kzd_schema_version"), std::string("1"));
    }
}

// Attempts the server refuses for what they hold, between good ones: the good ones land
// in order, each refused one is moved beside the spool whole and named once, and a
// second --sync has nothing to say.
void TestCheckWaits::refusedSetAside_data() {
    QTest::addColumn<bool>("byCheck"); // else --sync
    QTest::newRow("--sync") << false;
    QTest::newRow("a check") << true;
}

void TestCheckWaits::refusedSetAside() {
    QFETCH(bool, byCheck);
    const std::string database = InitDatabase("kzd_check_refused");
    kzd::StoredAttempt twice = Attempt("00000000-0000-4000-8000-0000000000b1", "R1");
    twice.Checks.push_back(twice.Checks.front()); // PRIMARY KEY (attempt_id, key)
    kzd::StoredAttempt noKey = Attempt("00000000-0000-4000-8000-0000000000b2", "R2");
    noKey.Checks = {{"", 1.0, 0.0, 2.0, true}}; // CHECK (key <> '')
    QByteArray refused;
    int good = 0;
    for (const kzd::StoredAttempt& attempt :
         {Attempt("00000000-0000-4000-8000-0000000000c1", "G1"), twice,
          Attempt("00000000-0000-4000-8000-0000000000c2", "G2"), noKey,
          Attempt("00000000-0000-4000-8000-0000000000c3", "G3")}) {
        kzd::AppendToSpool(spool_.toStdString(), attempt);
        if (!attempt.Serial.starts_with('G')) {
            refused += QByteArray::fromStdString(kzd::SpoolLine(attempt));
        } else {
            ++good;
        }
    }
    QCOMPARE(good, 3);
    const QString db = QString::fromStdString(database);
    Board board({});
    QVERIFY(board.Ready);
    const Outcome outcome =
        byCheck
            ? RunCheck({"--port", board.Link, "--frames", "1", "--serial", "G4", "--database", db})
            : RunCheck({"--sync", "--database", db});
    QCOMPARE(outcome.ExitCode, byCheck ? 0 : 5);
    const QString aside = spool_ + ".refused";
    const QStringList said = outcome.Err.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(said.size(), 2);
    for (const QString& line : said) {
        QVERIFY2(line.startsWith("kzd-check: the line's database refused an attempt of the spool " +
                                 spool_ + " ("),
                 qPrintable(line));
        QVERIFY2(line.endsWith("): it was moved to " + aside + ", for a person to look at"),
                 qPrintable(line));
        QVERIFY2(line.contains(line.contains("0000000000b1") ? "duplicate key value violates unique"
                                                             : "violates check constraint"),
                 qPrintable(line));
    }
    kzd::PgConnection connection(database);
    QCOMPARE(Cell(connection, "SELECT string_agg(serial, ' ' ORDER BY xmin::text::bigint) "
                              "FROM attempts"),
             std::string(byCheck ? "G1 G2 G3 G4" : "G1 G2 G3"));
    QCOMPARE(Contents(spool_), QByteArray());
    QCOMPARE(Contents(aside), refused);

    const Outcome again = RunCheck({"--sync", "--database", db});
    QCOMPARE(again.ExitCode, 0);
    QCOMPARE(again.Err, QString());
    QVERIFY2(again.Out.endsWith("sent 0, 0 wait\n"), again.Out.constData());
    QCOMPARE(Contents(aside), refused);
}

// The spool line goes before the record line: a check killed while it writes the spool
// has no record line either, so no attempt in the record misses the database.
void TestCheckWaits::spoolLineBeforeRecordLine() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath("record.csv");
    // Another program holds the spool's lock: the spool line waits for it.
    kzd::AppendToSpool(spool_.toStdString(), Attempt("00000000-0000-4000-8000-0000000000d1", "K0"));
    HeldLock spoolLock(spool_);
    QVERIFY(spoolLock.Held());
    Board board({});
    QVERIFY(board.Ready);
    CheckProcess check({"--port", board.Link, "--frames", "1", "--serial", "K1", "--record", record,
                        "--database", QString::fromStdString(database_)});
    QVERIFY(check.Process().waitForStarted(30000));
    // The record line, were it first, comes within a few seconds.
    (void)WaitUntil([&] { return Contents(record).contains("K1"); }, 5s);
    check.Signal(SIGKILL);
    QCOMPARE(check.Wait().Signal, SIGKILL);
    QVERIFY2(!Contents(record).contains("K1"), Contents(record).constData());
    QVERIFY(spoolLock.Release());
    QVERIFY(!Contents(spool_).contains("K1"));
}

// A check or a watch stopped by a signal ends by it, even when its record folder is
// missing (said on standard error).
void TestCheckWaits::stopWins_data() {
    QTest::addColumn<QStringList>("mode");
    QTest::addColumn<int>("signal");
    QTest::newRow("a check, SIGTERM") << QStringList{"--timeout", "60"} << int(SIGTERM);
    QTest::newRow("a check, SIGINT") << QStringList{"--timeout", "60"} << int(SIGINT);
    QTest::newRow("a watch, SIGHUP") << QStringList{"--watch", "--duration", "60"} << int(SIGHUP);
}

void TestCheckWaits::stopWins() {
    QFETCH(QStringList, mode);
    QFETCH(int, signal);
    Board board({"--silent"});
    QVERIFY(board.Ready);
    const QString missing = board.Dir.filePath("no-such-folder");
    CheckProcess check(
        QStringList{"--port", board.Link, "--serial", "S1", "--record-folder", missing} + mode,
        kzd::testing::BlockEndingSignals);
    QVERIFY(check.Process().waitForStarted(30000));
    check.Signal(signal);
    const Outcome outcome = check.Wait();
    QCOMPARE(outcome.Signal, signal);
    QVERIFY2(outcome.Err.contains("the record folder " + missing + " does not exist"),
             qPrintable(outcome.Err));
}

// --sync with nothing waiting still tries the login, and says how it went.
void TestCheckWaits::syncTriesTheLogin_data() {
    QTest::addColumn<QString>("database"); // %1: the tests' database; %2: a folder, no server
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString known = QString::number(kzd::KnownSchemaVersion());
    QTest::newRow("the login works")
        << "%1" << 0
        << "the line's database %1: the login works, schema version " + known + "\nsent 0, 0 wait\n"
        << "";
    QTest::newRow("no server") << "host=%2 dbname=kzd password=s3cr3t" << 6 << "sent 0, 0 wait\n"
                               << "kzd-check: the line's database host=%2 dbname=kzd "
                                  "password=***: connection to server on socket";
    QTest::newRow("no schema")
        << "%1 dbname=postgres" << 6
        << "the line's database %1 dbname=postgres: the login works, schema version 0\n"
           "sent 0, 0 wait\n"
        << "kzd-check: the line's database %1 dbname=postgres has no schema yet: kzd-check "
           "--database CONNINFO --init sets it up\n";
}

void TestCheckWaits::syncTriesTheLogin() {
    QFETCH(QString, database);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir noServer;
    const auto fill = [&](QString text) {
        return text.replace("%1", QString::fromStdString(database_)).replace("%2", noServer.path());
    };
    const Outcome sync = RunCheck({"--sync", "--database", fill(database)});
    QCOMPARE(sync.ExitCode, status);
    QCOMPARE(QString::fromUtf8(sync.Out), fill(out));
    if (err.isEmpty()) {
        QCOMPARE(sync.Err, QString());
    } else {
        QVERIFY2(sync.Err.startsWith(fill(err)), qPrintable(sync.Err));
    }
    QCOMPARE(sync.Err.count('\n'), err.isEmpty() ? 0 : 1);
    QVERIFY(!sync.Err.contains("s3cr3t"));
}

QTEST_GUILESS_MAIN(TestCheckWaits)
#include "test_check_waits.moc"

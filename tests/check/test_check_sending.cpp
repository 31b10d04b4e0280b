// kzd-check --database: every attempt reaches the line's database once, through the spool,
// while the server is away, when a --sync is killed part way, and with many stations at once.

#include "check/spool.h"
#include "check_process.h"
#include "results/spool_line.h"
#include "store/schema.h"
#include "store_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

using kzd::testing::Board;
using kzd::testing::Cell;
using kzd::testing::CheckProcess;
using kzd::testing::Contents;
using kzd::testing::FreshDatabase;
using kzd::testing::InitDatabase;
using kzd::testing::Outcome;
using kzd::testing::RunCheck;

namespace {

// A database with the schema, its connection string.
// What --sync says first of a database whose login works.
QString LoggedIn(const QString& database) {
    // Tests compare this with the whole of --sync's output, so the wording and the newline count.
    // The version comes from KnownSchemaVersion(), so a new schema version needs no edit here.
    return "the line's database " + database + ": the login works, schema version " +
           QString::number(kzd::KnownSchemaVersion()) + "\n";
}

// kzd-check with the station files of `config` (XDG_CONFIG_HOME).
Outcome RunAtStation(const QStringList& arguments, const QString& config) {
    // Capturing `config` by reference holds because Wait() returns before this function does.
    CheckProcess check(arguments, [&config](QProcess& process) {
        QProcessEnvironment environment = process.processEnvironment();
        environment.insert("XDG_CONFIG_HOME", config);
        // processEnvironment() gave a copy, so the child sees the new variable only once the copy
        // is set back.
        process.setProcessEnvironment(environment);
    });
    return check.Wait();
}

} // namespace

// The tests share one spool file and one config folder, which init() clears between them, while a
// test that needs a working database makes one under a name of its own. A test may therefore leave
// attempts waiting, but must not count on what another one left.
class TestCheckSending : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before init() and the first test. The spool's path is fixed here because the
    // tests both write that file directly and read what a kzd-check child left in it.
    void initTestCase() {
        KZD_REQUIRE_TEST_SERVER();
        QVERIFY(state_.isValid() && config_.isValid());
        // The spool of these tests alone.
        qputenv("XDG_STATE_HOME", state_.path().toUtf8());
        // Has to be the file kzd-check itself derives from XDG_STATE_HOME: its messages are
        // compared with this path.
        spool_ = state_.filePath("kzd-panel/spool.jsonl");
    }
    // QTest calls this before each test and again before each data row. A file that is not there
    // makes remove() return false, which is ignored on purpose.
    void init() {
        QFile::remove(spool_);
        QFile::remove(spool_ + ".unreadable");
        QFile::remove(config_.filePath("kzd-panel/station.toml"));
    }

    void serverAwayThenSync();
    void killedSync();
    void stationsAtOnce();
    void stationFileDatabase();
    void watchSent();
    void waitingCounted_data();
    void waitingCounted();
    void unreadableLinesSetAside_data();
    void unreadableLinesSetAside();
    void databaseMessageOnOneLine_data();
    void databaseMessageOnOneLine();

private:
    QTemporaryDir state_;
    QTemporaryDir config_;
    QString spool_;
};

// The server away: fifty checks end as they would without a database, each says how many
// wait, and no password shows. --sync then sends each once, and again sends nothing.
void TestCheckSending::serverAwayThenSync() {
    Board good({});
    Board bad({"--supplies-out"});
    QVERIFY(good.Ready && bad.Ready);
    // libpq takes a host that starts with a slash as a folder of Unix sockets. This one is empty,
    // so connecting fails at once, without a network timeout.
    QTemporaryDir noServer;
    // The quoted password has a space in it: masking that stopped at the space would leave "cr3t'"
    // behind, which is why the checks below look for that half.
    const QString away = "host=" + noServer.path() + " dbname=kzd password='s3 cr3t'";
    for (int i = 1; i <= 50; ++i) {
        // Every fifth check fails: 5, 10, ... 50, which makes the ten FAIL verdicts counted in the
        // database further down.
        const bool fails = i % 5 == 0;
        const QStringList check{"--port",   fails ? bad.Link : good.Link, "--frames", "1",
                                "--serial", QString("B%1").arg(i)};
        // The same check without a database is the yardstick for the status. It must not add to
        // the spool, or the count of waiting attempts below would run ahead of i.
        const Outcome plain = RunCheck(check);
        const Outcome sent = RunCheck(check + QStringList{"--database", away});
        QCOMPARE(sent.ExitCode, plain.ExitCode);
        QCOMPARE(sent.ExitCode, fails ? 1 : 0);
        // Only whether there is a report is compared, not its text.
        QCOMPARE(sent.Out.size() > 0, plain.Out.size() > 0);
        QVERIFY2(sent.Err.startsWith("kzd-check: the line's database host=" + noServer.path() +
                                     " dbname=kzd password=*** could not take the attempt ("),
                 qPrintable(sent.Err));
        // One attempt is added per round, so the i-th message counts i: "1 attempt waits" for i =
        // 1, "2 attempts wait" for i = 2.
        QVERIFY2(sent.Err.endsWith(QString("): it is kept in %1, %2 (kzd-check "
                                           "--sync sends them)\n")
                                       .arg(spool_)
                                       .arg(i == 1 ? QString("1 attempt waits")
                                                   : QString("%1 attempts wait").arg(i))),
                 qPrintable(sent.Err));
        // With the start and the end checked above, a single line break means the message is all
        // that stderr holds.
        QCOMPARE(sent.Err.count('\n'), 1);
        QVERIFY2(!sent.Err.contains("cr3t") && !sent.Out.contains("cr3t"), qPrintable(sent.Err));
    }
    QVERIFY(!Contents(spool_).contains("cr3t"));
    // One line per attempt: the fifty checks with --database left fifty, the fifty plain ones
    // none.
    QCOMPARE(Contents(spool_).count('\n'), 50);

    // A sync that cannot connect has to keep the whole spool, since the next one is expected to
    // send all 50.
    const Outcome failed = RunCheck({"--sync", "--database", away});
    QCOMPARE(failed.ExitCode, 6);
    QCOMPARE(QString::fromUtf8(failed.Out), "sent 0, 50 wait\n");
    QVERIFY2(!failed.Err.contains("cr3t"), qPrintable(failed.Err));

    const std::string database = InitDatabase("kzd_check_sync");
    const QString db = QString::fromStdString(database);
    const Outcome synced = RunCheck({"--sync", "--database", db});
    QVERIFY2(synced.Err.isEmpty(), qPrintable(synced.Err));
    QCOMPARE(QString::fromUtf8(synced.Out), LoggedIn(db) + "sent 50, 0 wait\n");
    QCOMPARE(synced.ExitCode, 0);
    kzd::PgConnection connection(database);
    QCOMPARE(Cell(connection, "SELECT count(*) FROM attempts"), std::string("50"));
    // Equal to the total above, so no serial landed twice at the cost of another.
    QCOMPARE(Cell(connection, "SELECT count(DISTINCT serial) FROM attempts"), std::string("50"));
    QCOMPARE(Cell(connection, "SELECT count(*) FROM attempts WHERE verdict = 'FAIL'"),
             std::string("10"));
    // The panel's four supplies and seven flags, each check once per attempt.
    QCOMPARE(Cell(connection, "SELECT count(*) FROM checks"), std::string("550"));
    QCOMPARE(Contents(spool_), QByteArray());

    // The spool is empty now, so a second sync still logs in but has nothing to send, and the row
    // count below must stay at 50.
    const Outcome again = RunCheck({"--sync", "--database", db});
    QCOMPARE(QString::fromUtf8(again.Out), LoggedIn(db) + "sent 0, 0 wait\n");
    QCOMPARE(again.ExitCode, 0);
    QCOMPARE(Cell(connection, "SELECT count(*) FROM attempts"), std::string("50"));
}

// A --sync killed once rows land, and another after it: every attempt once.
void TestCheckSending::killedSync() {
    // Enough attempts that the kill can fall while some are still unsent; the check on `landed`
    // below fails if it does not.
    constexpr int kAttempts = 1500;
    for (int i = 0; i < kAttempts; ++i) {
        kzd::StoredAttempt attempt;
        // Twelve digits padded with zeros keep the id in the form of a UUID and different for each
        // attempt: i = 7 ends in 000000000007.
        attempt.Id =
            "00000000-0000-4000-8000-" + QString::number(i).rightJustified(12, '0').toStdString();
        attempt.Serial = "K" + std::to_string(i);
        attempt.Time =
            std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + i));
        attempt.Frames = 1;
        // Exactly one check per attempt, so at the end the rows in checks must equal those in
        // attempts; an attempt stored without its check, or a check stored twice, would show.
        attempt.Checks = {{"v50", 48.0, 42.0, 55.0, true}};
        // Written straight to the spool, which spares running 1500 checks against a board.
        kzd::AppendToSpool(spool_.toStdString(), attempt);
    }
    const std::string database = InitDatabase("kzd_check_killed");
    const QString db = QString::fromStdString(database);
    kzd::PgConnection connection(database);
    {
        CheckProcess sync({"--sync", "--database", db});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // This connection sees only what the sync has committed, so the loop ends once the first
        // rows are there for good. The deadline keeps a sync that never sends from hanging the
        // test.
        while (Cell(connection, "SELECT count(*) FROM attempts") == std::string("0") &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // SIGKILL cannot be caught, so the sync gets no chance to bring the spool in line with
        // what it has already committed.
        sync.Signal(SIGKILL);
        const Outcome killed = sync.Wait();
        // Also proves that the sync was still running: one that had ended by itself would not
        // report this signal.
        QCOMPARE(killed.Signal, SIGKILL);
    }
    // Counted only after the process has ended, since more rows may land between the last poll and
    // the kill.
    const int landed = std::stoi(Cell(connection, "SELECT count(*) FROM attempts"));
    // With 0 landed nothing was interrupted, and with all 1500 nothing was left to send: either
    // way the second sync would prove nothing.
    QVERIFY2(landed > 0 && landed < kAttempts, qPrintable(QString::number(landed)));
    const Outcome again = RunCheck({"--sync", "--database", db});
    QCOMPARE(again.ExitCode, 0);
    // The number sent is left open because it depends on where the kill fell; only the "0 wait" at
    // the end is certain.
    QVERIFY2(QString::fromUtf8(again.Out).endsWith(", 0 wait\n"), again.Out.constData());
    // Exactly 1500: fewer would mean attempts lost in the kill, more would mean some were sent
    // twice.
    QCOMPARE(Cell(connection, "SELECT count(*) FROM attempts"), std::to_string(kAttempts));
    QCOMPARE(Cell(connection, "SELECT count(*) FROM checks"), std::to_string(kAttempts));
    QCOMPARE(Contents(spool_), QByteArray());
}

// Ten stations' checks at once against the server: each attempt there once, none waits.
void TestCheckSending::stationsAtOnce() {
    const std::string database = InitDatabase("kzd_check_at_once");
    const QString db = QString::fromStdString(database);
    // Declared before `checks` and so destroyed after it: the check processes go before the boards
    // they talk to.
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<std::unique_ptr<CheckProcess>> checks;
    for (int i = 0; i < 10; ++i) {
        boards.push_back(std::make_unique<Board>(QStringList{}));
        QVERIFY(boards.back()->Ready);
    }
    // A loop of its own, after all boards are ready, so that the checks start close together and
    // overlap at the server.
    for (int i = 0; i < 10; ++i) {
        checks.push_back(std::make_unique<CheckProcess>(
            QStringList{"--port", boards[i]->Link, "--frames", "1", "--serial",
                        QString("S%1").arg(i), "--database", db}));
    }
    for (auto& check : checks) {
        const Outcome outcome = check->Wait();
        QCOMPARE(outcome.ExitCode, 0);
        // The status alone would not do: a check whose attempt could not be sent still ends with
        // the board's status and only says so on stderr.
        QVERIFY2(outcome.Err.isEmpty(), qPrintable(outcome.Err));
    }
    kzd::PgConnection connection(database);
    QCOMPARE(Cell(connection, "SELECT count(*) FROM attempts"), std::string("10"));
    QCOMPARE(Cell(connection, "SELECT count(DISTINCT serial) FROM attempts"), std::string("10"));
    // Each station's session began with an attempt rolled back: none of it stays.
    QCOMPARE(Cell(connection, "SELECT count(*) FROM boards"), std::string("10"));
    // Ten attempts of eleven checks each, four supplies and seven flags.
    QCOMPARE(Cell(connection, "SELECT count(*) FROM checks"), std::string("110"));
    QCOMPARE(Contents(spool_), QByteArray());
}

// The station file's database takes a check's attempts; --database on the command line wins.
void TestCheckSending::stationFileDatabase() {
    const QString db = QString::fromStdString(InitDatabase("kzd_check_station_db"));
    QTemporaryDir noServer;
    QVERIFY(QDir(config_.path()).mkpath("kzd-panel"));
    QFile station(config_.filePath("kzd-panel/station.toml"));
    QVERIFY(station.open(QIODevice::WriteOnly));
    // No password in this string, so the message below shows it unchanged, without the *** of a
    // masked one.
    station.write("database = \"host=" + noServer.path().toUtf8() + " dbname=kzd\"\n");
    // Closed before kzd-check starts, so that the buffered text is in the file when the child
    // reads it.
    station.close();
    Board board({});
    QVERIFY(board.Ready);
    const QStringList check{"--port", board.Link, "--frames", "1", "--serial", "T1"};

    // Without --database the attempt goes to the station file's database, which is away, so it
    // stays in the spool for the next run.
    const Outcome fromStation = RunAtStation(check, config_.path());
    QCOMPARE(fromStation.ExitCode, 0);
    QVERIFY2(fromStation.Err.startsWith("kzd-check: the line's database host=" + noServer.path() +
                                        " dbname=kzd could not take the attempt"),
             qPrintable(fromStation.Err));

    // The same station file is in force, so an empty stderr shows that its unreachable database
    // was not tried in a way that failed.
    const Outcome given = RunAtStation(check + QStringList{"--database", db}, config_.path());
    QCOMPARE(given.ExitCode, 0);
    QVERIFY2(given.Err.isEmpty(), qPrintable(given.Err));
    kzd::PgConnection connection(db.toStdString());
    // The attempt that waited went first, then this one.
    QCOMPARE(Cell(connection, "SELECT count(*) FROM attempts WHERE serial = 'T1'"),
             std::string("2"));
    QCOMPARE(Contents(spool_), QByteArray());

    // --sync without --database sends to the station file's.
    QCOMPARE(RunAtStation(check, config_.path()).ExitCode, 0);
    // The spool was empty before the check just above, so its attempt is the one that waits.
    const Outcome sync = RunAtStation({"--sync"}, config_.path());
    QCOMPARE(sync.ExitCode, 6);
    QCOMPARE(QString::fromUtf8(sync.Out), "sent 0, 1 waits\n");
    QVERIFY2(sync.Err.contains("host=" + noServer.path() + " dbname=kzd"), qPrintable(sync.Err));
}

// A watch is sent when it ends, with what only a watch has.
void TestCheckSending::watchSent() {
    const std::string database = InitDatabase("kzd_check_watch");
    Board board({});
    QVERIFY(board.Ready);
    // --duration lets the watch end by itself, which is what the "duration" in ended_by below
    // stands for.
    const Outcome watch = RunCheck({"--port", board.Link, "--watch", "--duration", "1", "--serial",
                                    "W1", "--database", QString::fromStdString(database)});
    QCOMPARE(watch.ExitCode, 0);
    QVERIFY2(!watch.Err.contains("could not take"), qPrintable(watch.Err));
    kzd::PgConnection connection(database);
    // In SQL a NULL in any of the three columns makes the whole joined text NULL, so a column left
    // unfilled fails the comparison too.
    QCOMPARE(Cell(connection, "SELECT kind || ' ' || verdict || ' ' || ended_by FROM attempts "
                              "WHERE serial = 'W1'"),
             std::string("watch PASS duration"));
    // Eleven rows for the whole watch, one per supply and flag, however many frames it took.
    QCOMPARE(Cell(connection, "SELECT count(*) FROM checks"), std::string("11"));
    // PostgreSQL writes true as "t". If either time were missing the result would be NULL, not
    // "t".
    QCOMPARE(Cell(connection, "SELECT watch_end > watch_start FROM attempts"), std::string("t"));
}

// One attempt waits, two attempts wait: --sync and a check say as many as wait.
void TestCheckSending::waitingCounted_data() {
    QTest::addColumn<int>("waiting"); // before
    QTest::addColumn<QString>("syncSays");
    QTest::addColumn<QString>("checkSays"); // with its own attempt
    // The sync fails and changes nothing, so the check that follows finds the same number and adds
    // its own: 2 waiting give "sent 0, 2 wait", then "3 attempts wait".
    QTest::newRow("none") << 0 << "sent 0, 0 wait\n"
                          << "1 attempt waits";
    QTest::newRow("one") << 1 << "sent 0, 1 waits\n"
                         << "2 attempts wait";
    QTest::newRow("two") << 2 << "sent 0, 2 wait\n"
                         << "3 attempts wait";
}

void TestCheckSending::waitingCounted() {
    QFETCH(int, waiting);
    QFETCH(QString, syncSays);
    QFETCH(QString, checkSays);
    for (int i = 0; i < waiting; ++i) {
        kzd::StoredAttempt attempt;
        // One digit completes the id, so this form serves for at most ten attempts.
        attempt.Id = "00000000-0000-4000-8000-00000000000" + std::to_string(i);
        attempt.Serial = "C" + std::to_string(i);
        kzd::AppendToSpool(spool_.toStdString(), attempt);
    }
    QTemporaryDir noServer;
    const QString away = "host=" + noServer.path() + " dbname=kzd";
    // Runs before the check, while the spool holds only the attempts written above.
    const Outcome sync = RunCheck({"--sync", "--database", away});
    QCOMPARE(QString::fromUtf8(sync.Out), syncSays);
    QCOMPARE(sync.ExitCode, 6); // the database is away, whether or not something waits

    Board board({});
    QVERIFY(board.Ready);
    const Outcome check =
        RunCheck({"--port", board.Link, "--frames", "1", "--serial", "C9", "--database", away});
    QCOMPARE(check.ExitCode, 0);
    QVERIFY2(check.Err.endsWith(", " + checkSays + " (kzd-check --sync sends them)\n"),
             qPrintable(check.Err));
}

// Lines no kzd-check here can read (a newer program's, a hand edit) go beside the spool,
// each named once; the attempts around them are sent in order, and the status says a
// person has to look (--sync) or stays the board's (a check).
void TestCheckSending::unreadableLinesSetAside_data() {
    QTest::addColumn<bool>("byCheck"); // else --sync
    QTest::newRow("--sync") << false;
    QTest::newRow("a check") << true;
}

void TestCheckSending::unreadableLinesSetAside() {
    QFETCH(bool, byCheck);
    const std::string database = InitDatabase("kzd_check_unreadable");
    // The message expected below names this 2 as the unknown layout.
    const QByteArray newer = "{\"spool\":2,\"id\":\"from a newer kzd-check\"}\n";
    // An attempt edited by hand: a kind no attempt has, with a line break and a tab in it.
    kzd::StoredAttempt handEdited;
    handEdited.Id = "00000000-0000-4000-8000-0000000000E1";
    // Built from a real spool line with only the kind changed, so the kind is the one thing wrong
    // with it. The backslashes are doubled: the file holds the JSON escapes \n and \t and the
    // attempt stays on one line, while the kind, once parsed, has a real line break and tab.
    const QByteArray edited = QByteArray::fromStdString(kzd::SpoolLine(handEdited))
                                  .replace("\"kind\":\"check\"", "\"kind\":\"a\\n\\tb\"");
    // replace() does nothing when the text is not found, so this catches a SpoolLine() that spells
    // the kind differently.
    QVERIFY(edited.contains("a\\n\\tb"));
    // Raw bytes, because AppendToSpool() takes only an attempt and could not write these lines.
    const auto append = [this](const QByteArray& bytes) {
        QFile file(spool_);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(bytes), bytes.size());
    };
    // The spool becomes U1, newer, U2, edited, U3: the unreadable lines are the 2nd and the 4th,
    // the numbers the messages must give, with a good attempt after each.
    for (const char* serial : {"U1", "U2", "U3"}) {
        kzd::StoredAttempt attempt;
        attempt.Id = std::string("00000000-0000-4000-8000-0000000000") + serial;
        attempt.Serial = serial;
        kzd::AppendToSpool(spool_.toStdString(), attempt);
        if (serial == std::string("U1")) {
            append(newer);
        } else if (serial == std::string("U2")) {
            append(edited);
        }
    }
    const QString db = QString::fromStdString(database);
    Board board({});
    QVERIFY(board.Ready);
    // A check sends what waits before its own attempt, so both ways have to get past the
    // unreadable lines.
    const Outcome outcome =
        byCheck
            ? RunCheck({"--port", board.Link, "--frames", "1", "--serial", "U4", "--database", db})
            : RunCheck({"--sync", "--database", db});
    QCOMPARE(outcome.ExitCode, byCheck ? 0 : 5);
    if (!byCheck) {
        // The lines set aside count neither as sent nor as waiting: five lines, three sent, none
        // left.
        QCOMPARE(QString::fromUtf8(outcome.Out), LoggedIn(db) + "sent 3, 0 wait\n");
    }
    const QString aside = spool_ + ".unreadable";
    const QString said = "kzd-check: line %1 of the spool " + spool_ +
                         " is no attempt this kzd-check can read (%2): it was moved to " + aside +
                         ", for a person to look at\n";
    // The line break and tab in the kind come out as "; ", so the message about it stays on one
    // line.
    QCOMPARE(outcome.Err, said.arg(2).arg("a spool layout this program does not know: 2") +
                              said.arg(4).arg("no attempt is of the kind \"a; b\""));
    kzd::PgConnection connection(database);
    // xmin is the transaction that inserted the row, so sorting by it gives the order of sending,
    // provided the attempts go in separate transactions. The cast goes through text because
    // PostgreSQL has no direct one from xid to bigint.
    QCOMPARE(Cell(connection, "SELECT string_agg(serial, ' ' ORDER BY xmin::text::bigint) "
                              "FROM attempts"),
             std::string(byCheck ? "U1 U2 U3 U4" : "U1 U2 U3"));
    QCOMPARE(Contents(spool_), QByteArray());
    // Byte for byte and in the spool's order, so a person finds the lines just as they were.
    QCOMPARE(Contents(aside), newer + edited);

    // Said once: the next --sync finds nothing to set aside.
    const Outcome again = RunCheck({"--sync", "--database", db});
    QCOMPARE(again.ExitCode, 0);
    QCOMPARE(QString::fromUtf8(again.Out), LoggedIn(db) + "sent 0, 0 wait\n");
    QCOMPARE(again.Err, QString());
    QCOMPARE(Contents(aside), newer + edited);
}

// libpq's reasons span lines and hold tabs; kzd-check's message about the database is one
// line, its password masked.
void TestCheckSending::databaseMessageOnOneLine_data() {
    QTest::addColumn<QString>("conninfo"); // %1: a folder without a server; %2: the server's
    QTest::addColumn<QString>("reason");   // of libpq's, as it must show, joined
    // libpq tries the hosts in turn and reports a reason for each, which makes this message span
    // lines: first the folder without a socket, then the real server refusing the database name.
    QTest::newRow("no server, then no such database")
        << "host=%1,%2 port=5432 user=kzd_admin dbname=kzd_none password='s3 cr3t'"
        << "No such file or directory; Is the server running locally and accepting "
           "connections on that socket?; connection to server on socket \"%2/.s.PGSQL.5432\" "
           "failed: FATAL:  database \"kzd_none\" does not exist";
    QTest::newRow("a role the server does not know")
        << "host=%2 port=5432 user=kzd_nobody dbname=postgres password='s3 cr3t'"
        << "FATAL:  role \"kzd_nobody\" does not exist";
    // The password is not quoted, so its value ends at the space and "cr3t" is read as an option
    // without a value. libpq's own reason would quote that word, so a text without it is expected.
    QTest::newRow("a string libpq cannot read")
        << "host=%1 password=s3 cr3t"
        << "libpq cannot read the connection string (its reason would quote the string, and "
           "so perhaps the password)";
}

void TestCheckSending::databaseMessageOnOneLine() {
    QFETCH(QString, conninfo);
    QFETCH(QString, reason);
    QTemporaryDir noServer;
    // Takes what stands between the first "host=" and the next space: "host=/run/pg port=5432"
    // would give "/run/pg".
    const QString server =
        QString::fromStdString(kzd::testing::TestServer()).section("host=", 1).section(' ', 0, 0);
    // Takes the text by value, so filling in the folders leaves the fetched row as it was and
    // `reason` can be filled more than once.
    const auto fill = [&](QString text) {
        return text.replace("%1", noServer.path()).replace("%2", server);
    };
    const Outcome init = RunCheck({"--init", "--database", fill(conninfo)});
    QCOMPARE(init.ExitCode, 6);
    // --init ends its message with the reason, while a check goes on to say where the attempt is
    // kept, so the two are matched differently.
    QVERIFY2(init.Err.endsWith(fill(reason) + "\n"), qPrintable(init.Err));
    Board board({});
    QVERIFY(board.Ready);
    const Outcome check = RunCheck(
        {"--port", board.Link, "--frames", "1", "--serial", "M1", "--database", fill(conninfo)});
    // Even a connection string that cannot be read leaves the status to the board.
    QCOMPARE(check.ExitCode, 0);
    QVERIFY2(check.Err.contains(fill(reason) + "): it is kept in "), qPrintable(check.Err));
    for (const QString& err : {init.Err, check.Err}) {
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(!err.contains('\t') && !err.contains('\r'), qPrintable(err));
        QVERIFY2(!err.contains("cr3t"), qPrintable(err));
    }
}

// Runs on a QCoreApplication, so no display is needed. The class is declared in this .cpp, which
// is why moc's output is included after it.
QTEST_GUILESS_MAIN(TestCheckSending)
#include "test_check_sending.moc"

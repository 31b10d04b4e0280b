// kzd-check --watch --record: the burn-in's one line in the station's record, whatever
// ends the watch, tied to its log by the log's name and SHA-256; the record's lock as a
// check meets it.

#include "check_process.h"
#include "text_lines.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

using kzd::testing::AllAtHeaderWidth;
using kzd::testing::Board;
using kzd::testing::CheckProcess;
using kzd::testing::CsvRows;
using kzd::testing::CsvRowsOf;
using kzd::testing::ErrUntil;
using kzd::testing::Field;
using kzd::testing::HeldLock;
using kzd::testing::JsonLines;
using kzd::testing::kPatienceMs;
using kzd::testing::Outcome;
using kzd::testing::SignalName;
using namespace std::chrono_literals;

namespace {

// A lower-case RFC 4122 version 4 UUID.
const QRegularExpression
    kAttemptId("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// The SHA-256 of a file as sha256sum reads it.
QString Sha256Sum(const QString& path) {
    QProcess sum;
    sum.start("sha256sum", {"--", path});
    if (!sum.waitForFinished(kPatienceMs) || sum.exitCode() != 0) {
        return "(sha256sum failed)";
    }
    return QString::fromUtf8(sum.readAllStandardOutput()).section(' ', 0, 0);
}

// Waits until the file at path holds `lines` lines.
bool WaitForFileLines(const QString& path, qsizetype lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (std::chrono::steady_clock::now() < deadline) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && TextLines(file.readAll()).size() >= lines) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The start and end lines of a log, CSV or JSON Lines, by the record's column names.
struct LogEnds {
    QString StartTime;
    QString EndTime;
    QString Verdict;
    QString Reason;
    QString EndedBy;
    QString StartId; // JSON Lines only
    QString EndId;
    int Frames = 0;
};

LogEnds EndsOf(const QByteArray& log, bool json) {
    LogEnds ends;
    if (json) {
        const QList<QJsonObject> lines = JsonLines(log);
        if (lines.isEmpty()) {
            return ends;
        }
        ends.StartTime = lines.first()["time"].toString();
        ends.StartId = lines.first()["attempt_id"].toString();
        ends.EndTime = lines.last()["time"].toString();
        ends.Verdict = lines.last()["verdict"].toString().toUpper();
        ends.Reason = lines.last()["reason"].toString();
        ends.EndedBy = lines.last()["ended_by"].toString();
        ends.EndId = lines.last()["attempt_id"].toString();
        for (const QJsonObject& line : lines) {
            ends.Frames += line["event"] == "frame" ? 1 : 0;
        }
        return ends;
    }
    const QList<QStringList> rows = CsvRowsOf(log);
    if (rows.size() < 3) {
        return ends;
    }
    const qsizetype end = rows.size() - 1;
    ends.StartTime = Field(rows, 1, "time");
    ends.EndTime = Field(rows, end, "time");
    ends.Verdict = Field(rows, end, "verdict");
    ends.Reason = Field(rows, end, "reason");
    ends.EndedBy = Field(rows, end, "ended_by");
    for (qsizetype row = 1; row < rows.size(); ++row) {
        ends.Frames += Field(rows, row, "event") == "frame" ? 1 : 0;
    }
    return ends;
}

} // namespace

class TestCheckWatchRecord : public QObject {
    Q_OBJECT
private slots:
    void oneLineWhateverEndsTheWatch_data();
    void oneLineWhateverEndsTheWatch();
    void logToAPipe();
    void logThatCannotBeWritten();
    void recordBesideTheChecks();
    void recordOfAnOlderLayout();
    void watchMeetsTheRecordsLock_data();
    void watchMeetsTheRecordsLock();
};

// However a watch ends, the record gains exactly one line of kind "watch" that says what
// its end line says, with the log's file name and the SHA-256 of the bytes written to it.
void TestCheckWatchRecord::oneLineWhateverEndsTheWatch_data() {
    QTest::addColumn<QStringList>("board"); // "NONE": a port that never opens
    QTest::addColumn<QStringList>("watch");
    QTest::addColumn<int>("signal"); // sent once frames came, or 0
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("status"); // the exit status, or the signal that ended it
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("endedBy");
    QTest::addColumn<QString>("failing"); // a check's verdict column that reads FAIL, or ""

    const QStringList duration{"--duration", "1.5"};
    QTest::newRow("--duration") << QStringList{} << duration << 0 << false << 0 << "PASS"
                                << "duration"
                                << "";
    QTest::newRow("--duration, JSON Lines") << QStringList{} << duration << 0 << true << 0 << "PASS"
                                            << "duration"
                                            << "";
    QTest::newRow("--duration, a bass fault")
        << QStringList{"--flags", "0x04"} << duration << 0 << false << 1 << "FAIL"
        << "duration"
        << "fault_b_verdict";
    QTest::newRow("SIGTERM, its normal end")
        << QStringList{} << QStringList{} << int(SIGTERM) << false << 0 << "PASS"
        << "SIGTERM"
        << "";
    QTest::newRow("SIGINT before --duration, JSON Lines")
        << QStringList{} << QStringList{"--duration", "3600"} << int(SIGINT) << true << int(SIGINT)
        << "STOPPED"
        << "SIGINT"
        << "";
    // Late enough that a watch slow to start (a loaded machine) still opens the port first.
    QTest::newRow("the port goes away")
        << QStringList{"--unplug-after", "3"} << QStringList{"--duration", "15"} << 0 << false << 1
        << "FAIL"
        << "unplug"
        << "";
    QTest::newRow("a port that never opens")
        << QStringList{"NONE"} << duration << 0 << false << 3 << "PORT-ERROR"
        << "port error"
        << "";
    QTest::newRow("a port that never opens, JSON Lines")
        << QStringList{"NONE"} << duration << 0 << true << 3 << "PORT-ERROR"
        << "port error"
        << "";
}

void TestCheckWatchRecord::oneLineWhateverEndsTheWatch() {
    QFETCH(QStringList, board);
    QFETCH(QStringList, watch);
    QFETCH(int, signal);
    QFETCH(bool, json);
    QFETCH(int, status);
    QFETCH(QString, verdict);
    QFETCH(QString, endedBy);
    QFETCH(QString, failing);
    const bool noBoard = board == QStringList{"NONE"};
    Board sim(noBoard ? QStringList{"--silent"} : board);
    QVERIFY(sim.Ready);
    const QString port = noBoard ? sim.Dir.filePath("ttyNONE") : sim.Link;
    const QString record = sim.Dir.filePath("boards.csv");
    const QString log = sim.Dir.filePath("burn-in.log");
    QStringList arguments{"--port",   port,   "--watch",   "--serial", "SN 7",
                          "--record", record, "--station", "bench-3"};
    if (json) {
        arguments << "--json";
    }
    CheckProcess process(arguments + watch,
                         [&log](QProcess& child) { child.setStandardOutputFile(log); });
    if (signal != 0) {
        QVERIFY(WaitForFileLines(log, 4));
        process.Signal(signal);
    }
    const Outcome outcome = process.Wait();
    QCOMPARE(signal != 0 && status == signal ? outcome.Signal : outcome.ExitCode, status);

    const QList<QStringList> rows = CsvRows(record);
    QCOMPARE(rows.size(), qsizetype(2)); // the header and the watch's one line
    QVERIFY(AllAtHeaderWidth(rows));
    QCOMPARE(Field(rows, 1, "kind"), QString("watch"));
    QCOMPARE(Field(rows, 1, "serial"), QString("SN 7"));
    QCOMPARE(Field(rows, 1, "station"), QString("bench-3"));
    QCOMPARE(Field(rows, 1, "port"), port);
    const QString id = Field(rows, 1, "attempt_id");
    QVERIFY2(kAttemptId.match(id).hasMatch(), qPrintable(id));

    // The line says what the log's end line says.
    const LogEnds ends = EndsOf(FileBytes(log), json);
    QCOMPARE(Field(rows, 1, "verdict"), verdict);
    QCOMPARE(ends.Verdict, verdict);
    QCOMPARE(Field(rows, 1, "ended_by"), endedBy);
    QCOMPARE(ends.EndedBy, endedBy);
    QCOMPARE(Field(rows, 1, "reason"), ends.Reason);
    QCOMPARE(Field(rows, 1, "started"), ends.StartTime);
    QCOMPARE(Field(rows, 1, "time"), ends.EndTime);
    QCOMPARE(Field(rows, 1, "frames"), QString::number(ends.Frames));
    QCOMPARE(ends.Frames > 0, !noBoard);
    QCOMPARE(Field(rows, 1, "v50").isEmpty(), ends.Frames == 0);
    if (!failing.isEmpty()) {
        QCOMPARE(Field(rows, 1, failing), QString("FAIL"));
    }
    if (json) {
        QCOMPARE(ends.StartId, id);
        QCOMPARE(ends.EndId, id);
    }
    // Tied to its log.
    QCOMPARE(Field(rows, 1, "log"), QFileInfo(log).canonicalFilePath());
    QCOMPARE(Field(rows, 1, "log_sha256"), Sha256Sum(log));
}

// A log that goes to a pipe has no file name; its SHA-256 is still that of the bytes the
// reader got.
void TestCheckWatchRecord::logToAPipe() {
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath("boards.csv");
    const Outcome outcome = kzd::testing::RunCheck(
        {"--port", sim.Link, "--watch", "--duration", "1", "--serial", "SN 7", "--record", record});
    QCOMPARE(outcome.ExitCode, 0);
    const QString copy = sim.Dir.filePath("copy.log");
    {
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(outcome.Out), outcome.Out.size());
    }
    const QList<QStringList> rows = CsvRows(record);
    QCOMPARE(rows.size(), qsizetype(2));
    QCOMPARE(Field(rows, 1, "log"), QString());
    QCOMPARE(Field(rows, 1, "log_sha256"), Sha256Sum(copy));
}

// A log that cannot be written ends the watch at once; its record line still comes, says
// so, and gives no SHA-256 of bytes that did not go out.
void TestCheckWatchRecord::logThatCannotBeWritten() {
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath("boards.csv");
    CheckProcess process(
        {"--port", sim.Link, "--watch", "--duration", "20", "--serial", "SN 7", "--record", record},
        [](QProcess& child) { child.setStandardOutputFile("/dev/full"); });
    const Outcome outcome = process.Wait();
    QCOMPARE(outcome.ExitCode, 5);
    QVERIFY2(outcome.Err.contains("kzd-check: could not write the output: No space left on device"),
             qPrintable(outcome.Err));
    const QList<QStringList> rows = CsvRows(record);
    QCOMPARE(rows.size(), qsizetype(2));
    QCOMPARE(Field(rows, 1, "kind"), QString("watch"));
    QCOMPARE(Field(rows, 1, "ended_by"), QString("output error"));
    QCOMPARE(Field(rows, 1, "log"), QString());
    QCOMPARE(Field(rows, 1, "log_sha256"), QString());
}

// A check and a burn-in of one board share the station's record: each line its own id,
// the check's kind "check" without a watch's columns.
void TestCheckWatchRecord::recordBesideTheChecks() {
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath("boards.csv");
    const QStringList board{"--port", sim.Link, "--serial", "SN 7", "--record", record};
    const Outcome check = kzd::testing::RunCheck(board + QStringList{"--frames", "3", "--json"});
    QCOMPARE(check.ExitCode, 0);
    const Outcome watch = kzd::testing::RunCheck(board + QStringList{"--watch", "--duration", "1"});
    QCOMPARE(watch.ExitCode, 0);
    const QList<QStringList> rows = CsvRows(record);
    QCOMPARE(rows.size(), qsizetype(3));
    QVERIFY(AllAtHeaderWidth(rows));
    QCOMPARE(Field(rows, 1, "kind"), QString("check"));
    QCOMPARE(Field(rows, 2, "kind"), QString("watch"));
    QCOMPARE(Field(rows, 1, "attempt_id"), JsonLines(check.Out).first()["attempt_id"].toString());
    QVERIFY(Field(rows, 1, "attempt_id") != Field(rows, 2, "attempt_id"));
    for (const char* column : {"ended_by", "log", "log_sha256"}) {
        QCOMPARE(Field(rows, 1, column), QString());
    }
    QVERIFY(!Field(rows, 2, "log_sha256").isEmpty());
    // A check began before it ended; its start is in the line too.
    QVERIFY(!Field(rows, 1, "started").isEmpty());
    QVERIFY(Field(rows, 1, "started") <= Field(rows, 1, "time"));
}

// A record an older kzd-check began is left as it is, as a check leaves it: the watch's
// log still ends with its end line, and the status says the record failed.
void TestCheckWatchRecord::recordOfAnOlderLayout() {
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath("boards.csv");
    const QByteArray before("time,serial,station,operator,version,port,port_by_id,verdict,"
                            "reason,frames\n2026-01-05T08:00:00.000Z,SN9,,,,,,PASS,,10\n");
    {
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(before), before.size());
    }
    const Outcome outcome = kzd::testing::RunCheck(
        {"--port", sim.Link, "--watch", "--duration", "1", "--serial", "SN 7", "--record", record});
    QCOMPARE(outcome.ExitCode, 5);
    QVERIFY2(outcome.Err.contains("kzd-check: the record " + record +
                                  " does not start with this program's header line") &&
                 outcome.Err.contains("start a new record file"),
             qPrintable(outcome.Err));
    const QList<QStringList> log = CsvRowsOf(outcome.Out);
    QCOMPARE(Field(log, log.size() - 1, "event"), QString("end"));
    QCOMPARE(FileBytes(record), before);
}

// The record's lock held by another program: the watch waits after its end line, names
// the holder, and writes its line once the lock goes. The signal that ended the watch does
// not give the wait up; a signal during the wait does, without the line, the watch then
// STOPPED with that signal's status.
void TestCheckWatchRecord::watchMeetsTheRecordsLock_data() {
    QTest::addColumn<QStringList>("watch");
    QTest::addColumn<int>("ending"); // the signal that ends the watch, or 0
    QTest::addColumn<int>("signal"); // sent during the wait, or 0: the lock goes
    QTest::newRow("ended by --duration, the lock goes") << QStringList{"--duration", "1"} << 0 << 0;
    QTest::newRow("ended by SIGINT, the lock goes") << QStringList{} << int(SIGINT) << 0;
    QTest::newRow("ended by --duration, SIGTERM while waiting")
        << QStringList{"--duration", "1"} << 0 << int(SIGTERM);
    QTest::newRow("ended by SIGINT, SIGHUP while waiting")
        << QStringList{} << int(SIGINT) << int(SIGHUP);
}

void TestCheckWatchRecord::watchMeetsTheRecordsLock() {
    QFETCH(QStringList, watch);
    QFETCH(int, ending);
    QFETCH(int, signal);
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath("boards.csv");
    {
        QFile empty(record); // an empty record gets its header with the first line
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }
    HeldLock held(record);
    QVERIFY(held.Held());
    CheckProcess process(
        QStringList{"--port", sim.Link, "--watch", "--serial", "SN 9", "--record", record} + watch);
    if (ending != 0) {
        QVERIFY(process.WaitForLines(4, std::chrono::milliseconds(kPatienceMs)));
        process.Signal(ending);
    }
    QString err = ErrUntil(process, "locked by");
    const QString holder = ", process " + QString::number(::getpid());
    QVERIFY2(err.contains("kzd-check: waiting for the record " + record + ", locked by ") &&
                 err.contains(holder),
             qPrintable(err));
    if (signal != 0) {
        process.Signal(signal);
    } else {
        QVERIFY(held.Release());
    }
    const Outcome outcome = process.Wait();
    err += outcome.Err;
    const QList<QStringList> log = CsvRowsOf(outcome.Out);
    QCOMPARE(Field(log, log.size() - 1, "event"), QString("end"));
    QCOMPARE(Field(log, log.size() - 1, "verdict"), QString("PASS"));
    if (signal == 0) {
        QCOMPARE(outcome.ExitCode, 0);
        const QList<QStringList> rows = CsvRows(record);
        QCOMPARE(rows.size(), qsizetype(2));
        QCOMPARE(Field(rows, 1, "kind"), QString("watch"));
        QCOMPARE(Field(rows, 1, "verdict"), QString("PASS"));
        QCOMPARE(Field(rows, 1, "ended_by"), ending != 0 ? SignalName(ending) : "duration");
        return;
    }
    QCOMPARE(outcome.Signal, signal);
    QVERIFY2(QRegularExpression("kzd-check: stopped by " + SignalName(signal) +
                                " while waiting for the record .*, locked by .*" + holder +
                                ": the record line was not written \\(the board: PASS\\)")
                 .match(err)
                 .hasMatch(),
             qPrintable(err));
    // Nothing went in, not even once the lock is free.
    QVERIFY(held.Release());
    QCOMPARE(QFileInfo(record).size(), 0);
}

QTEST_GUILESS_MAIN(TestCheckWatchRecord)
#include "test_check_watch_record.moc"

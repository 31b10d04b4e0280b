// How a kzd-check run ends: every ending leaves its one result in every output, a
// signal at any moment (before the port opens, while the record is locked), output that
// cannot be written.

#include "check_process.h"
#include "open_files.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

using kzd::testing::AllAtHeaderWidth;
using kzd::testing::BlockEndingSignals;
using kzd::testing::Board;
using kzd::testing::CheckProcess;
using kzd::testing::CsvRows;
using kzd::testing::ErrUntil;
using kzd::testing::Field;
using kzd::testing::HeldLock;
using kzd::testing::JsonLines;
using kzd::testing::kIndicators;
using kzd::testing::kPatienceMs;
using kzd::testing::LimitsFile;
using kzd::testing::Outcome;
using kzd::testing::ReadResults;
using kzd::testing::RunCheck;
using kzd::testing::SignalName;
using namespace std::chrono_literals;

class TestCheckEndings : public QObject {
    Q_OBJECT
private slots:
    void everyEnding_data();
    void everyEnding();
    void stoppedAtTheStart_data();
    void stoppedAtTheStart();
    void stoppedWhileTheRecordIsLocked_data();
    void stoppedWhileTheRecordIsLocked();
    void lostOutput_data();
    void lostOutput();
};

// Every ending of a check leaves one JSON object, one record line and one JUnit file with
// its verdict and reason, and keeps its exit status.
void TestCheckEndings::everyEnding_data() {
    // The simulator's options; NONE: a port that does not exist; PULLED: a board pulled
    // once the check holds its port.
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("check");
    QTest::addColumn<int>("stopBy"); // a signal sent during the check, or 0
    QTest::addColumn<int>("status"); // the exit status, or the signal that ended it
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("reason"); // a pattern
    QTest::addColumn<int>("failures");   // JUnit test cases that fail
    const QString noFrames = "no status frame from .* for 0\\.5 s \\(after 0 of 3 frames\\): no "
                             "board, the wrong port or the wrong wiring\\?";
    const QString noStatusFrame = "\\d+ bytes in \\d+ reads?, none of them a status frame: the "
                                  "wrong speed, the wrong wiring, or another program on the "
                                  "port\\?";
    const QStringList quick{"--frames", "3", "--timeout", "0.5"};
    const QStringList long_{"--frames", "200", "--timeout", "5"};
    QTest::newRow("pass") << QStringList{} << quick << 0 << 0 << "PASS"
                          << "" << 0;
    QTest::newRow("two faults") << QStringList{"--flags", "0x0C"} << quick << 0 << 1 << "FAIL"
                                << "Fault B set; Fault MT set" << 2;
    // The captions name the good state: a set flag reads as the operator says it.
    QTest::newRow("mains and supplies not OK")
        << QStringList{"--flags", "0x03"} << quick << 0 << 1 << "FAIL"
        << "Mains not OK; Supplies not OK" << 2;
    QTest::newRow("supplies out") << QStringList{"--supplies-out"} << quick << 0 << 1 << "FAIL"
                                  << "\\+50V 3\\d\\.\\d{3} V outside 42\\.000\\.\\.55\\.000 V; "
                                     "\\+12V 13\\.\\d{3} V outside 10\\.000\\.\\.13\\.000 V; "
                                     "\\+5A 4\\.\\d{3} V outside 4\\.500\\.\\.5\\.500 V; "
                                     "-5A -5\\.\\d{3} V outside -5\\.500\\.\\.-4\\.500 V"
                                  << 4;
    QTest::newRow("in reset though released")
        << QStringList{"--flags", "0x80"} << quick + QStringList{"--release-reset"} << 0 << 1
        << "FAIL"
        << "TPAisRST set" << 1;
    QTest::newRow("silent") << QStringList{"--silent"} << quick << 0 << 4 << "NO-ANSWER" << noFrames
                            << 0;
    QTest::newRow("stray bytes") << QStringList{"--noise"} << quick << 0 << 4 << "NO-ANSWER"
                                 << noStatusFrame << 0;
    QTest::newRow("flood") << QStringList{"--flood"} << quick << 0 << 4 << "NO-ANSWER"
                           << noStatusFrame << 0;
    QTest::newRow("random bytes") << QStringList{"--garbage"} << quick << 0 << 4 << "NO-ANSWER"
                                  << noStatusFrame << 0;
    QTest::newRow("unplugged during the check")
        << QStringList{"PULLED"} << long_ << 0 << 3 << "PORT-ERROR"
        << "the port went away after (1 frame|(0|[2-9]|[1-9]\\d+) frames)" << 0;
    QTest::newRow("no such port") << QStringList{"NONE"} << quick << 0 << 3 << "PORT-ERROR"
                                  << "Could not open device /dev/kzd-no-such-port: There is no "
                                     "such device\\..*"
                                  << 0;
    QTest::newRow("SIGINT") << QStringList{} << long_ << int(SIGINT) << int(SIGINT) << "STOPPED"
                            << "stopped by SIGINT after \\d+ of 200 frames" << 0;
    QTest::newRow("SIGTERM") << QStringList{} << long_ << int(SIGTERM) << int(SIGTERM) << "STOPPED"
                             << "stopped by SIGTERM after \\d+ of 200 frames" << 0;
}

void TestCheckEndings::everyEnding() {
    QFETCH(QStringList, board);
    QFETCH(QStringList, check);
    QFETCH(int, stopBy);
    QFETCH(int, status);
    QFETCH(QString, verdict);
    QFETCH(QString, reason);
    QFETCH(int, failures);
    const bool noBoard = board == QStringList{"NONE"};
    const bool pulled = board == QStringList{"PULLED"};
    Board sim(noBoard ? QStringList{"--silent"} : pulled ? QStringList{} : board);
    QVERIFY(sim.Ready);
    const QString port = noBoard ? "/dev/kzd-no-such-port" : sim.Link;
    const QString record = sim.Dir.filePath("boards.csv");
    const QString junit = sim.Dir.filePath("board.xml");
    const auto start = std::chrono::steady_clock::now();
    CheckProcess process(QStringList{"--port", port, "--json", "--serial", "SN 7", "--station",
                                     "bench-3", "--operator", "Ann", "--record", record, "--junit",
                                     junit} +
                         check);
    if (stopBy != 0 || pulled) {
        // Only once the check holds its port: before that a stop ends it "before the port
        // was opened", and a board pulled is no port at all.
        QVERIFY(process.Process().waitForStarted(kPatienceMs));
        QVERIFY(
            kzd::test::WaitUntilHoldsOpen(process.Process().processId(), sim.Link, kPatienceMs));
        std::this_thread::sleep_for(200ms); // a few polls, usually
        if (pulled) {
            QVERIFY(sim.Sim.Stop());
        } else {
            process.Signal(stopBy);
        }
    }
    const Outcome outcome = process.Wait();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    QCOMPARE(stopBy != 0 ? outcome.Signal : outcome.ExitCode, status);
    const QRegularExpression reasonPattern(QRegularExpression::anchoredPattern(reason));
    const bool judged = verdict == "PASS" || verdict == "FAIL";

    // One JSON object.
    const QList<QJsonObject> objects = JsonLines(outcome.Out);
    QCOMPARE(objects.size(), 1);
    const QJsonObject report = objects.first();
    QCOMPARE(report["verdict"].toString(), verdict.toLower());
    QVERIFY2(reasonPattern.match(report["reason"].toString()).hasMatch(),
             qPrintable(report["reason"].toString()));
    QCOMPARE(report["serial"].toString(), QString("SN 7"));
    QCOMPARE(report["station"].toString(), QString("bench-3"));
    QCOMPARE(report["operator"].toString(), QString("Ann"));
    QCOMPARE(report["port"].toString(), port);
    const QString version = QString::fromUtf8(RunCheck({"--version"}).Out).trimmed();
    QCOMPARE("kzd-check " + report["version"].toString(), version);
    const int frames = report["frames"].toInt(-1);
    QVERIFY(frames >= 0);
    // What was not measured is null, what was is there.
    const QJsonValue v50 = report["supplies_v"].toObject()["v50"].toObject()["last"];
    QCOMPARE(v50.isDouble(), frames > 0);
    QCOMPARE(v50.isNull(), frames == 0);

    // One record line, at the header's width, saying the same.
    const QList<QStringList> rows = CsvRows(record);
    QCOMPARE(rows.size(), 2);
    QVERIFY(AllAtHeaderWidth(rows));
    QCOMPARE(Field(rows, 1, "verdict"), verdict);
    // A reason that would read as a formula (a supply's name first) is marked as text.
    const QString said = report["reason"].toString();
    QCOMPARE(Field(rows, 1, "reason"),
             QString("+-=@").contains(said.left(1)) && !said.isEmpty() ? "'" + said : said);
    QCOMPARE(Field(rows, 1, "serial"), QString("SN 7"));
    QCOMPARE(Field(rows, 1, "station"), QString("bench-3"));
    QCOMPARE(Field(rows, 1, "operator"), QString("Ann"));
    QCOMPARE(Field(rows, 1, "version"), report["version"].toString());
    QCOMPARE(Field(rows, 1, "port"), port);
    QCOMPARE(Field(rows, 1, "frames"), QString::number(frames));
    QCOMPARE(Field(rows, 1, "v50").isEmpty(), frames == 0);
    QCOMPARE(Field(rows, 1, "fault_b_verdict").isEmpty(), frames == 0);
    QCOMPARE(Field(rows, 1, "reset_held"),
             QString(check.contains("--release-reset") ? "no" : "yes"));
    // The attempt's id: one in every output, the same in each.
    const QString id = report["attempt_id"].toString();
    QVERIFY2(
        QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
            .match(id)
            .hasMatch(),
        qPrintable(id));
    QCOMPARE(Field(rows, 1, "attempt_id"), id);
    QCOMPARE(Field(rows, 1, "kind"), QString("check"));
    QVERIFY(!Field(rows, 1, "started").isEmpty());
    QVERIFY(Field(rows, 1, "started") <= Field(rows, 1, "time"));

    // The JUnit file, as a JUnit reader sees it.
    // A check that judged nothing is one error case, its link's, with the reason.
    const QJsonObject suite = ReadResults("junit", junit);
    QCOMPARE(suite["tests"].toInt(), judged ? kIndicators.size() : 1);
    QCOMPARE(suite["failures"].toInt(), failures);
    QCOMPARE(suite["errors"].toInt(), judged ? 0 : 1);
    const QJsonObject properties = suite["properties"].toObject();
    QCOMPARE(properties["serial"].toString(), QString("SN 7"));
    QCOMPARE(properties["station"].toString(), QString("bench-3"));
    QCOMPARE(properties["verdict"].toString(), verdict);
    QCOMPARE(properties["attempt_id"].toString(), id);
    for (const QJsonValue value : suite["cases"].toArray()) {
        const QJsonObject testCase = value.toObject();
        const QString result = testCase["result"].toString();
        QCOMPARE(testCase["classname"].toString(), QString("kzd-check.SN 7"));
        if (!judged) {
            QCOMPARE(testCase["name"].toString(), QString("link"));
            QCOMPARE(result, QString("error"));
            QCOMPARE(testCase["error_type"].toString(), verdict);
            QCOMPARE(testCase["message"].toString(), report["reason"].toString());
        } else if (result == "failure") {
            // The failing check by its name, its readings, each named, and the window.
            QVERIFY2(report["reason"].toString().contains(testCase["message"].toString()),
                     qPrintable(testCase["message"].toString()));
            QVERIFY2(testCase["text"].toString().contains(QRegularExpression(
                         "^(worst -?\\d+\\.\\d{3} V, last -?\\d+\\.\\d{3} V|highest \\d+, "
                         "last \\d+|reading (set|clear)) ")),
                     qPrintable(testCase["text"].toString()));
            QVERIFY2(testCase["text"].toString().contains(QRegularExpression("window|wanted")),
                     qPrintable(testCase["text"].toString()));
        } else {
            QCOMPARE(result, QString("pass"));
        }
    }
    if (verdict == "PORT-ERROR" && !noBoard) {
        // Ended as soon as the adapter went, not after the time-out.
        QVERIFY2(elapsed < 3s, qPrintable(QString::number(elapsed.count() / 1e9)));
    }
}

// A stop in the first moments of a check, however early, leaves the check's one result:
// a JSON object, a record line and a JUnit file saying STOPPED, and the signal's status.
void TestCheckEndings::stoppedAtTheStart_data() {
    QTest::addColumn<int>("delayMs"); // after the process started
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("limitsFile");
    QTest::newRow("SIGTERM at once") << 0 << int(SIGTERM) << false;
    QTest::newRow("SIGTERM after 5 ms") << 5 << int(SIGTERM) << false;
    QTest::newRow("SIGINT after 20 ms") << 20 << int(SIGINT) << false;
    QTest::newRow("SIGHUP after 40 ms") << 40 << int(SIGHUP) << false;
    QTest::newRow("SIGTERM after 40 ms, limits from a file") << 40 << int(SIGTERM) << true;
    QTest::newRow("SIGTERM after 150 ms") << 150 << int(SIGTERM) << false;
    QTest::newRow("SIGINT after 400 ms, limits from a file") << 400 << int(SIGINT) << true;
}

void TestCheckEndings::stoppedAtTheStart() {
    QFETCH(int, delayMs);
    QFETCH(int, signal);
    QFETCH(bool, limitsFile);
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath("boards.csv");
    const QString junit = sim.Dir.filePath("board.xml");
    // Long enough that no check can finish before the signal.
    QStringList arguments{"--port", sim.Link,   "--serial", "SN 8",    "--frames", "50",
                          "--json", "--record", record,     "--junit", junit};
    if (limitsFile) {
        arguments << "--limits" << LimitsFile(sim.Dir, "variant = \"KZD-A2\"\n");
    }
    CheckProcess check(arguments, BlockEndingSignals);
    QVERIFY(check.Process().waitForStarted(kPatienceMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    check.Signal(signal);
    const Outcome outcome = check.Wait();
    QCOMPARE(outcome.Signal, signal);

    const QRegularExpression reason(QRegularExpression::anchoredPattern(
        "stopped by " + SignalName(signal) +
        " (before the port was opened|after \\d+ of 50 frames)"));
    const QList<QJsonObject> objects = JsonLines(outcome.Out);
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects.first()["verdict"].toString(), QString("stopped"));
    QVERIFY2(reason.match(objects.first()["reason"].toString()).hasMatch(),
             qPrintable(objects.first()["reason"].toString()));
    const QList<QStringList> rows = CsvRows(record);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(Field(rows, 1, "verdict"), QString("STOPPED"));
    QCOMPARE(Field(rows, 1, "reason"), objects.first()["reason"].toString());
    QCOMPARE(Field(rows, 1, "variant"), QString(limitsFile ? "KZD-A2" : ""));
    const QJsonObject suite = ReadResults("junit", junit);
    QCOMPARE(suite["properties"].toObject()["verdict"].toString(), QString("STOPPED"));
    // However early the stop, the attempt has its id.
    const QString id = objects.first()["attempt_id"].toString();
    QCOMPARE(id.size(), 36);
    QCOMPARE(Field(rows, 1, "attempt_id"), id);
    QCOMPARE(suite["properties"].toObject()["attempt_id"].toString(), id);
}

// Another program holding the record's lock holds a check up only until the check is
// told to stop: the wait names the holder, a signal ends it without the line (the check
// STOPPED, with the signal's status), and a lock that goes lets the line in.
void TestCheckEndings::stoppedWhileTheRecordIsLocked_data() {
    QTest::addColumn<int>("signal"); // 0: the lock goes instead
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("the lock goes") << 0;
}

void TestCheckEndings::stoppedWhileTheRecordIsLocked() {
    QFETCH(int, signal);
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath("boards.csv");
    const QString junit = sim.Dir.filePath("board.xml");
    {
        QFile empty(record); // an empty record gets its header with the first line
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }
    HeldLock held(record);
    QVERIFY(held.Held());
    CheckProcess check({"--port", sim.Link, "--serial", "SN 9", "--frames", "3", "--json",
                        "--record", record, "--junit", junit});
    const QString holder = ", process " + QString::number(::getpid());
    QString err = ErrUntil(check, "locked by");
    QVERIFY2(err.contains("kzd-check: waiting for the record " + record + ", locked by ") &&
                 err.contains(holder),
             qPrintable(err));
    if (signal != 0) {
        check.Signal(signal);
    } else {
        QVERIFY(held.Release());
    }
    const Outcome outcome = check.Wait();
    err += outcome.Err;
    const QList<QJsonObject> objects = JsonLines(outcome.Out);
    QCOMPARE(objects.size(), 1);
    const QJsonObject suite = ReadResults("junit", junit);
    if (signal == 0) {
        QCOMPARE(outcome.ExitCode, 0);
        QCOMPARE(objects.first()["verdict"].toString(), QString("pass"));
        const QList<QStringList> rows = CsvRows(record);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(Field(rows, 1, "verdict"), QString("PASS"));
        QCOMPARE(suite["properties"].toObject()["verdict"].toString(), QString("PASS"));
        return;
    }
    QCOMPARE(outcome.Signal, signal);
    const QString reason = objects.first()["reason"].toString();
    QCOMPARE(objects.first()["verdict"].toString(), QString("stopped"));
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                    "stopped by " + SignalName(signal) +
                                    " while waiting for the record .*, locked by .*" + holder +
                                    ": the record line was not written \\(the board: PASS\\)"))
                 .match(reason)
                 .hasMatch(),
             qPrintable(reason));
    QVERIFY2(err.contains("kzd-check: " + reason), qPrintable(err));
    QCOMPARE(suite["properties"].toObject()["verdict"].toString(), QString("STOPPED"));
    // Nothing went in, not even once the lock is free.
    QVERIFY(held.Release());
    QCOMPARE(QFileInfo(record).size(), 0);
}

// Output that cannot be written is an error, never a success.
void TestCheckEndings::lostOutput_data() {
    QTest::addColumn<QStringList>("arguments"); // BOARD: the board's port
    QTest::newRow("check") << QStringList{"--port", "BOARD", "--frames", "3"};
    QTest::newRow("check, JSON") << QStringList{"--port", "BOARD", "--frames", "3", "--json"};
    QTest::newRow("watch") << QStringList{"--port", "BOARD", "--watch", "--duration", "20"};
    QTest::newRow("watch, JSON") << QStringList{"--port",     "BOARD", "--watch",
                                                "--duration", "20",    "--json"};
    QTest::newRow("list-ports") << QStringList{"--list-ports"};
    QTest::newRow("help") << QStringList{"--help"};
    QTest::newRow("version") << QStringList{"--version"};
}

void TestCheckEndings::lostOutput() {
    QFETCH(QStringList, arguments);
    Board sim({});
    QVERIFY(sim.Ready);
    arguments.replaceInStrings(QRegularExpression("^BOARD$"), sim.Link);
    QProcess process;
    process.setStandardOutputFile("/dev/full");
    const auto start = std::chrono::steady_clock::now();
    process.start(QStringLiteral(KZD_CHECK_PATH), arguments);
    QVERIFY(process.waitForFinished(kPatienceMs));
    // A watch stops at its first line, long before its duration.
    QVERIFY(std::chrono::steady_clock::now() - start < 10s);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 5);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains("kzd-check: could not write the output: No space left on device"),
             qPrintable(err));
}

QTEST_GUILESS_MAIN(TestCheckEndings)
#include "test_check_endings.moc"

// kzd-check --watch, the burn-in: its log lines and end line, a board unplugged and
// plugged again, falling silent or sending bytes that are no frames, a stop before its
// duration.

#include "check_process.h"
#include "pty_pair.h"
#include "text_lines.h"

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>

using kzd::testing::AllAtHeaderWidth;
using kzd::testing::Board;
using kzd::testing::CheckProcess;
using kzd::testing::CsvRowsOf;
using kzd::testing::Events;
using kzd::testing::Field;
using kzd::testing::JsonLines;
using kzd::testing::kIndicators;
using kzd::testing::kPatienceMs;
using kzd::testing::Outcome;
using kzd::testing::RunCheck;
using kzd::testing::SignalName;
using namespace std::chrono_literals;

class TestCheckWatch : public QObject {
    Q_OBJECT
private slots:
    void watchUntilSignal();
    void watchEndLine_data();
    void watchEndLine();
    void watchUnplugAndReplug_data();
    void watchUnplugAndReplug();
    void watchBoardWithoutFrames_data();
    void watchBoardWithoutFrames();
    void watchOfRandomBytes_data();
    void watchOfRandomBytes();
    void watchLinesReachAPipeAtOnce();
    void watchBoardFallsSilentAndAnswersAgain();
    void watchTellsSilenceFromUnreadableBytes_data();
    void watchTellsSilenceFromUnreadableBytes();
    void watchStoppedBeforeItsDuration_data();
    void watchStoppedBeforeItsDuration();
    void watchOfAPortThatDoesNotOpen_data();
    void watchOfAPortThatDoesNotOpen();
    void watchSeesAFaultAppear();
};

void TestCheckWatch::watchUntilSignal() {
    Board sim({});
    QVERIFY(sim.Ready);
    CheckProcess watch({"--port", sim.Link, "--watch", "--json"});
    // Lines come one by one as frames do: a pipe sees them without waiting for the end.
    QVERIFY(watch.WaitForLines(4, std::chrono::milliseconds(kPatienceMs)));
    watch.Signal(SIGTERM);
    const Outcome outcome = watch.Wait();
    QCOMPARE(outcome.ExitCode, 0);
    const QList<QJsonObject> objects = JsonLines(outcome.Out);
    QVERIFY(objects.size() >= 5);
    QCOMPARE(objects.first()["event"].toString(), QString("start"));
    QCOMPARE(objects.last()["event"].toString(), QString("end"));
    QDateTime previous;
    for (const QJsonObject& object : objects) {
        const QString time = object["time"].toString();
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")
                     .match(time)
                     .hasMatch(),
                 qPrintable(time));
        // Frames 100 ms apart; the end line may follow its frame within the millisecond.
        const QDateTime stamp = QDateTime::fromString(time, Qt::ISODateWithMs);
        QVERIFY(!previous.isValid() || stamp > previous ||
                (stamp == previous && object["event"] == "end"));
        previous = stamp;
    }
    for (const QJsonObject& object : objects.mid(1, objects.size() - 2)) {
        QCOMPARE(object["event"].toString(), QString("frame"));
        QCOMPARE(object["verdict"].toString(), QString("pass"));
    }
}

// However a burn-in ends, its log ends with an end line that says how and with what
// verdict, and every line says whose log it is.
void TestCheckWatch::watchEndLine_data() {
    QTest::addColumn<int>("stopBy"); // 0: --duration
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("endedBy");
    const std::pair<int, const char*> endings[] = {
        {0, "duration"}, {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [signal, name] : endings) {
        QTest::addRow("%s, CSV", name) << signal << false << name;
        QTest::addRow("%s, JSON Lines", name) << signal << true << name;
    }
}

void TestCheckWatch::watchEndLine() {
    QFETCH(int, stopBy);
    QFETCH(bool, json);
    QFETCH(QString, endedBy);
    Board sim({"--flags", "0x04"});
    QVERIFY(sim.Ready);
    QStringList arguments{"--port",    sim.Link, "--watch",    "--serial", "B-9",
                          "--station", "rack 2", "--operator", "Ann"};
    if (json) {
        arguments << "--json";
    }
    if (stopBy == 0) {
        arguments << "--duration"
                  << "0.8";
    }
    CheckProcess watch(arguments);
    if (stopBy != 0) {
        QVERIFY(watch.WaitForLines(json ? 4 : 5, std::chrono::milliseconds(kPatienceMs)));
        watch.Signal(stopBy);
    }
    const Outcome outcome = watch.Wait();
    QCOMPARE(outcome.ExitCode, 1); // a bass fault in every frame
    QVERIFY2(outcome.Err.contains("ended by " + endedBy + ": FAIL (Fault B set)"),
             qPrintable(outcome.Err));
    int frames = 0;
    if (json) {
        const QList<QJsonObject> objects = JsonLines(outcome.Out);
        QVERIFY(objects.size() >= 3);
        const QJsonObject start = objects.first();
        QCOMPARE(start["event"].toString(), QString("start"));
        QCOMPARE(start["operator"].toString(), QString("Ann"));
        QCOMPARE(start["port"].toString(), sim.Link);
        QVERIFY(!start["version"].toString().isEmpty());
        QCOMPARE(start["sent"].toObject()["reset_held"], QJsonValue(true));
        for (const QJsonObject& object : objects) {
            QCOMPARE(object["serial"].toString(), QString("B-9"));
            QCOMPARE(object["station"].toString(), QString("rack 2"));
            frames += object["event"].toString() == "frame" ? 1 : 0;
        }
        const QJsonObject end = objects.last();
        QCOMPARE(end["event"].toString(), QString("end"));
        QCOMPARE(end["ended_by"].toString(), endedBy);
        QCOMPARE(end["verdict"].toString(), QString("fail"));
        QCOMPARE(end["reason"].toString(), QString("Fault B set"));
        const QJsonObject summary = end["summary"].toObject();
        QCOMPARE(summary["frames"].toInt(), frames);
        const QJsonObject failed = summary["failed_frames"].toObject();
        for (const QString& key : kIndicators) {
            QCOMPARE(failed[key].toInt(-1), key == "fault_b" ? frames : 0);
        }
        QCOMPARE(summary["seconds_silent"].toDouble(-1), 0.0);
        QCOMPARE(summary["seconds_away"].toDouble(-1), 0.0);
        const QJsonObject v50 = summary["supplies_v"].toObject()["v50"].toObject();
        QVERIFY(v50["min"].toDouble() > 49.0 && v50["min"].toDouble() <= v50["max"].toDouble());
    } else {
        const QList<QStringList> rows = CsvRowsOf(outcome.Out);
        QVERIFY(rows.size() >= 4);
        QVERIFY(AllAtHeaderWidth(rows));
        QCOMPARE(Field(rows, 1, "event"), QString("start"));
        QCOMPARE(Field(rows, 1, "operator"), QString("Ann"));
        QCOMPARE(Field(rows, 1, "port"), sim.Link);
        for (qsizetype row = 1; row < rows.size(); ++row) {
            QCOMPARE(Field(rows, row, "serial"), QString("B-9"));
            QCOMPARE(Field(rows, row, "station"), QString("rack 2"));
            frames += Field(rows, row, "event") == "frame" ? 1 : 0;
        }
        const qsizetype end = rows.size() - 1;
        QCOMPARE(Field(rows, end, "event"), QString("end"));
        QCOMPARE(Field(rows, end, "ended_by"), endedBy);
        QCOMPARE(Field(rows, end, "verdict"), QString("FAIL"));
        QCOMPARE(Field(rows, end, "reason"), QString("Fault B set"));
    }
    QVERIFY(frames >= 1);
}

void TestCheckWatch::watchUnplugAndReplug_data() {
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<QStringList>("board");
    QTest::newRow("without --reconnect") << false << QStringList{};
    QTest::newRow("with --reconnect") << true << QStringList{};
    // Slow after the replug, but well within the silence limit.
    QTest::newRow("with --reconnect, a quiet start") << true << QStringList{"--quiet-start", "0.5"};
}

void TestCheckWatch::watchUnplugAndReplug() {
    QFETCH(bool, reconnect);
    QFETCH(QStringList, board);
    Board sim(board);
    QVERIFY(sim.Ready);
    QStringList arguments{"--port", sim.Link, "--watch", "--duration", "3.5"};
    if (reconnect) {
        arguments << "--reconnect";
    }
    // The board is pulled once the watch has had a frame from it, and plugged back in
    // once the watch has said so: moments the watch reached, not times a loaded machine
    // may not keep.
    CheckProcess watch(arguments);
    QVERIFY(watch.WaitForOutput(",frame,", 30s));
    sim.Sim.Signal(SIGUSR1);
    QVERIFY(watch.WaitForOutput(",unplugged,", 30s));
    sim.Sim.Signal(SIGUSR2);
    const Outcome outcome = watch.Wait();
    QCOMPARE(outcome.ExitCode, 1); // the board went away
    const QStringList lines = TextLines(outcome.Out);
    QVERIFY(lines.size() > 3);
    QVERIFY(lines[0].startsWith("time,event,serial,"));
    QStringList events = Events(lines.mid(1));
    QCOMPARE(events.takeFirst(), QString("start"));
    QCOMPARE(events.takeLast(), QString("end"));
    const qsizetype unplugged = events.indexOf("unplugged");
    QVERIFY2(unplugged > 0, qPrintable(events.join(' ')));
    // The end line says when the port went away: the time of its unplugged line, however
    // many frames came after it.
    const QList<QStringList> rows = CsvRowsOf(outcome.Out);
    const QString at = Field(rows, unplugged + 2, "time");
    const QString reason = Field(rows, rows.size() - 1, "reason");
    QVERIFY2(QRegularExpression("(^|; )the port went away at " + QRegularExpression::escape(at) +
                                ", \\d+\\.\\d s into the watch($|; )")
                 .match(reason)
                 .hasMatch(),
             qPrintable(reason + " / " + at));
    QVERIFY(events.mid(0, unplugged).count("frame") == unplugged); // frames before
    if (!reconnect) {
        QCOMPARE(events.last(), QString("unplugged")); // the watch ends there
        QVERIFY2(lines.last().endsWith(",unplug"), qPrintable(lines.last()));
        return;
    }
    const QStringList after = events.mid(unplugged + 1);
    QVERIFY2(!after.isEmpty() && after.first() == "reconnected", qPrintable(events.join(' ')));
    QVERIFY2(after.count("frame") >= 3, qPrintable(events.join(' ')));
    QVERIFY(!after.contains("unplugged"));
    // The replugged board had its full time to answer: no silence before its first frame.
    QVERIFY2(!after.mid(0, after.indexOf("frame")).contains("silent"),
             qPrintable(events.join(' ')));
}

// A watch of a board that never sends a frame says why: silence, or bytes that are no
// frames.
void TestCheckWatch::watchBoardWithoutFrames_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("reason");
    const QString bytes = "\\d+ bytes in \\d+ reads?, none of them a status frame: the wrong "
                          "speed, the wrong wiring, or another program on the port\\?";
    QTest::newRow("silent") << QStringList{"--silent"} << "silent"
                            << "nothing from the board for 1 s";
    QTest::newRow("stray bytes") << QStringList{"--noise"} << "unreadable" << bytes;
    QTest::newRow("flood") << QStringList{"--flood"} << "unreadable" << bytes;
    // Frames that no board sends are unreadable bytes, not failing frames.
    QTest::newRow("random bytes") << QStringList{"--garbage"} << "unreadable" << bytes;
    QTest::newRow("random bytes run together")
        << QStringList{"--garbage", "--run-together"} << "unreadable" << bytes;
}

void TestCheckWatch::watchOfRandomBytes_data() {
    QTest::addColumn<QString>("seed");
    for (int seed = 1; seed <= 8; ++seed) {
        QTest::addRow("seed %d", seed) << QString::number(seed);
    }
}

// Random bytes decode as a board's frame now and then (one in 26 has a reference reading a
// board can give). Before the first frame no board sends, the watch cannot tell; from then
// on, none is logged as a frame.
void TestCheckWatch::watchOfRandomBytes() {
    QFETCH(QString, seed);
    Board sim({"--garbage", "--seed", seed});
    QVERIFY(sim.Ready);
    const Outcome outcome = RunCheck({"--port", sim.Link, "--watch", "--duration", "2.5"});
    QVERIFY2(outcome.ExitCode == 4 || outcome.ExitCode == 1, qPrintable(outcome.Err));
    const QList<QStringList> rows = CsvRowsOf(outcome.Out);
    QVERIFY(AllAtHeaderWidth(rows));
    QStringList events;
    for (qsizetype row = 1; row < rows.size(); ++row) {
        events << Field(rows, row, "event");
    }
    const qsizetype unreadable = events.indexOf("unreadable");
    QVERIFY2(unreadable > 0, qPrintable(events.join(' ')));
    QCOMPARE(events.lastIndexOf("frame"), events.count("frame") == 0 ? -1 : events.count("frame"));
    QVERIFY2(events.count("frame") <= 2, qPrintable(events.join(' ')));
    QCOMPARE(events.last(), QString("end"));
    QCOMPARE(Field(rows, rows.size() - 1, "verdict"),
             QString(events.contains("frame") ? "FAIL" : "NO-ANSWER"));
}

void TestCheckWatch::watchBoardWithoutFrames() {
    QFETCH(QStringList, board);
    QFETCH(QString, event);
    QFETCH(QString, reason);
    Board sim(board);
    QVERIFY(sim.Ready);
    const Outcome outcome = RunCheck({"--port", sim.Link, "--watch", "--duration", "1.5"});
    QCOMPARE(outcome.ExitCode, 4);
    const QList<QStringList> rows = CsvRowsOf(outcome.Out);
    QVERIFY(AllAtHeaderWidth(rows));
    QStringList events;
    for (qsizetype row = 1; row < rows.size(); ++row) {
        events << Field(rows, row, "event");
    }
    QCOMPARE(events, (QStringList{"start", event, "end"}));
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(reason));
    QVERIFY2(pattern.match(Field(rows, 2, "reason")).hasMatch(),
             qPrintable(Field(rows, 2, "reason")));
    QCOMPARE(Field(rows, 3, "verdict"), QString("NO-ANSWER"));
    QCOMPARE(Field(rows, 3, "reason"), Field(rows, 2, "reason"));
}

// Each line reaches a pipe as it is written, not when a buffer fills or the watch ends.
void TestCheckWatch::watchLinesReachAPipeAtOnce() {
    Board sim({"--silent"});
    QVERIFY(sim.Ready);
    // The watch has no end of its own: lines held in a buffer would never come while it
    // runs, so the wait may be as long as a loaded machine needs.
    CheckProcess watch({"--port", sim.Link, "--watch"});
    QVERIFY(watch.WaitForLines(3, std::chrono::milliseconds(kPatienceMs)));
    QCOMPARE(watch.Process().state(), QProcess::Running);
    QCOMPARE(Events(TextLines(watch.OutSoFar()).mid(1)), (QStringList{"start", "silent"}));
    watch.Signal(SIGTERM);
    QCOMPARE(watch.Wait().ExitCode, 4);
}

// The test plays the board itself, so it can stop answering for a while: a good status
// frame (chips held in reset, every supply nominal) for each control frame, except
// between 0.6 s and 2.0 s.
void TestCheckWatch::watchBoardFallsSilentAndAnswersAgain() {
    kzd::testing::PtyPair board;
    CheckProcess watch(
        {"--port", QString::fromStdString(board.SlavePath()), "--watch", "--duration", "4"});
    QVERIFY(watch.Process().waitForStarted(kPatienceMs));
    const std::string frame = QByteArray::fromHex("80000250c3e02e881378ec0000").toStdString();
    // The stretches go by the board's own answers, not by the clock since the start, so a
    // watch that is slow to start on a busy machine still gets frames before the silence.
    constexpr int kFramesBefore = 3;
    constexpr auto kSilence = 1400ms;
    const auto start = std::chrono::steady_clock::now();
    int answered = 0;
    std::optional<std::chrono::steady_clock::time_point> silentSince;
    std::size_t received = 0;
    while (watch.Process().state() != QProcess::NotRunning &&
           std::chrono::steady_clock::now() - start < 30s) {
        const auto now = std::chrono::steady_clock::now();
        received += board.Drain().size();
        for (; received >= 3; received -= 3) {
            if (answered == kFramesBefore && !silentSince) {
                silentSince = now;
            }
            if (!silentSince || now - *silentSince >= kSilence) {
                board.Send(frame);
                ++answered;
            }
        }
        watch.Process().waitForFinished(10);
    }
    const Outcome outcome = watch.Wait();
    QCOMPARE(outcome.ExitCode, 1); // the board went silent once
    QStringList events = Events(TextLines(outcome.Out).mid(1));
    events.removeDuplicates(); // runs of frames count once
    QCOMPARE(events, (QStringList{"start", "frame", "silent", "answering", "end"}));
    const QStringList lines = TextLines(outcome.Out);
    // frames again after the silence
    QVERIFY(lines[lines.size() - 2].section(',', 1, 1) == "frame");
    QVERIFY2(outcome.Err.contains(QRegularExpression("silent 1\\.\\d s")), qPrintable(outcome.Err));
}

// The stretches without a status frame are told apart in the end line and the summary:
// silence (nothing came) and unreadable bytes (bytes came, but no frame), each with its
// own figure. The test plays the board: a few good frames, each stretch, a few good
// frames again. The stretches go by the board's own answers, not by the clock since the
// start, and the watch is stopped once the board has answered after the last one, so a
// watch that is slow to start or slow to poll on a busy machine sees them all the same.
void TestCheckWatch::watchTellsSilenceFromUnreadableBytes_data() {
    QTest::addColumn<QStringList>("stretches"); // "silent" or "unreadable", in turn
    QTest::addColumn<QStringList>("events");    // as they follow each other
    QTest::newRow("unreadable bytes")
        << QStringList{"unreadable"}
        << QStringList{"start", "frame", "unreadable", "answering", "frame", "end"};
    QTest::newRow("silent, then unreadable bytes")
        << QStringList{"silent", "unreadable"}
        << QStringList{"start",      "frame",     "silent", "answering", "frame",
                       "unreadable", "answering", "frame",  "end"};
}

void TestCheckWatch::watchTellsSilenceFromUnreadableBytes() {
    QFETCH(QStringList, stretches);
    QFETCH(QStringList, events);
    kzd::testing::PtyPair board;
    CheckProcess watch({"--port", QString::fromStdString(board.SlavePath()), "--watch"});
    QVERIFY(watch.Process().waitForStarted(kPatienceMs));
    const std::string frame = QByteArray::fromHex("80000250c3e02e881378ec0000").toStdString();
    const std::string stray = "\x55\xAA\x55\xAA\x55"; // never whole frames, however read
    // Well over the watch's second of silence, for either kind of stretch.
    constexpr auto kStretch = 1400ms;
    constexpr int kFramesBetween = 3;
    using Clock = std::chrono::steady_clock;
    qsizetype stretch = 0; // the next one, or the one under way
    int answered = 0;      // frames since the latest stretch (or the start)
    std::optional<Clock::time_point> stretchSince;
    std::size_t received = 0;
    const auto start = Clock::now();
    while (watch.Process().state() != QProcess::NotRunning && Clock::now() - start < 60s) {
        received += board.Drain().size();
        for (; received >= 3; received -= 3) {
            const auto now = Clock::now();
            if (stretchSince && now - *stretchSince >= kStretch) {
                stretchSince.reset(); // the stretch is over
                ++stretch;
                answered = 0;
            }
            if (!stretchSince && stretch < stretches.size() && answered == kFramesBetween) {
                stretchSince = now;
            }
            if (stretchSince) {
                if (stretches[stretch] == "unreadable") {
                    board.Send(stray);
                }
                continue;
            }
            board.Send(frame);
            ++answered;
        }
        // Every stretch over, and the watch has logged a frame after the last one.
        const QStringList lines = TextLines(watch.OutSoFar());
        const QStringList seen = Events(lines.mid(1));
        if (stretch == stretches.size() && !seen.isEmpty() &&
            seen.count("answering") == stretches.size() && seen.last() == "frame") {
            break;
        }
        watch.WaitForLines(lines.size() + 1, 10ms);
    }
    QCOMPARE(stretch, stretches.size());
    watch.Signal(SIGTERM);
    const Outcome outcome = watch.Wait();
    QCOMPARE(outcome.ExitCode, 1);
    QStringList seen = Events(TextLines(outcome.Out).mid(1));
    seen.removeDuplicates(); // runs of frames count once
    QStringList expected = events;
    expected.removeDuplicates();
    QCOMPARE(seen, expected);
    QCOMPARE(
        Events(TextLines(outcome.Out).mid(1)).filter(QRegularExpression("^(silent|unreadable)$")),
        events.filter(QRegularExpression("^(silent|unreadable)$")));

    // The summary's figures, each in the end line's reason when it is not zero.
    const QRegularExpressionMatch summary =
        QRegularExpression("silent (\\d+\\.\\d) s; unreadable (\\d+\\.\\d) s; away")
            .match(outcome.Err);
    QVERIFY2(summary.hasMatch(), qPrintable(outcome.Err));
    const QList<QStringList> rows = CsvRowsOf(outcome.Out);
    const QString reason = Field(rows, rows.size() - 1, "reason");
    const std::pair<QString, QString> figures[] = {{"silent", summary.captured(1)},
                                                   {"unreadable bytes", summary.captured(2)}};
    for (const auto& [what, seconds] : figures) {
        const bool had = events.contains(what.section(' ', 0, 0));
        QCOMPARE(seconds.toDouble() > 0.0, had);
        QCOMPARE(reason.contains(what + " for " + seconds + " s"), had);
    }
}

// A burn-in asked to last stops early only as STOPPED, with the signal's status, and its
// end line keeps what went wrong until then. (Without --duration a signal is the normal
// end: watchEndLine.)
void TestCheckWatch::watchStoppedBeforeItsDuration_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("after"); // after the stop, in the reason
    QTest::newRow("SIGINT") << QStringList{} << int(SIGINT) << false << "";
    QTest::newRow("SIGTERM, JSON Lines") << QStringList{} << int(SIGTERM) << true << "";
    QTest::newRow("SIGHUP, a bass fault until then")
        << QStringList{"--flags", "0x04"} << int(SIGHUP) << false << "; Fault B set";
}

void TestCheckWatch::watchStoppedBeforeItsDuration() {
    QFETCH(QStringList, board);
    QFETCH(int, signal);
    QFETCH(bool, json);
    QFETCH(QString, after);
    Board sim(board);
    QVERIFY(sim.Ready);
    QStringList arguments{"--port", sim.Link, "--watch", "--duration", "3600"};
    if (json) {
        arguments << "--json";
    }
    CheckProcess watch(arguments);
    QVERIFY(watch.WaitForLines(json ? 3 : 4, std::chrono::milliseconds(kPatienceMs)));
    watch.Signal(signal);
    const Outcome outcome = watch.Wait();
    QCOMPARE(outcome.Signal, signal);
    QString verdict;
    QString reason;
    QString endedBy;
    if (json) {
        const QJsonObject end = JsonLines(outcome.Out).last();
        QCOMPARE(end["event"].toString(), QString("end"));
        verdict = end["verdict"].toString().toUpper();
        reason = end["reason"].toString();
        endedBy = end["ended_by"].toString();
    } else {
        const QList<QStringList> rows = CsvRowsOf(outcome.Out);
        QVERIFY(AllAtHeaderWidth(rows));
        QCOMPARE(Field(rows, rows.size() - 1, "event"), QString("end"));
        verdict = Field(rows, rows.size() - 1, "verdict");
        reason = Field(rows, rows.size() - 1, "reason");
        endedBy = Field(rows, rows.size() - 1, "ended_by");
    }
    QCOMPARE(verdict, QString("STOPPED"));
    QCOMPARE(endedBy, SignalName(signal));
    QVERIFY2(
        QRegularExpression(QRegularExpression::anchoredPattern("stopped by " + SignalName(signal) +
                                                               " after \\d+\\.\\d of 3600 s" +
                                                               QRegularExpression::escape(after)))
            .match(reason)
            .hasMatch(),
        qPrintable(reason));
    QVERIFY2(outcome.Err.contains("ended by " + SignalName(signal) + ": STOPPED (" + reason + ")"),
             qPrintable(outcome.Err));
}

// A port that does not open ends the watch at once: a start line, an end line with
// PORT-ERROR, status 3, whatever keeps it from opening.
void TestCheckWatch::watchOfAPortThatDoesNotOpen_data() {
    QTest::addColumn<QString>("name"); // in a fresh folder
    QTest::addColumn<bool>("file");    // made there as a regular file
    QTest::newRow("no such device") << "ttyNONE" << false;
    QTest::newRow("a regular file") << "Settings.txt" << true;
}

void TestCheckWatch::watchOfAPortThatDoesNotOpen() {
    QFETCH(QString, name);
    QFETCH(bool, file);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString port = dir.filePath(name);
    if (file) {
        QFile made(port);
        QVERIFY(made.open(QIODevice::WriteOnly));
    }
    const Outcome outcome = RunCheck({"--port", port, "--watch", "--duration", "5"});
    QCOMPARE(outcome.ExitCode, 3);
    QVERIFY2(outcome.Err.contains("Could not open device " + port), qPrintable(outcome.Err));
    const QList<QStringList> rows = CsvRowsOf(outcome.Out);
    QVERIFY(AllAtHeaderWidth(rows));
    QCOMPARE(rows.size(), qsizetype(3)); // the header, the start line and the end line
    QCOMPARE(Field(rows, 1, "event"), QString("start"));
    QCOMPARE(Field(rows, 2, "event"), QString("end"));
    QCOMPARE(Field(rows, 2, "verdict"), QString("PORT-ERROR"));
    QCOMPARE(Field(rows, 2, "ended_by"), QString("port error"));
}

// A burn-in whose board develops a fault in its middle (the simulator's timeline): frames
// pass, then fail from the fault on, and the end line says so. The watch is stopped once
// it has logged a failing frame, so the test waits on the watch, not on the clock; the
// fault comes 3 s into the board's run, far more than a watch takes to start.
void TestCheckWatch::watchSeesAFaultAppear() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile timeline(dir.filePath("timeline"));
    QVERIFY(timeline.open(QIODevice::WriteOnly));
    // Late enough that the watch has frames before it, however slow its start on a
    // loaded machine.
    timeline.write("8 set-flags 0x04\n");
    timeline.close();
    Board sim({"--timeline", timeline.fileName()});
    QVERIFY(sim.Ready);
    CheckProcess watch({"--port", sim.Link, "--watch", "--json"});
    const auto failing = [&watch] {
        const QList<QJsonObject> objects = JsonLines(watch.OutSoFar());
        return std::any_of(objects.begin(), objects.end(), [](const QJsonObject& object) {
            return object["event"].toString() == "frame" && object["verdict"].toString() == "fail";
        });
    };
    for (qsizetype lines = 2;
         !failing() && watch.WaitForLines(lines, std::chrono::milliseconds(kPatienceMs));) {
        ++lines;
    }
    watch.Signal(SIGTERM);
    const Outcome outcome = watch.Wait();
    QCOMPARE(outcome.ExitCode, 1);
    QStringList verdicts;
    const QList<QJsonObject> objects = JsonLines(outcome.Out);
    for (const QJsonObject& object : objects) {
        if (object["event"].toString() == "frame") {
            verdicts << object["verdict"].toString();
        }
    }
    const qsizetype firstFail = verdicts.indexOf("fail");
    QVERIFY2(firstFail > 0, qPrintable(verdicts.join(' ')));
    QCOMPARE(verdicts.mid(firstFail).count("pass"), 0); // the fault stays
    QVERIFY(!objects.isEmpty());
    QCOMPARE(objects.last()["event"].toString(), QString("end"));
    QCOMPARE(objects.last()["verdict"].toString(), QString("fail"));
    QCOMPARE(objects.last()["reason"].toString(), QString("Fault B set"));
    const QJsonObject failed = objects.last()["summary"].toObject()["failed_frames"].toObject();
    QCOMPARE(failed["fault_b"].toInt(), int(verdicts.size() - firstFail));
}

QTEST_GUILESS_MAIN(TestCheckWatch)
#include "test_check_watch.moc"

// A watch's time without frames (WatchStretches, driven by scripted times) and its verdict
// (JudgeWatch): the same rule the watch's end line and record line give.

#include "check/board_check.h"
#include "check/check_judging.h"
#include "check/watch_stretches.h"
#include "link/board_status.h"
#include "link/protocol.h"
#include "nominal_board.h"
#include "results/attempt.h"
#include "results/iso_time.h"

#include <QTest>
#include <chrono>
#include <csignal>

namespace {

using Clock = kzd::WatchStretches::Clock;
using std::chrono::milliseconds;

// Scripted times are offsets from this fixed point, so no result depends on how fast the test
// runs.
const Clock::time_point kStart{std::chrono::hours(1000)};
// The wall clock moves by the same offsets as the steady one: an unplug at 2000 ms is reported as
// 18:00:02.000Z. The text must parse, since the result is dereferenced unchecked.
const std::chrono::system_clock::time_point kWallStart =
    *kzd::ParseIsoTime("2026-12-16T18:00:00.000Z");

// Runs a script of "MS EVENT" steps, MS after the start: "frame" (a frame taken), "quiet"
// and "bytes" (a poll without a frame; a silence begins when it is due, of nothing or of
// unreadable bytes), "unplug", "back", and "end". Returns how many times the board
// answered again after a silence.
int Run(kzd::WatchStretches& stretches, const QStringList& script) {
    int answering = 0;
    for (const QString& step : script) {
        const QStringList parts = step.split(' ');
        // Counted from the start, not from the step before, so a script lists its times in rising
        // order.
        const milliseconds in(parts[0].toInt());
        const Clock::time_point now = kStart + in;
        const QString& event = parts[1];
        if (event == "frame") {
            // Answered is true just for a frame that ends a silence. A frame within the second, or
            // the first one after a reconnection, adds nothing.
            answering += stretches.Answered(now) ? 1 : 0;
        } else if (event == "quiet" || event == "bytes") {
            // Asked first, so that a quiet poll inside the second begins nothing: after a frame at
            // 0, a poll at 999 ms is too early and one at 1000 ms is due.
            if (stretches.SilenceDue(now)) {
                // The step at which the silence falls due decides whether its time counts as
                // silent or as unreadable.
                stretches.BeginSilence(event == "bytes");
            }
        } else if (event == "unplug") {
            // The steady time measures how long the port is away; the wall time is what FirstAway
            // gives back.
            stretches.Unplugged(now, kWallStart + in);
        } else if (event == "back") {
            stretches.Reconnected(now);
        } else if (event == "end") {
            stretches.End(now);
        } else {
            // Ends the test program, so a misspelt step cannot pass for one that changed nothing.
            qFatal("no such step: %s", qPrintable(step));
        }
    }
    return answering;
}

// For judgeWatch, which needs the finished stretches but not the count of answers. A script has to
// close with "end", because a silence or absence still open is counted up to that step.
kzd::WatchStretches Stretches(const QStringList& script) {
    kzd::WatchStretches stretches(kStart, std::chrono::seconds(1));
    Run(stretches, script);
    return stretches;
}

} // namespace

class TestWatchJudging : public QObject {
    Q_OBJECT

private slots:
    void stretches_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<double>("silent");
        QTest::addColumn<double>("unreadable");
        QTest::addColumn<double>("away");
        QTest::addColumn<int>("timesAway");
        QTest::addColumn<double>("firstAwayIn");
        QTest::addColumn<int>("answering");
        // The quiet polls come 800 and 999 ms after the frame before them, both short of the
        // one-second limit.
        QTest::newRow("frames only")
            << QStringList{"100 frame", "900 quiet", "1000 frame", "1999 quiet", "2000 end"} << 0.0
            << 0.0 << 0.0 << 0 << 0.0 << 0;
        // Counted from the last frame, not from when the silence was noticed.
        QTest::newRow("silent, then answering")
            << QStringList{"500 frame",  "1400 quiet", "1500 quiet",
                           "2500 quiet", "3000 frame", "3100 end"}
            << 2.5 << 0.0 << 0.0 << 0 << 0.0 << 1;
        // Before any frame the watch's start takes the place of the last frame: the bytes at 1000
        // ms are due, and the frame at 2000 ms closes 2.0 s of unreadable time.
        QTest::newRow("unreadable from the start")
            << QStringList{"1000 bytes", "2000 frame", "2100 end"} << 0.0 << 2.0 << 0.0 << 0 << 0.0
            << 1;
        // Still open at the end, the silence runs from 200 to 4200 ms, which is 4.0 s. No frame
        // ended it, so no answer is counted.
        QTest::newRow("silent until the end") << QStringList{"200 frame", "1200 quiet", "4200 end"}
                                              << 4.0 << 0.0 << 0.0 << 0 << 0.0 << 0;
        // The unplug ends the silence; once back, the board has its whole second again.
        // A silence after the reconnection counts from it.
        QTest::newRow("an unplug during a silence, then silent again")
            << QStringList{"0 frame",    "1000 quiet", "2000 unplug", "5000 back",
                           "5900 quiet", "6000 quiet", "6500 end"}
            << 3.5 << 0.0 << 3.0 << 1 << 2.0 << 0;
        // Absences add up: 1000 to 2000 ms and 3000 to 4500 ms make 2.5 s, while the first one's
        // offset stays at 1.0 s.
        QTest::newRow("away twice, the second until the end")
            << QStringList{"0 frame",    "999 quiet",   "1000 unplug", "2000 back",
                           "2500 frame", "3000 unplug", "4500 end"}
            << 0.0 << 0.0 << 2.5 << 2 << 1.0 << 0;
    }

    void stretches() {
        QFETCH(QStringList, script);
        QFETCH(double, silent);
        QFETCH(double, unreadable);
        QFETCH(double, away);
        QFETCH(int, timesAway);
        QFETCH(double, firstAwayIn);
        QFETCH(int, answering);
        kzd::WatchStretches stretches(kStart, std::chrono::seconds(1));
        // The whole script has to run before the totals below are read.
        QCOMPARE(Run(stretches, script), answering);
        // Silences on both sides of an unplug add up: 0 to 2000 ms and 5000 to 6500 ms give 3.5 s.
        // QCOMPARE allows doubles a relative margin, so an expected 0.0 must be met exactly.
        QCOMPARE(stretches.SecondsSilent(), silent);
        QCOMPARE(stretches.SecondsUnreadable(), unreadable);
        QCOMPARE(stretches.SecondsAway(), away);
        QCOMPARE(stretches.TimesAway(), timesAway);
        QCOMPARE(stretches.FirstAwayIn(), firstAwayIn);
        if (timesAway > 0) {
            // Adding 0.5 rounds to the nearest millisecond before the cast cuts off the fraction,
            // so 2.0 s cannot turn into 1999 ms.
            QVERIFY(stretches.FirstAway() ==
                    kWallStart + milliseconds(qint64(firstAwayIn * 1000.0 + 0.5)));
        }
    }

    void judgeWatch_data() {
        QTest::addColumn<int>("frames");  // all passing but the failing ones
        QTest::addColumn<int>("failing"); // +50V at 55.4 V
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<int>("stoppedBy");
        QTest::addColumn<double>("asked"); // the duration in seconds; 0: none
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("reason");
        const QString outside = "+50V 55.400 V outside 42.000..55.000 V";
        QTest::newRow("every frame passed")
            << 5 << 0 << QStringList{"0 frame", "500 end"} << 0 << 0.0 << ""
            << "PASS"
            << "";
        // One frame in five above the 55.000 V top fails the watch; the four good ones do not
        // outweigh it.
        QTest::newRow("a failing frame")
            << 5 << 1 << QStringList{"0 frame", "500 end"} << 0 << 0.0 << ""
            << "FAIL" << outside;
        // Silent from 0 to 2500 ms, then unreadable from 2500 to 5500 ms. The end follows 100 ms
        // later, too soon for a third stretch.
        QTest::newRow("silent and unreadable, each its own figure")
            << 5 << 0 << QStringList{"0 frame",    "1000 quiet", "2500 frame",
                                     "3500 bytes", "5500 frame", "5600 end"}
            << 0 << 0.0 << ""
            << "FAIL"
            << "silent for 2.5 s; unreadable bytes for 3.0 s";
        // The 2.0 s in the reason is when the first absence began, not the time spent away, which
        // happens to be 2.0 s as well. No quiet step is polled, so no silence is named.
        QTest::newRow("away twice")
            << 5 << 0
            << QStringList{"0 frame", "2000 unplug", "3000 back", "4000 unplug", "5000 end"} << 0
            << 0.0 << ""
            << "FAIL"
            << "the port went away 2 times, first at 2026-12-16T18:00:02.000Z, 2.0 s into the "
               "watch";
        // Being cut short takes the verdict over a failure, but the failing reading still follows
        // in the reason.
        QTest::newRow("stopped before its duration, what failed kept")
            << 5 << 1 << QStringList{"0 frame", "3100 end"} << int(SIGTERM) << 3600.0 << ""
            << "STOPPED"
            << "stopped by SIGTERM after 3.1 of 3600 s; " + outside;
        // The same 3.1 s and again a signal, but with no duration asked there is nothing to fall
        // short of.
        QTest::newRow("stopped without a duration: its normal end")
            << 5 << 0 << QStringList{"0 frame", "3100 end"} << int(SIGINT) << 0.0 << ""
            << "PASS"
            << "";
        // The silence lasts the full 3.0 s, yet the reason does not mention it: having no frame at
        // all comes first.
        QTest::newRow("no frame, nothing came")
            << 0 << 0 << QStringList{"1000 quiet", "3000 end"} << 0 << 0.0 << ""
            << "NO-ANSWER"
            << "no status frame";
        // The trouble text, when there is one, takes the place of the plain "no status frame".
        QTest::newRow("no frame, bytes came")
            << 0 << 0 << QStringList{"1000 bytes", "3000 end"} << 0 << 0.0
            << "26 bytes in 2 reads, none of them a status frame"
            << "NO-ANSWER"
            << "26 bytes in 2 reads, none of them a status frame";
    }

    void judgeWatch() {
        QFETCH(int, frames);
        QFETCH(int, failing);
        QFETCH(QStringList, script);
        QFETCH(int, stoppedBy);
        QFETCH(double, asked);
        QFETCH(QString, trouble);
        QFETCH(QString, verdict);
        QFETCH(QString, reason);
        kzd::CheckContext context;
        // The collector judges by the limits in the context, the same context JudgeWatch is given
        // later.
        kzd::CheckCollector all(context.Judged, true);
        for (int i = 0; i < frames; ++i) {
            kzd::BoardStatus status = kzd::testing::NominalStatus();
            // Replaces the whole flag word, so no fault bit is left set and the frame passes
            // unless its voltage is changed below.
            status.Flags = kzd::kFlagTpaInReset;
            // The failing frames come first: with 1 of 5, frame 0 reads 55.4 V and the other four
            // stay nominal.
            if (i < failing) {
                status.V50 = 55.4;
            }
            all.Add(status);
        }
        kzd::WatchEnd end;
        end.StoppedBy = stoppedBy;
        // With 0, SecondsAsked is left untouched, which is how a watch without a duration is told
        // from one stopped early.
        if (asked > 0.0) {
            end.SecondsAsked = asked;
        }
        // The length of the run is taken from the script's last step: "3100 end" gives 3.1 s.
        end.SecondsRun = qint64(script.last().split(' ')[0].toInt()) / 1000.0;
        end.LastTrouble = trouble.toStdString();
        const kzd::CheckOutcome outcome =
            kzd::JudgeWatch(all.Result(), Stretches(script), end, context);
        QCOMPARE(QString::fromUtf8(kzd::VerdictWord(outcome.Verdict)), verdict);
        QCOMPARE(QString::fromStdString(outcome.Reason), reason);
    }
};

QTEST_APPLESS_MAIN(TestWatchJudging)
#include "test_watch_judging.moc"

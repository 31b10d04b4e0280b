// The figures of a burn-in: failing runs per check, the stretches without frames and their
// lengths, each supply's range, and the frames a chart keeps when it reduces a long run.

#include "report/burn_in_figures.h"

#include <QStringList>
#include <QTest>
#include <algorithm>
#include <map>

namespace {

// Hand-built logs go through FigureBurnIn, ChartBreaks and ChartPoints, and the results are held
// against figures worked out by hand. Script turns a line of words into a log, while Runs and
// Spans turn the outcome back into short text, so a data row reads as input and expected output
// side by side. Script adds this start to each time and the two printers subtract it, which keeps
// the rows in small offsets. The chart test builds its 20,000 frames in a loop and checks the kept
// frames by its own count of each column.
constexpr std::int64_t kStart = 1714564800000;
constexpr std::size_t kV50 = 0;    // the check of +50V
// Both numbers serve twice, as the index into log.Checks and as the bit in LogFrame::Failing, so
// they must follow the order in which Script lists the checks.
constexpr std::size_t kFaultB = 1; // a flag's check

// A log from a line of words "what@ms": P a passing frame, F a frame failing Fault B, V a
// frame with +50V out of its window; silent, unreadable, answering, unplugged, reconnected
// and end the log's events.
kzd::BurnInLog Script(const QString& script) {
    kzd::BurnInLog log;
    // An empty script leaves both times here, a log of no length and no frames; didNotFinish uses
    // that.
    log.StartMs = log.LastMs = kStart;
    log.Checks = {{"v50", "+50V", 0}, {"fault_b", "Fault B", std::nullopt}};
    // Only the first supply gets a window. The supplies test relies on it when it expects none for
    // the last one.
    log.Windows[0] = kzd::SupplyWindow{42000, 55000};
    for (const QString& word : script.split(' ', Qt::SkipEmptyParts)) {
        // Each word needs its '@': the part after it is read without a check that it is there.
        const QStringList parts = word.split('@');
        const std::int64_t ms = kStart + parts[1].toLongLong();
        const QString what = parts[0];
        // Every word moves the last time, events and the end as well as frames, so a log without
        // an end closes at its last word.
        log.LastMs = ms;
        if (what == "P" || what == "F" || what == "V") {
            kzd::LogFrame frame;
            frame.TimeMs = ms;
            frame.SupplyMv = {what == "V" ? 56000 : 50000, 12000, 5000, -5000, 5000};
            // The failing bit is set by the letter and not worked out from the readings. V's 56000
            // mV lies above the 55000 of the window only so that frame and verdict agree.
            frame.Failing = what == "F"   ? std::uint64_t{1} << kFaultB
                            : what == "V" ? std::uint64_t{1} << kV50
                                          : 0;
            log.Frames.push_back(frame);
        } else if (what == "end") {
            log.End = kzd::LogEnd{ms, "FAIL", "why", "duration"};
        } else {
            // A word that is no frame and not "end" becomes an event of that name, misspelled ones
            // too. The last value is the number of frames before it, so in "answering@1500 F@1500"
            // the order of the words decides which side of the event the frame is on, although the
            // times are equal.
            log.Events.push_back({ms, what.toStdString(), {}, 0, log.Frames.size()});
        }
    }
    return log;
}

// Runs as "first-last/frames" joined by semicolons, empty for none: F@100 F@200 P@300 F@400 gives
// "100-200/2;400-400/1".
QString Runs(const kzd::CheckFigures& check) {
    QStringList runs;
    for (const kzd::FailingRun& run : check.Runs) {
        runs << QString("%1-%2/%3")
                    .arg(run.FirstMs - kStart)
                    .arg(run.LastMs - kStart)
                    .arg(run.Frames);
    }
    return runs.join(';');
}

// Spans as "kind:start-end", with " open" after one that the log never closed, in the order the
// figures hold them.
QString Spans(const kzd::BurnInFigures& figures) {
    QStringList spans;
    for (const kzd::QuietSpan& span : figures.Spans) {
        spans << QString("%1:%2-%3%4")
                     .arg(QString::fromStdString(span.Kind))
                     .arg(span.StartMs - kStart)
                     .arg(span.EndMs - kStart)
                     .arg(span.Open ? " open" : "");
    }
    return spans.join(';');
}

} // namespace

// Qt Test calls each private slot as a test and runs it once per row of the slot with the same
// name and "_data".
class TestBurnInFigures : public QObject {
    Q_OBJECT

private slots:
    void failingRuns_data();
    void failingRuns();
    void quietSpans_data();
    void quietSpans();
    void supplies();
    void didNotFinish();
    void chartKeepsWhatMatters_data();
    void chartKeepsWhatMatters();
};

void TestBurnInFigures::failingRuns_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("runs"); // first-last/frames of each run of Fault B
    // The V frame fails, but another check, so Fault B has no run.
    QTest::newRow("none") << "P@0 P@100 V@200"
                          << "";
    QTest::newRow("a passing frame between") << "F@100 F@200 P@300 F@400"
                                             << "100-200/2;400-400/1";
    // The run is still going when the log stops and must be reported all the same.
    QTest::newRow("to the last frame") << "P@0 F@100 F@200 F@300"
                                       << "100-300/3";
    // No passing frame stands between 200 and 1500; the silence alone has to end the run.
    QTest::newRow("a silence between") << "F@100 F@200 silent@1200 answering@1500 F@1500 F@1600"
                                       << "100-200/2;1500-1600/2";
    QTest::newRow("an unplug between") << "F@100 unplugged@150 reconnected@900 F@1000"
                                       << "100-100/1;1000-1000/1";
    // The limit counts as a gap: 600 - 100 = 500 splits the run, while the 499 ms of the next row
    // leave it whole.
    QTest::newRow("a gap of 500 ms between") << "F@100 F@600"
                                             << "100-100/1;600-600/1";
    QTest::newRow("499 ms between: one run") << "F@100 F@599"
                                             << "100-599/2";
}

void TestBurnInFigures::failingRuns() {
    QFETCH(QString, script);
    QFETCH(QString, runs);
    const kzd::BurnInLog log = Script(script);
    const kzd::BurnInFigures figures = kzd::FigureBurnIn(log);
    QCOMPARE(Runs(figures.Checks[kFaultB]), runs);
    // The runs together must hold as many frames as the check's own count, so no failing frame is
    // lost at a split or counted in two runs.
    std::size_t failed = 0;
    for (const kzd::FailingRun& run : figures.Checks[kFaultB].Runs) {
        failed += run.Frames;
    }
    QCOMPARE(figures.Checks[kFaultB].FailedFrames, failed);
}

void TestBurnInFigures::quietSpans_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("spans");
    QTest::addColumn<int>("silentMs");
    QTest::addColumn<int>("awayMs");
    QTest::addColumn<int>("gapMs");
    // kzd-check writes "silent" a second after the last frame; the silence began there.
    QTest::newRow("silent between frames")
        << "P@100 P@200 silent@1200 answering@1700 P@1700 end@2000"
        << "silent:200-1700" << 1500 << 0 << 0;
    // The line comes at 1100 but the span starts at the last good frame, 100, and runs to 1400:
    // 1300 ms.
    QTest::newRow("unreadable") << "P@100 unreadable@1100 answering@1400 P@1400 end@1500"
                                << "unreadable:100-1400" << 1300 << 0 << 0;
    // After a replug the board is given its time from the reconnection on.
    QTest::newRow("silent after a replug")
        << "P@100 unplugged@300 reconnected@1300 silent@2300 answering@2600 P@2600 end@3000"
        << "away:300-1300;silent:1300-2600" << 1300 << 1000 << 0;
    // With no frame to count from, the silence starts with the log and the end line closes it.
    QTest::newRow("silent from the start") << "silent@1000 end@3000"
                                           << "silent:0-3000" << 3000 << 0 << 0;
    // Silence stops where the unplug begins, so no time is counted twice: 1500 - 100 = 1400
    // silent, 2000 - 1500 = 500 away.
    QTest::newRow("unplugged while silent") << "P@100 silent@1100 unplugged@1500 end@2000"
                                            << "silent:100-1500;away:1500-2000" << 1400 << 500 << 0;
    // Nothing closes this silence. It is measured to the last line, 1100, and marked open.
    QTest::newRow("silent when the log stops") << "P@100 silent@1100"
                                               << "silent:100-1100 open" << 1000 << 0 << 0;
    // The second absence starts on the last line and has no length, yet it is listed; the sum
    // stays at 800 - 400 = 400.
    QTest::newRow("away when the log stops")
        << "P@100 unplugged@400 reconnected@800 P@900 unplugged@1000"
        << "away:400-800;away:1000-1000 open" << 0 << 400 << 0;
    // 100 to 600 is a gap of 500 ms; 700 to 1199 is 499 ms and is not.
    QTest::newRow("gaps: 500 ms is one, 499 ms is not") << "P@100 P@600 P@700 P@1199 end@1300"
                                                        << "gap:100-600" << 0 << 0 << 500;
    // The stretch from 700 to 2000 is longer than a gap needs, but the silence already covers it,
    // so only the 700 ms before it count as a gap.
    QTest::newRow("a gap beside a silence")
        << "P@0 P@700 silent@1700 answering@2000 P@2000 end@2100"
        << "gap:0-700;silent:700-2000" << 1300 << 0 << 700;
}

void TestBurnInFigures::quietSpans() {
    QFETCH(QString, script);
    QFETCH(QString, spans);
    QFETCH(int, silentMs);
    QFETCH(int, awayMs);
    QFETCH(int, gapMs);
    const kzd::BurnInFigures figures = kzd::FigureBurnIn(Script(script));
    QCOMPARE(Spans(figures), spans);
    QCOMPARE(figures.SilentMs, std::int64_t(silentMs));
    QCOMPARE(figures.AwayMs, std::int64_t(awayMs));
    QCOMPARE(figures.GapMs, std::int64_t(gapMs));
}

void TestBurnInFigures::supplies() {
    kzd::BurnInLog log = Script("P@0 P@100 P@200 end@300");
    const std::array<std::array<std::int32_t, 5>, 3> readings{{
        {50001, 11999, 4999, -4999, 5000},
        {49990, 12010, 5002, -5011, 5000},
        {50020, 12000, 5000, -5003, 5100},
    }};
    // The script supplies the frames and their times; the readings are put in afterwards, so that
    // lowest, highest and mean fall on different values.
    for (std::size_t k = 0; k < readings.size(); ++k) {
        log.Frames[k].SupplyMv = readings[k];
    }
    const kzd::BurnInFigures figures = kzd::FigureBurnIn(log);
    const kzd::SupplyFigures& v50 = figures.Supplies[0];
    QCOMPARE(v50.MinMv, 49990);
    QCOMPARE(v50.MaxMv, 50020);
    // 150011 / 3 is not a whole number of millivolts, so a mean rounded on the way would show.
    QCOMPARE(v50.MeanMv, (50001.0 + 49990.0 + 50020.0) / 3.0);
    QCOMPARE(v50.Check, std::optional<std::size_t>(kV50));
    QCOMPARE(v50.Window->HighMv, 55000);
    const kzd::SupplyFigures& vmin5a = figures.Supplies[3];
    // Lowest means most negative: on a negative supply the minimum is the reading furthest from
    // zero.
    QCOMPARE(vmin5a.MinMv, -5011);
    QCOMPARE(vmin5a.MaxMv, -4999);
    QCOMPARE(vmin5a.MeanMv, (-4999.0 - 5011.0 - 5003.0) / 3.0);
    QVERIFY(!vmin5a.Check); // no check of its own in this log
    QVERIFY(!figures.Supplies[4].Window);
    QCOMPARE(figures.Frames, std::size_t(3));
    QVERIFY(figures.Finished);
    QCOMPARE(figures.Verdict, std::string("FAIL"));
    // The end line's time, 300, and not that of the last frame, 200.
    QCOMPARE(figures.EndMs, kStart + 300);
}

void TestBurnInFigures::didNotFinish() {
    const kzd::BurnInFigures figures = kzd::FigureBurnIn(Script("P@0 F@100 silent@1100"));
    QVERIFY(!figures.Finished);
    QCOMPARE(figures.Verdict, std::string("did not finish"));
    QCOMPARE(figures.EndedBy, std::string());
    QCOMPARE(figures.EndMs, kStart + 1100); // the last line
    // Without frames there is nothing to average; the counts must come back as zero.
    const kzd::BurnInFigures empty = kzd::FigureBurnIn(Script(""));
    QCOMPARE(empty.Frames, std::size_t(0));
    QCOMPARE(empty.Supplies[0].Frames, std::size_t(0));
}

void TestBurnInFigures::chartKeepsWhatMatters_data() {
    QTest::addColumn<int>("failEvery"); // every n-th frame fails +50V (0: none)
    QTest::addColumn<int>("budget");
    QTest::addColumn<bool>("reduced");
    QTest::newRow("passing, with breaks") << 0 << 1000 << false;
    // Frames 0, 97, 194 and so on make 207 failing ones, well under the budget of 1000. Every
    // third frame in the next row makes 6667, well over it.
    QTest::newRow("some failing, kept one by one") << 97 << 1000 << false;
    QTest::newRow("more failing than the budget") << 3 << 1000 << true;
}

// Of 20,000 frames over 2,000 s in 100 columns: every failing frame (within the budget),
// both sides of every break, the first and the last, and each column's lowest and highest
// reading; nothing else.
void TestBurnInFigures::chartKeepsWhatMatters() {
    QFETCH(int, failEvery);
    QFETCH(int, budget);
    QFETCH(bool, reduced);
    constexpr std::size_t kFrames = 20000;
    constexpr std::size_t kColumns = 100;
    kzd::BurnInLog log = Script("");
    // A fixed seed and unsigned arithmetic that wraps give the same readings in every run.
    std::uint32_t noise = 12345;
    std::int64_t ms = 0;
    for (std::size_t k = 0; k < kFrames; ++k) {
        // Frames 4999, 9999, 14999 and 19999 come 700 ms after the one before, past the 500 ms
        // that make a gap. The last of them is also the last frame.
        ms += k % 5000 == 4999 ? 700 : 100; // a gap now and then
        noise = noise * 1103515245U + 12345U;
        kzd::LogFrame frame;
        frame.TimeMs = kStart + ms;
        frame.SupplyMv = {static_cast<std::int32_t>(49900 + (noise >> 16) % 200), 12000, 5000,
                          -5000, 5000};
        // Frame 0 fails too whenever failures are asked for. The extra 6000 mV lift its reading
        // from about 50 V to about 56 V.
        if (failEvery != 0 && k % static_cast<std::size_t>(failEvery) == 0) {
            frame.Failing = std::uint64_t{1} << kV50;
            frame.SupplyMv[0] += 6000;
        }
        log.Frames.push_back(frame);
        // Both events fall within the 100 ms before frame 7001, too short for a gap. They must
        // make one break there, not two.
        if (k == 7000) {
            log.Events.push_back({frame.TimeMs + 50, "unplugged", {}, 0, k + 1});
            log.Events.push_back({frame.TimeMs + 90, "reconnected", {}, 0, k + 1});
        }
    }
    const std::vector<bool> breaks = kzd::ChartBreaks(log);
    // Four gaps and the one unplug.
    QCOMPARE(std::count(breaks.begin(), breaks.end(), true), std::ptrdiff_t(4 + 1));
    const kzd::SupplyPoints points =
        kzd::ChartPoints(log, breaks, 0, kColumns, static_cast<std::size_t>(budget));
    QCOMPARE(points.ReducedFailing, reduced);
    QVERIFY(std::is_sorted(points.Frames.begin(), points.Frames.end()));
    std::vector<bool> kept(kFrames, false);
    for (const std::size_t k : points.Frames) {
        kept[k] = true;
    }
    QVERIFY(kept.front() && kept.back());
    // A break at k lies between k - 1 and k, so the line of the chart stops at one and starts
    // again at the other; both have to be there.
    for (std::size_t k = 1; k < kFrames; ++k) {
        if (breaks[k]) {
            QVERIFY2(kept[k - 1] && kept[k], qPrintable(QString("break before %1").arg(k)));
        }
    }
    // Each stretch (column, between breaks) and kind: its lowest and highest reading kept,
    // and at most those two of it, but for frames kept for a break or the ends.
    const std::int64_t first = log.Frames.front().TimeMs;
    const std::int64_t length = log.Frames.back().TimeMs - first;
    struct Stretch {
        // The kept extremes start at the far ends, so a stretch of which nothing was kept fails
        // the comparison with its real lowest and highest.
        std::int32_t Low = INT32_MAX, High = INT32_MIN, KeptLow = INT32_MAX, KeptHigh = INT32_MIN;
        int Kept = 0;
    };
    std::map<std::tuple<int, std::size_t, bool>, Stretch> stretches;
    int segment = 0;
    std::size_t failingKept = 0;
    for (std::size_t k = 0; k < kFrames; ++k) {
        // The segment is part of the key because a break can fall inside a column, whose two
        // halves then each keep their own extremes.
        segment += breaks[k] ? 1 : 0;
        const bool fails = log.Frames[k].Failing != 0;
        // Within the budget every failing frame is kept and takes no part in the extremes. Once
        // reduced, failing frames are thinned like passing ones, in stretches of their own.
        if (fails && !reduced) {
            QVERIFY2(kept[k], qPrintable(QString("failing frame %1").arg(k)));
            ++failingKept;
            continue;
        }
        const auto column = static_cast<std::size_t>((log.Frames[k].TimeMs - first) *
                                                     std::int64_t(kColumns) / length);
        // The last frame's share of the length is exactly 1, which gives column 100; it belongs to
        // the last one, 99.
        Stretch& s = stretches[{segment, std::min(column, kColumns - 1), fails}];
        const std::int32_t mv = log.Frames[k].SupplyMv[0];
        s.Low = std::min(s.Low, mv);
        s.High = std::max(s.High, mv);
        if (kept[k]) {
            s.KeptLow = std::min(s.KeptLow, mv);
            s.KeptHigh = std::max(s.KeptHigh, mv);
            // The test for the last frame comes first, so breaks[k + 1] is not read past the end.
            const bool edge = k == 0 || k + 1 == kFrames || breaks[k] || breaks[k + 1];
            s.Kept += edge ? 0 : 1;
        }
    }
    for (const auto& [key, s] : stretches) {
        QCOMPARE(s.KeptLow, s.Low);
        QCOMPARE(s.KeptHigh, s.High);
        QVERIFY(s.Kept <= 2);
    }
    // The most that may be kept: the failing ones, two for each stretch, both sides of the five
    // breaks, and the two ends.
    QVERIFY(points.Frames.size() <= failingKept + 2 * stretches.size() + 2 * 5 + 2);
    if (reduced) {
        // Five breaks split 100 columns into at most 105 stretches of each kind: 2 * 210 extremes
        // and 12 edges are 432, under the 600 here.
        QVERIFY(points.Frames.size() < 3 * 2 * kColumns); // a small fraction of 20,000
    }
}

// The test needs an event loop object but no display, so it also runs where there is no screen.
QTEST_GUILESS_MAIN(TestBurnInFigures)
#include "test_burn_in_figures.moc"

// What a check and a watch give the line's database: one stored check per judged check,
// its reading (the worst, as its reason names it) and window in the units the database
// keeps.

#include "check/board_check.h"
#include "check/check_judging.h"
#include "limits/limits.h"
#include "link/board_status.h"
#include "results/attempt.h"
#include "results/layouts.h"
#include "results/stored_attempt.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTest>
#include <optional>
#include <string>
#include <vector>

// Turns check results into attempt records and then into the form stored in the database, and
// compares keys, readings, windows and pass marks with expected values. Limits drive both ends:
// Run marks the checks they judge and Context carries their windows, so a test hands the same
// limits to both. Stored and StoredOfWatch perform the two conversions, and Describe renders the
// checks as text for comparison. One test feeds frames through the real collector instead of Run,
// and follows a single result into the failure reason, the stored checks, the JSON and the record
// line.
Q_DECLARE_METATYPE(kzd::Limits)
Q_DECLARE_METATYPE(kzd::CheckResult)
Q_DECLARE_METATYPE(std::vector<kzd::StoredCheck>)

namespace {

using kzd::StoredCheck;
using std::nullopt;

// A run of two frames by the limits: every check they judge made, each supply read as
// given last, 0.5 V below it and 0.25 V above it, fault_b and v12 failing in one frame.
kzd::CheckResult Run(const kzd::Limits& limits, int frames = 2) {
    kzd::CheckResult result;
    result.Frames = frames;
    // Indexed by supply up to kSupplyReportCount, so a supply added to that count needs a value
    // here too. The order is the one the kSupply constants give: 48.5 is v50, 13.25 is v12.
    const double last[] = {48.5, 13.25, 5.0, -5.0, 4.875};
    for (std::size_t i = 0; i < kzd::kSupplyReportCount; ++i) {
        // Last, lowest, highest. For v12 that is 13.25, 12.75 and 13.5, so the last reading
        // differs from both extremes and a test can tell which one was stored.
        result.Supplies[i] = {last[i], last[i] - 0.5, last[i] + 0.25};
    }
    // The last count (1) is kept apart from the highest (4), so a stored 4 can only have come from
    // the highest.
    result.ClipsB = 1;
    result.ClipsBHighest = 4;
    result.ClipsMTHighest = 7;
    for (std::size_t i = 0; i < kzd::kCheckCount; ++i) {
        // Judged follows the limits, while the readings above are filled in regardless. A supply
        // such as v5d has a reading even when no limit asks for it to be judged.
        result.Judged[i] = limits.Judges(i);
    }
    // One failed frame out of two is enough for a check to be expected as failed. Checks without
    // an entry here are expected to pass, whatever their readings say.
    result.FailedFrames[kzd::kSupplyV12] = 1;
    result.FailedFrames[kzd::FlagIndicator(kzd::kFlagFaultB)] = 1;
    return result;
}

// The panel's four supplies and its flags, as every check judges them; each supply's
// reading the worst of Run's, the one nearer or further out of its window's edge.
std::vector<StoredCheck> PanelChecks() {
    // Compared position by position, so the order matters: supplies first, then flags. v50 ran
    // from 48.0 to 48.75 in a window of 42 to 55; the low end has 6.0 V to spare and the high end
    // 6.25 V, so 48.0 is the worst. v12 reached 13.5, which is 0.5 V above its window. Flags have
    // neither reading nor window.
    return {
        {"v50", 48.0, 42.0, 55.0, true},
        {"v12", 13.5, 10.0, 13.0, false},
        {"v5a", 4.5, 4.5, 5.5, true},
        {"vmin5a", -5.5, -5.5, -4.5, true},
        {"mains_ok", nullopt, nullopt, nullopt, true},
        {"supplies_ok", nullopt, nullopt, nullopt, true},
        {"fault_b", nullopt, nullopt, nullopt, false},
        {"fault_mt", nullopt, nullopt, nullopt, true},
        {"otw_b", nullopt, nullopt, nullopt, true},
        {"otw_mt", nullopt, nullopt, nullopt, true},
        {"tpa_in_reset", nullopt, nullopt, nullopt, true},
    };
}

// Gives for example "v12 13.5 [10..13] fail". A missing value becomes "-", so it can't be mistaken
// for zero, and twelve significant digits hide the rounding of values such as 47.001 that have no
// exact binary form.
QString Describe(const StoredCheck& c) {
    const auto number = [](const std::optional<double>& v) {
        return v ? QString::number(*v, 'g', 12) : QStringLiteral("-");
    };
    return QStringLiteral("%1 %2 [%3..%4] %5")
        .arg(QString::fromStdString(c.Key), number(c.Reading), number(c.WindowMin),
             number(c.WindowMax), c.Passed ? "pass" : "fail");
}

// Comparing lists of lines makes a mismatch show the whole check in readable form, and also
// catches a missing, extra or reordered one.
QStringList Describe(const std::vector<StoredCheck>& checks) {
    QStringList lines;
    for (const StoredCheck& c : checks) {
        lines << Describe(c);
    }
    return lines;
}

// Takes the same two steps for each test, so a fault in either the record or its stored form shows
// up here.
kzd::StoredAttempt Stored(const kzd::CheckContext& context, const kzd::CheckResult& result,
                          const kzd::CheckOutcome& outcome) {
    return kzd::StoredAttemptOf(kzd::MakeAttemptRecord(context, result, outcome));
}

// The watch record is the one difference from Stored, and it is what makes the attempt a watch
// instead of a check.
kzd::StoredAttempt StoredOfWatch(const kzd::CheckContext& context, const kzd::CheckResult& result,
                                 const kzd::CheckOutcome& outcome, const kzd::WatchRecord& watch) {
    return kzd::StoredAttemptOf(kzd::MakeAttemptRecord(context, result, outcome, watch));
}

// Each text differs from the others, so two swapped fields would be noticed. Start and end lie 90
// seconds apart for the same reason: the attempt's own time must be the end.
kzd::CheckContext Context(const kzd::Limits& limits) {
    kzd::CheckContext context;
    context.AttemptId = "01J9Z8Q4W6X2Y3Z4A5B6C7D8E9";
    context.Port = "/dev/ttyUSB0";
    context.PortById = "/dev/serial/by-id/usb-x";
    context.Serial = "KZD-0042";
    context.Judged = limits;
    context.FromFile = {"limits.toml", "kzd-b", "3", std::string(64, 'a')};
    context.Station = "bench-2";
    context.Operator = "ann";
    context.Version = "1.2.3";
    context.Started = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    context.Time = context.Started + std::chrono::seconds(90);
    return context;
}

} // namespace

// Qt Test runs the private slots as tests and pairs judgedChecks_data with judgedChecks by name,
// so the two must be renamed together.
class TestStoredAttempt : public QObject {
    Q_OBJECT

private slots:
    void judgedChecks_data() {
        QTest::addColumn<kzd::Limits>("limits");
        QTest::addColumn<std::vector<StoredCheck>>("expected");

        QTest::newRow("the panel's limits") << kzd::Limits{} << PanelChecks();

        kzd::Limits added;
        // Windows are given in whole millivolts and stored in volts: 4750 becomes 4.75.
        added.V5DWindow = kzd::ToleranceWindow{4750, 5250};
        added.ClipsBMax = 3;
        added.ClipsMTMax = 10;
        std::vector<StoredCheck> withAdded = PanelChecks();
        // The clip counts judged by their highest count; v5d by its own window. Their
        // frame counts were not failed in Run, so they pass here whatever the count.
        withAdded.push_back({"v5d", 4.375, 4.75, 5.25, true});
        // A clip limit has an upper bound only, so the lower edge stays empty instead of being 0.
        withAdded.push_back({"clips_b", 4.0, nullopt, 3.0, true});
        withAdded.push_back({"clips_mt", 7.0, nullopt, 10.0, true});
        QTest::newRow("v5d and clip limits") << added << withAdded;

        kzd::Limits narrow;
        narrow.Windows[kzd::kSupplyV50] = {47001, 49999};
        // The order in which the flags are combined has no effect; mains_ok still comes before
        // fault_b in the expected list.
        narrow.JudgedFlags = kzd::kFlagFaultB | kzd::kFlagMains;
        std::vector<StoredCheck> narrowChecks = {
            {"v50", 48.0, 47.001, 49.999, true},
            {"v12", 13.5, 10.0, 13.0, false},
            {"v5a", 4.5, 4.5, 5.5, true},
            {"vmin5a", -5.5, -5.5, -4.5, true},
            {"mains_ok", nullopt, nullopt, nullopt, true},
            {"fault_b", nullopt, nullopt, nullopt, false},
        };
        QTest::newRow("a limits file's windows, flags left out") << narrow << narrowChecks;
    }

    void judgedChecks() {
        QFETCH(kzd::Limits, limits);
        QFETCH(std::vector<StoredCheck>, expected);
        // The verdict and reason are supplied by hand and stay the same for each row; the pass
        // marks have to come from the result's failed frames.
        const kzd::CheckOutcome outcome{kzd::CheckVerdict::Fail, "+12V 13.250 V outside"};
        const kzd::StoredAttempt attempt = Stored(Context(limits), Run(limits), outcome);
        QCOMPARE(Describe(attempt.Checks), Describe(expected));
    }

    void attemptFields() {
        const kzd::Limits limits;
        const kzd::CheckContext context = Context(limits);
        const kzd::CheckOutcome outcome{kzd::CheckVerdict::Fail, "Fault B set"};
        const kzd::StoredAttempt a = Stored(context, Run(limits), outcome);
        QCOMPARE(a.Id, context.AttemptId);
        QVERIFY(a.Kind == kzd::AttemptKind::Check);
        QVERIFY(a.Time == context.Time);
        QCOMPARE(a.Serial, "KZD-0042");
        QCOMPARE(a.Station, "bench-2");
        QCOMPARE(a.Operator, "ann");
        QCOMPARE(a.ProgramVersion, "1.2.3");
        QCOMPARE(a.Port, "/dev/ttyUSB0");
        QCOMPARE(a.PortById, "/dev/serial/by-id/usb-x");
        QCOMPARE(a.Variant, "kzd-b");
        QCOMPARE(a.LimitsVersion, "3");
        QCOMPARE(a.LimitsSha256, std::string(64, 'a'));
        QVERIFY(a.Verdict == kzd::CheckVerdict::Fail);
        QCOMPARE(a.Reason, "Fault B set");
        QCOMPARE(a.Frames, 2);
        QVERIFY(!a.Watch.has_value());
    }

    // A board that never answered was not judged: no checks, whatever the limits judge.
    void noFramesNoChecks() {
        const kzd::Limits limits;
        // Run still fills in readings, judged marks and failed frames when given 0 frames, so the
        // empty list below isn't just the product of an empty result.
        const kzd::StoredAttempt a =
            Stored(Context(limits), Run(limits, 0), {kzd::CheckVerdict::NoAnswer, "no answer"});
        QCOMPARE(a.Frames, 0);
        QVERIFY(a.Checks.empty());
        QVERIFY(a.Verdict == kzd::CheckVerdict::NoAnswer);
    }

    // The reading the database keeps for a check is the one its reason names: of a supply
    // the worst (here the lowest, out of the window), of a clip count the highest, also
    // when the counter wrapped to a low last count.
    void storedReadingIsTheReasons() {
        kzd::Limits limits;
        limits.ClipsBMax = 100;
        kzd::CheckCollector collector(limits, true);
        // Millivolts, all below the 42 V edge. The lowest, 38.985 V, comes in the second frame and
        // the last is 39.016 V, so storing the last reading would fail the test.
        const int v50[] = {39016, 38985, 39016, 39016};
        const int clips[] = {254, 255, 0, 1};
        for (std::size_t frame = 0; frame < 4; ++frame) {
            kzd::BoardStatus status;
            status.RawRef = 512;
            status.V50 = kzd::ToVolts(v50[frame]);
            // The other supplies sit inside their windows, so that the exact reason expected below
            // names +50V and Clips B alone.
            status.V12 = 12.0;
            status.V5A = 5.0;
            status.VMin5A = -5.0;
            status.V5D = 5.0;
            status.Flags = kzd::kFlagTpaInReset;
            status.ClipsB = static_cast<std::uint8_t>(clips[frame]);
            collector.Add(status);
        }
        const kzd::CheckContext context = Context(limits);
        const kzd::CheckOutcome outcome{kzd::CheckVerdict::Fail,
                                        kzd::FailureReason(collector.Result(), context)};
        QCOMPARE(outcome.Reason, "+50V 38.985 V outside 42.000..55.000 V; Clips B 255 above 100");
        const kzd::StoredAttempt a = Stored(context, collector.Result(), outcome);
        // Looking up an absent key yields 0.0, so a check that was dropped or stored without a
        // reading fails the comparisons below.
        QMap<QString, double> readings;
        for (const StoredCheck& check : a.Checks) {
            if (check.Reading) {
                readings[QString::fromStdString(check.Key)] = *check.Reading;
            }
        }
        QCOMPARE(readings.value("v50"), 38.985);
        QCOMPARE(readings.value("clips_b"), 255.0);
        // The JSON names both readings of each check; the record's columns are the last.
        const kzd::AttemptRecord record =
            kzd::MakeAttemptRecord(context, collector.Result(), outcome);
        const QJsonObject checks =
            QJsonDocument::fromJson(QByteArray::fromStdString(kzd::CheckJson(record)))
                .object()["indicators"]
                .toObject();
        QCOMPARE(checks["v50"]["worst"].toDouble(), 38.985);
        QCOMPARE(checks["v50"]["last"].toDouble(), 39.016);
        QCOMPARE(checks["v50"]["window_min"].toDouble(), 42.0);
        QCOMPARE(checks["clips_b"]["worst"].toInteger(), 255);
        QCOMPARE(checks["clips_b"]["last"].toInteger(), 1);
        QCOMPARE(checks["clips_b"]["window_max"].toInteger(), 100);
        // isNull() is false for a key that is absent, so the open lower edge has to be written as
        // an explicit null.
        QVERIFY(checks["clips_b"]["window_min"].isNull());
        QVERIFY(!checks["fault_b"].toObject().contains("worst")); // a flag has no reading
        // Splitting at each comma works only while no field holds one, so the texts in Context and
        // the reason must stay free of commas. Columns are then found by name, not by position.
        const QStringList header = QString::fromStdString(kzd::RecordHeader()).trimmed().split(',');
        const QStringList line =
            QString::fromStdString(kzd::RecordLine(record)).trimmed().split(',');
        QCOMPARE(line.size(), header.size());
        QCOMPARE(line[header.indexOf("v50")], "39.016");
        QCOMPARE(line[header.indexOf("v50_min")], "38.985");
        QCOMPARE(line[header.indexOf("clips_b")], "1");
    }

    void watchFields() {
        const kzd::Limits limits;
        const kzd::CheckContext context = Context(limits);
        const kzd::WatchRecord record{"duration", "burn.csv", std::string(64, 'b')};
        const kzd::StoredAttempt a = StoredOfWatch(
            context, Run(limits), {kzd::CheckVerdict::Fail, "Fault B set in 1 frame"}, record);
        QVERIFY(a.Kind == kzd::AttemptKind::Watch);
        QVERIFY(a.Watch.has_value());
        QVERIFY(a.Watch->Start == context.Started);
        QVERIFY(a.Watch->End == context.Time);
        QCOMPARE(a.Watch->EndedBy, "duration");
        QCOMPARE(a.Watch->LogName, "burn.csv");
        QCOMPARE(a.Watch->LogSha256, std::string(64, 'b'));
        // The summary is put together from the frame count, the verdict and the reason passed in
        // above.
        QCOMPARE(a.Watch->Summary, "2 frames, FAIL: Fault B set in 1 frame");
        QCOMPARE(Describe(a.Checks), Describe(PanelChecks()));
    }
};

// Creates no application object, which suits these plain conversions; a test needing an event loop
// would require another main macro.
QTEST_APPLESS_MAIN(TestStoredAttempt)
#include "test_stored_attempt.moc"

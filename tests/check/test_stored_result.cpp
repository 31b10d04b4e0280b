// What a check and a watch give the line's database: one stored check per judged check,
// its reading and window in the units the database keeps.

#include "check/stored_result.h"
#include "limits/limits.h"
#include "results/attempt.h"

#include <QTest>
#include <optional>
#include <string>
#include <vector>

// Feeds made-up runs through StoredCheckAttempt and StoredWatchAttempt and compares the attempts
// they return with the expected fields and checks. Run builds the result and Context its
// surroundings, both from the same Limits, because the limits decide which checks exist while the
// run's failed frames decide which of them pass. PanelChecks is the expectation shared by the
// tests that use default limits, and Describe turns checks into text so that a mismatch can be
// read. The metatypes let limits and check lists travel through the data table.
Q_DECLARE_METATYPE(kzd::Limits)
Q_DECLARE_METATYPE(kzd::CheckResult)
Q_DECLARE_METATYPE(std::vector<kzd::StoredCheck>)

namespace {

using kzd::StoredCheck;
using std::nullopt;

// A run of two frames by the limits: every check they judge made, the supplies read as
// given, fault_b and v12 failing in one frame.
kzd::CheckResult Run(const kzd::Limits& limits, int frames = 2) {
    kzd::CheckResult result;
    result.Frames = frames;
    // One value per supply, in index order; kSupplyReportCount must not exceed these five, or the
    // loop reads past the array.
    const double last[] = {48.5, 13.25, 5.0, -5.0, 4.875};
    for (std::size_t i = 0; i < kzd::kSupplyReportCount; ++i) {
        // The values 0.5 V to either side would show a mix-up: v50 must be stored as 48.5, not as
        // 48.0 or 49.0.
        result.Supplies[i] = {last[i], last[i] - 0.5, last[i] + 0.5};
    }
    result.ClipsB = 1;
    // Higher than the count of 1 above, so the test can tell which of the two is stored: clips_b
    // is expected to read 4.
    result.ClipsBHighest = 4;
    result.ClipsMTHighest = 7;
    for (std::size_t i = 0; i < kzd::kCheckCount; ++i) {
        result.Judged[i] = limits.Judges(i);
    }
    // One bad frame of two is enough for a stored check to fail. A supply's index is used
    // directly, while a flag's bit goes through FlagIndicator to find its place.
    result.FailedFrames[kzd::kSupplyV12] = 1;
    result.FailedFrames[kzd::FlagIndicator(kzd::kFlagFaultB)] = 1;
    return result;
}

// The panel's four supplies and its flags, as every check judges them.
std::vector<StoredCheck> PanelChecks() {
    // The order counts, since the lists are compared line by line. Flags have neither reading nor
    // window, so their optionals stay empty.
    return {
        {"v50", 48.5, 42.0, 55.0, true},
        {"v12", 13.25, 10.0, 13.0, false},
        {"v5a", 5.0, 4.5, 5.5, true},
        {"vmin5a", -5.0, -5.5, -4.5, true},
        {"mains_ok", nullopt, nullopt, nullopt, true},
        {"supplies_ok", nullopt, nullopt, nullopt, true},
        {"fault_b", nullopt, nullopt, nullopt, false},
        {"fault_mt", nullopt, nullopt, nullopt, true},
        {"otw_b", nullopt, nullopt, nullopt, true},
        {"otw_mt", nullopt, nullopt, nullopt, true},
        {"tpa_in_reset", nullopt, nullopt, nullopt, true},
    };
}

QString Describe(const StoredCheck& c) {
    // A missing value prints as "-", which keeps it apart from a real 0. Twelve digits show 47.001
    // in full but hide binary rounding in the last places.
    const auto number = [](const std::optional<double>& v) {
        return v ? QString::number(*v, 'g', 12) : QStringLiteral("-");
    };
    // A clip check comes out as "clips_b 4 [-..3] pass". All five values go into one arg call, so
    // a percent sign inside a key is not taken for a placeholder.
    return QStringLiteral("%1 %2 [%3..%4] %5")
        .arg(QString::fromStdString(c.Key), number(c.Reading), number(c.WindowMin),
             number(c.WindowMax), c.Passed ? "pass" : "fail");
}

// As a string list, QCOMPARE can name the first check that differs and print both sides.
QStringList Describe(const std::vector<StoredCheck>& checks) {
    QStringList lines;
    for (const StoredCheck& c : checks) {
        lines << Describe(c);
    }
    return lines;
}

kzd::CheckContext Context(const kzd::Limits& limits) {
    kzd::CheckContext context;
    context.AttemptId = "01J9Z8Q4W6X2Y3Z4A5B6C7D8E9";
    context.Port = "/dev/ttyUSB0";
    context.PortById = "/dev/serial/by-id/usb-x";
    context.Serial = "KZD-0042";
    context.Judged = limits;
    // File name, variant, version and a hash of 64 characters; attemptFields expects the last
    // three back in the attempt.
    context.FromFile = {"limits.toml", "kzd-b", "3", std::string(64, 'a')};
    context.Station = "bench-2";
    context.Operator = "ann";
    context.Version = "1.2.3";
    context.Started = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    // Ninety seconds after Started, so that swapping the two shows: an attempt is dated by Time,
    // and a watch runs from Started to Time.
    context.Time = context.Started + std::chrono::seconds(90);
    return context;
}

} // namespace

class TestStoredResult : public QObject {
    Q_OBJECT

private slots:
    void judgedChecks_data() {
        QTest::addColumn<kzd::Limits>("limits");
        QTest::addColumn<std::vector<StoredCheck>>("expected");

        // By default the four supplies and seven flags are judged. Run also fills in v5d and the
        // clip counts, and these must leave no check.
        QTest::newRow("the panel's limits") << kzd::Limits{} << PanelChecks();

        kzd::Limits added;
        added.V5DWindow = kzd::ToleranceWindow{4750, 5250};
        added.ClipsBMax = 3;
        added.ClipsMTMax = 10;
        std::vector<StoredCheck> withAdded = PanelChecks();
        // The clip counts judged by their highest count; v5d by its own window. Their
        // frame counts were not failed in Run, so they pass here whatever the count.
        withAdded.push_back({"v5d", 4.875, 4.75, 5.25, true});
        // A clip limit has a top but no bottom, hence the empty WindowMin. Comparing the reading
        // with the window again would fail this check, as 4 is above 3.
        withAdded.push_back({"clips_b", 4.0, nullopt, 3.0, true});
        withAdded.push_back({"clips_mt", 7.0, nullopt, 10.0, true});
        QTest::newRow("v5d and clip limits") << added << withAdded;

        kzd::Limits narrow;
        // Limits keep whole millivolts and stored checks keep volts: 47001 becomes 47.001, which
        // also shows that no digit is rounded away.
        narrow.Windows[kzd::kSupplyV50] = {47001, 49999};
        // The five flags left out must be absent from the list, not stored as passed.
        narrow.JudgedFlags = kzd::kFlagFaultB | kzd::kFlagMains;
        std::vector<StoredCheck> narrowChecks = {
            {"v50", 48.5, 47.001, 49.999, true},
            {"v12", 13.25, 10.0, 13.0, false},
            {"v5a", 5.0, 4.5, 5.5, true},
            {"vmin5a", -5.0, -5.5, -4.5, true},
            {"mains_ok", nullopt, nullopt, nullopt, true},
            {"fault_b", nullopt, nullopt, nullopt, false},
        };
        QTest::newRow("a limits file's windows, flags left out") << narrow << narrowChecks;
    }

    void judgedChecks() {
        QFETCH(kzd::Limits, limits);
        QFETCH(std::vector<StoredCheck>, expected);
        // The same outcome serves every row, as only the checks are compared here.
        const kzd::CheckOutcome outcome{kzd::CheckVerdict::Fail, "+12V 13.250 V outside"};
        const kzd::StoredAttempt attempt =
            kzd::StoredCheckAttempt(Context(limits), Run(limits), outcome);
        QCOMPARE(Describe(attempt.Checks), Describe(expected));
    }

    void attemptFields() {
        const kzd::Limits limits;
        const kzd::CheckContext context = Context(limits);
        const kzd::CheckOutcome outcome{kzd::CheckVerdict::Fail, "Fault B set"};
        const kzd::StoredAttempt a = kzd::StoredCheckAttempt(context, Run(limits), outcome);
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
        // Even with 0 frames Run fills in readings, judged checks and two failures, so the empty
        // list can only follow from the frame count.
        const kzd::Limits limits;
        const kzd::StoredAttempt a = kzd::StoredCheckAttempt(
            Context(limits), Run(limits, 0), {kzd::CheckVerdict::NoAnswer, "no answer"});
        QCOMPARE(a.Frames, 0);
        QVERIFY(a.Checks.empty());
        QVERIFY(a.Verdict == kzd::CheckVerdict::NoAnswer);
    }

    void watchFields() {
        const kzd::Limits limits;
        const kzd::CheckContext context = Context(limits);
        const kzd::WatchRecord record{"duration", "burn.csv", std::string(64, 'b')};
        // The summary expected below is put together from the frame count, the verdict's word and
        // the reason.
        const kzd::StoredAttempt a = kzd::StoredWatchAttempt(
            context, Run(limits), {kzd::CheckVerdict::Fail, "Fault B set in 1 frame"}, record);
        QVERIFY(a.Kind == kzd::AttemptKind::Watch);
        QVERIFY(a.Watch.has_value());
        QVERIFY(a.Watch->Start == context.Started);
        QVERIFY(a.Watch->End == context.Time);
        QCOMPARE(a.Watch->EndedBy, "duration");
        QCOMPARE(a.Watch->LogName, "burn.csv");
        QCOMPARE(a.Watch->LogSha256, std::string(64, 'b'));
        QCOMPARE(a.Watch->Summary, "2 frames, FAIL: Fault B set in 1 frame");
        QCOMPARE(Describe(a.Checks), Describe(PanelChecks()));
    }
};

QTEST_APPLESS_MAIN(TestStoredResult)
#include "test_stored_result.moc"

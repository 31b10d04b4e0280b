/*
 * Reduces the frames gathered for an attempt to one row per check, then bundles the rows with who
 * ran it, the outcome and any watch data. MakeAttemptRecord calls RowOfCheck for each check
 * number, judging by the limits held in the context, and RowOfCheck leaves the choice of a
 * supply's worst reading to WorstReading.
 */
#include "attempt.h"

#include <algorithm>
#include <utility>

namespace kzd {

bool CheckResult::Passed() const {
    // With no frames every failure count may still be zero, so the frame count must be tested too.
    return Frames > 0 && std::all_of(FailedFrames.begin(), FailedFrames.end(),
                                     [](int failed) { return failed == 0; });
}

double WorstReading(const Spread& readings, const ToleranceWindow& window) {
    // How far inside the window a reading is (below zero: outside), with the bounds in
    // volts as every reading is, so that the sign agrees with ContainsVolts.
    const double low = ToVolts(window.LowMv);
    const double high = ToVolts(window.HighMv);
    // For a window of 4.75 to 5.25 V, a minimum of 4.70 has margin -0.05 and a maximum of 5.10 has
    // 0.15, so 4.70 is the worst. A tie goes to the maximum.
    const auto margin = [&](double volts) { return std::min(volts - low, high - volts); };
    return margin(readings.Max) <= margin(readings.Min) ? readings.Max : readings.Min;
}

std::optional<double> CheckRow::WindowMin() const {
    return Window ? std::optional<double>(ToVolts(Window->LowMv)) : std::nullopt;
}

std::optional<double> CheckRow::WindowMax() const {
    if (Window) {
        return ToVolts(Window->HighMv);
    }
    return MostCounts ? std::optional<double>(*MostCounts) : std::nullopt;
}

CheckRow RowOfCheck(std::size_t check, const CheckResult& result, const Limits& limits) {
    CheckRow row;
    row.Check = check;
    const bool measured = result.Frames > 0;
    // Otherwise the row keeps NotJudged and zero failed frames.
    if (measured && result.Judged[check]) {
        row.FailedFrames = result.FailedFrames[check];
        row.Outcome = row.FailedFrames == 0 ? Judgement::Pass : Judgement::Fail;
    }
    const CheckSubject subject = SubjectOfCheck(check);
    switch (subject.Reads) {
    case CheckReads::Supply: {
        // The window is filled in even when no frame came, so the row can still show its bounds;
        // the readings then stay empty rather than reading 0.
        row.Window = limits.Window(subject.Of);
        const Spread& readings = result.Supplies[static_cast<std::size_t>(subject.Of)];
        if (measured) {
            row.Last = readings.Last;
            // Without a window there is nothing to measure against, so only the last reading is
            // given.
            if (row.Window) {
                row.Worst = WorstReading(readings, *row.Window);
            }
        }
        break;
    }
    case CheckReads::ClipCount:
        row.MostCounts = subject.Bass ? limits.ClipsBMax : limits.ClipsMTMax;
        if (measured) {
            row.Last = subject.Bass ? result.ClipsB : result.ClipsMT;
            row.Worst = subject.Bass ? result.ClipsBHighest : result.ClipsMTHighest;
        }
        break;
    case CheckReads::Flag:
        break;
    }
    return row;
}

AttemptRecord MakeAttemptRecord(const CheckContext& who, const CheckResult& frames,
                                const CheckOutcome& outcome, std::optional<WatchRecord> watch) {
    AttemptRecord attempt{who, frames, outcome, std::move(watch), {}};
    for (std::size_t check = 0; check < kCheckCount; ++check) {
        attempt.Checks[check] = RowOfCheck(check, frames, who.Judged);
    }
    return attempt;
}

} // namespace kzd

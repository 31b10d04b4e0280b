/*
 * Puts a check's figures into short phrases; CheckFailure builds on Label and WindowText and picks
 * its wording by what the check reads.
 */
#include "check_wording.h"

#include "link/indicators.h"
#include "results/cell_forms.h"
#include "results/plural.h"

namespace kzd {

std::string FramesOf(int frames, int of) {
    return std::to_string(frames) + " of " +
           Plural(static_cast<std::size_t>(of), "frame", "frames");
}

std::string Label(std::size_t check) {
    return std::string(NameOfCheck(check).Label);
}

std::string WindowText(const ToleranceWindow& window, const char* between) {
    return VoltsText(ToVolts(window.LowMv)) + between + VoltsText(ToVolts(window.HighMv)) + " V";
}

std::string CheckFailure(const CheckRow& row, const CheckContext& context) {
    const std::size_t i = row.Check;
    switch (SubjectOfCheck(i).Reads) {
    case CheckReads::Supply:
        return Label(i) + " " + VoltsText(row.Worst.value_or(0.0)) + " V outside " +
               (row.Window ? WindowText(*row.Window, "..") : std::string("no window"));
    case CheckReads::ClipCount:
        return Label(i) + " " + std::to_string(static_cast<int>(row.Worst.value_or(0.0))) +
               " above " + std::to_string(row.MostCounts.value_or(0));
    // A flag has no reading to quote, so it leaves the switch for the wording by indicator below.
    case CheckReads::Flag:
        break;
    }
    // Comes before the indicator's own failure text because the wrong state depends on the
    // request: with HoldReset sent a failure reads "clear", without it "set".
    if (kIndicators[i].AnswersResetRequest) {
        return Label(i) + (context.Sent.HoldReset ? " clear" : " set");
    }
    if (!kIndicators[i].Failure.empty()) {
        return std::string(kIndicators[i].Failure);
    }
    return Label(i) + " set";
}

} // namespace kzd

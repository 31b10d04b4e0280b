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

std::optional<Supply> SupplyOf(std::size_t check) {
    if (check == kCheckV5D) {
        return Supply::V5D;
    }
    if (check < kIndicatorCount && !kIndicators[check].IsFlag()) {
        return static_cast<Supply>(kIndicators[check].Supply);
    }
    return std::nullopt;
}

std::string WindowText(const ToleranceWindow& window, const char* between) {
    return VoltsText(window.LowMv / 1000.0) + between + VoltsText(window.HighMv / 1000.0) + " V";
}

std::string CheckFailure(std::size_t i, const CheckResult& result, const CheckContext& context) {
    if (const std::optional<Supply> supply = SupplyOf(i)) {
        const ToleranceWindow window = *context.Judged.Window(*supply);
        const Spread& s = result.Supplies[static_cast<std::size_t>(*supply)];
        const double worst = s.Max * 1000.0 > window.HighMv ? s.Max : s.Min;
        return Label(i) + " " + VoltsText(worst) + " V outside " + WindowText(window, "..");
    }
    if (i == kCheckClipsB || i == kCheckClipsMT) {
        const bool bass = i == kCheckClipsB;
        return Label(i) + " " +
               std::to_string(bass ? result.ClipsBHighest : result.ClipsMTHighest) + " above " +
               std::to_string(*(bass ? context.Judged.ClipsBMax : context.Judged.ClipsMTMax));
    }
    if (kIndicators[i].AnswersResetRequest) {
        return Label(i) + (context.Sent.HoldReset ? " clear" : " set");
    }
    if (!kIndicators[i].Failure.empty()) {
        return std::string(kIndicators[i].Failure);
    }
    return Label(i) + " set";
}

} // namespace kzd

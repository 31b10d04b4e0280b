/*
 * Judges a decoded frame and turns it into the panel's texts and colours. MakeStatusView takes its
 * verdicts from JudgeIndicators and only maps them to colours, so the pass rule lives in one
 * place.
 */
#include "status_view.h"

#include "number_format.h"
#include "protocol.h"

namespace kzd {

IndicatorVerdicts JudgeIndicators(const BoardStatus& status, bool resetRequested,
                                  const SupplyWindows& windows) {
    IndicatorVerdicts verdicts{};
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        const IndicatorRow& row = kIndicators[i];
        // Supply is read only for rows that are no flag, and FlagMask only for those that are.
        if (!row.IsFlag()) {
            verdicts[i] = windows[row.Supply].ContainsVolts(status.Volts(row.Supply));
            continue;
        }
        const bool set = (status.Flags & row.FlagMask) != 0;
        // Comparing the two bools fails both mismatches: a reset asked for but not shown, and one
        // shown but not asked for.
        verdicts[i] = row.AnswersResetRequest ? set == resetRequested : !set;
    }
    return verdicts;
}

StatusView MakeStatusView(const BoardStatus& status) {
    StatusView view;
    view.AdcRef = FormatInt3(status.RawRef);
    view.V50 = FormatFixed4_1(status.V50);
    view.V12 = FormatFixed4_1(status.V12);
    view.V5A = FormatFixed4_1(status.V5A);
    view.VMin5A = FormatFixed4_1(status.VMin5A);
    view.V5D = FormatFixed4_1(status.V5D);
    const IndicatorVerdicts verdicts = JudgeIndicators(status, /*resetRequested=*/false);
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        view.Indicators[i] = VerdictColor(verdicts[i]);
    }
    view.ClipsB = FormatInt3(status.ClipsB);
    view.ClipsMT = FormatInt3(status.ClipsMT);
    return view;
}

} // namespace kzd

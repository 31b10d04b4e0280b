#include "status_view.h"

#include "number_format.h"
#include "panel_state.h"
#include "protocol.h"

namespace kzd {

namespace {
double Millivolts(const PanelState& state, SupplyIndex supply) {
    switch (supply) {
    case kSupplyV50:
        return state.V50;
    case kSupplyV12:
        return state.V12;
    case kSupplyV5A:
        return state.V5A;
    case kSupplyVMin5A:
    case kSupplyCount:
        break;
    }
    return state.VMin5A;
}

std::string Volts(double millivolts) {
    return FormatFixed4_1(millivolts / 1000.0);
}
} // namespace

IndicatorVerdicts JudgeIndicators(const PanelState& state, bool resetRequested,
                                  const SupplyWindows& windows) {
    IndicatorVerdicts verdicts{};
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        const IndicatorRow& row = kIndicators[i];
        if (!row.IsFlag()) {
            verdicts[i] = windows[row.Supply].Contains(Millivolts(state, row.Supply));
            continue;
        }
        const bool set = (state.StatusByte & row.FlagMask) != 0;
        verdicts[i] = row.AnswersResetRequest ? set == resetRequested : !set;
    }
    return verdicts;
}

StatusView MakeStatusView(const PanelState& state, int rawRef) {
    StatusView view;
    view.AdcRef = FormatInt3(rawRef);
    view.V50 = Volts(state.V50);
    view.V12 = Volts(state.V12);
    view.V5A = Volts(state.V5A);
    view.VMin5A = Volts(state.VMin5A);
    view.V5D = FormatFixed4_1(state.V5D);
    const IndicatorVerdicts verdicts = JudgeIndicators(state, /*resetRequested=*/false);
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        view.Indicators[i] = VerdictColor(verdicts[i]);
    }
    view.ClipsB = FormatInt3(state.ClipsB);
    view.ClipsMT = FormatInt3(state.ClipsMT);
    return view;
}

} // namespace kzd

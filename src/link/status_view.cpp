#include "status_view.h"

#include "number_format.h"
#include "panel_state.h"
#include "protocol.h"

namespace kzd {

namespace {
bool FlagClear(std::uint8_t status, std::uint8_t mask) {
    return (status & mask) == 0;
}

std::string Volts(double millivolts) {
    return FormatFixed4_1(millivolts / 1000.0);
}
} // namespace

IndicatorVerdicts JudgeIndicators(const PanelState& state, bool resetRequested) {
    const std::uint8_t status = state.StatusByte;
    return {
        kToleranceWindows[kSupplyV50].Contains(state.V50),
        kToleranceWindows[kSupplyV12].Contains(state.V12),
        kToleranceWindows[kSupplyV5A].Contains(state.V5A),
        kToleranceWindows[kSupplyVMin5A].Contains(state.VMin5A),
        FlagClear(status, kFlagMains),
        FlagClear(status, kFlagSupplies),
        FlagClear(status, kFlagFaultB),
        FlagClear(status, kFlagFaultMT),
        FlagClear(status, kFlagOtwB),
        FlagClear(status, kFlagOtwMT),
        FlagClear(status, kFlagTpaInReset) != resetRequested,
    };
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
    const auto color = [&](Indicator indicator) {
        return VerdictColor(Passes(verdicts, indicator));
    };
    view.Lbl50 = color(Indicator::Lbl50);
    view.Lbl12 = color(Indicator::Lbl12);
    view.Lbl5 = color(Indicator::Lbl5);
    view.Lblmin5 = color(Indicator::Lblmin5);
    view.LblMainsOK = color(Indicator::LblMainsOK);
    view.LblSuppliesOK = color(Indicator::LblSuppliesOK);
    view.LblFault_B = color(Indicator::LblFault_B);
    view.LblFault_MT = color(Indicator::LblFault_MT);
    view.LblOtw_B = color(Indicator::LblOtw_B);
    view.LblOTW_MT = color(Indicator::LblOTW_MT);
    view.LblTpaInReset = color(Indicator::LblTpaInReset);
    view.ClipsB = FormatInt3(state.ClipsB);
    view.ClipsMT = FormatInt3(state.ClipsMT);
    return view;
}

} // namespace kzd

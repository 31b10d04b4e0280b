#include "status_view.h"

#include "number_format.h"
#include "panel_state.h"
#include "protocol.h"

namespace kzd {

namespace {
ColorValue Tolerance(double millivolts, SupplyIndex supply) {
    return kToleranceWindows[supply].Contains(millivolts) ? kColorLime : kColorRed;
}

ColorValue Flag(std::uint8_t status, std::uint8_t mask) {
    return (status & mask) != 0 ? kColorRed : kColorLime;
}

std::string Volts(double millivolts) {
    return FormatFixed4_1(millivolts / 1000.0);
}
} // namespace

StatusView MakeStatusView(const PanelState& state, int rawRef) {
    StatusView view;
    view.AdcRef = FormatInt3(rawRef);
    view.V50 = Volts(state.V50);
    view.V12 = Volts(state.V12);
    view.V5A = Volts(state.V5A);
    view.VMin5A = Volts(state.VMin5A);
    view.V5D = FormatFixed4_1(state.V5D);
    view.Lbl50 = Tolerance(state.V50, kSupplyV50);
    view.Lbl12 = Tolerance(state.V12, kSupplyV12);
    view.Lbl5 = Tolerance(state.V5A, kSupplyV5A);
    view.Lblmin5 = Tolerance(state.VMin5A, kSupplyVMin5A);
    const std::uint8_t status = state.StatusByte;
    view.LblMainsOK = Flag(status, kFlagMains);
    view.LblSuppliesOK = Flag(status, kFlagSupplies);
    view.LblFault_B = Flag(status, kFlagFaultB);
    view.LblFault_MT = Flag(status, kFlagFaultMT);
    view.LblOtw_B = Flag(status, kFlagOtwB);
    view.LblOTW_MT = Flag(status, kFlagOtwMT);
    view.LblTpaInReset = Flag(status, kFlagTpaInReset);
    view.ClipsB = FormatInt3(state.ClipsB);
    view.ClipsMT = FormatInt3(state.ClipsMT);
    return view;
}

} // namespace kzd

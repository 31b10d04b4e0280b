#include "status_view.h"

#include "number_format.h"
#include "panel_state.h"

namespace kzd {

namespace {
struct Window {
    double Low;
    double High;
};
constexpr Window kWindow50{42000, 55000};
constexpr Window kWindow12{10000, 13000};
constexpr Window kWindow5A{4500, 5500};
constexpr Window kWindowMin5A{-5500, -4500};

ColorValue Tolerance(double millivolts, Window window) {
    return millivolts >= window.Low && millivolts <= window.High ? kColorLime : kColorRed;
}

ColorValue Flag(std::uint8_t status, int bit) {
    return (status >> bit & 1U) != 0 ? kColorRed : kColorLime;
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
    view.Lbl50 = Tolerance(state.V50, kWindow50);
    view.Lbl12 = Tolerance(state.V12, kWindow12);
    view.Lbl5 = Tolerance(state.V5A, kWindow5A);
    view.Lblmin5 = Tolerance(state.VMin5A, kWindowMin5A);
    const std::uint8_t status = state.StatusByte;
    view.LblMainsOK = Flag(status, 0);
    view.LblSuppliesOK = Flag(status, 1);
    view.LblFault_B = Flag(status, 2);
    view.LblFault_MT = Flag(status, 3);
    view.LblOtw_B = Flag(status, 4);
    view.LblOTW_MT = Flag(status, 5);
    view.LblTpaInReset = Flag(status, 7); // bit 6 is shown nowhere
    view.ClipsB = FormatInt3(state.ClipsB);
    view.ClipsMT = FormatInt3(state.ClipsMT);
    return view;
}

} // namespace kzd

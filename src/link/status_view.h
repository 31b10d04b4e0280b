#pragma once

#include <cstdint>
#include <string>

namespace kzd {

struct PanelState;

// Colours as the panel's colour values: red in the low byte, green in the next.
using ColorValue = std::uint32_t;
inline constexpr ColorValue kColorBlack = 0;
inline constexpr ColorValue kColorRed = 255;
inline constexpr ColorValue kColorLime = 65280;
inline constexpr ColorValue kColorWindow = 8421440; // red 64, green 128, blue 128

// Every text and colour of the status display for one decoded frame.
struct StatusView {
    std::string AdcRef;
    std::string V50, V12, V5A, VMin5A, V5D;
    ColorValue Lbl50 = kColorBlack, Lbl12 = kColorBlack, Lbl5 = kColorBlack, Lblmin5 = kColorBlack;
    ColorValue LblMainsOK = kColorBlack, LblSuppliesOK = kColorBlack, LblFault_B = kColorBlack,
               LblFault_MT = kColorBlack, LblOtw_B = kColorBlack, LblOTW_MT = kColorBlack,
               LblTpaInReset = kColorBlack;
    std::string ClipsB, ClipsMT;

    friend bool operator==(const StatusView&, const StatusView&) = default;
};

// Lime inside the supply's tolerance window (bounds included), red outside; lime for a
// clear flag bit, red for a set one (windows and flags in protocol.h).
StatusView MakeStatusView(const PanelState& state, int rawRef);

} // namespace kzd

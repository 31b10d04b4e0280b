#pragma once

#include <array>
#include <cstddef>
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

// The status display's indicators, in the display's order: four supplies, then the flags.
enum class Indicator : std::size_t {
    Lbl50,
    Lbl12,
    Lbl5,
    Lblmin5,
    LblMainsOK,
    LblSuppliesOK,
    LblFault_B,
    LblFault_MT,
    LblOtw_B,
    LblOTW_MT,
    LblTpaInReset,
};
inline constexpr std::size_t kIndicatorCount = 11;
static_assert(static_cast<std::size_t>(Indicator::LblTpaInReset) + 1 == kIndicatorCount);

// One verdict per indicator, indexed by Indicator: true passes.
using IndicatorVerdicts = std::array<bool, kIndicatorCount>;

inline bool Passes(const IndicatorVerdicts& verdicts, Indicator indicator) {
    return verdicts[static_cast<std::size_t>(indicator)];
}

// The one pass/fail rule of a decoded frame. A supply passes inside its tolerance window
// (bounds included); a flag passes while its bit is clear, except the in-reset flag,
// which passes when it shows what was asked: set while the reset request is held, clear
// otherwise (windows and flags in protocol.h).
IndicatorVerdicts JudgeIndicators(const PanelState& state, bool resetRequested);

// An indicator's colour for its verdict: lime passes, red fails.
constexpr ColorValue VerdictColor(bool passes) {
    return passes ? kColorLime : kColorRed;
}

// The display's texts, and its colours from JudgeIndicators. The panel judges a running
// board: its in-reset indicator is red whenever the chips are held in reset.
StatusView MakeStatusView(const PanelState& state, int rawRef);

} // namespace kzd

#pragma once

#include "indicators.h"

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

// One colour per indicator, indexed as kIndicators.
using IndicatorColors = std::array<ColorValue, kIndicatorCount>;

// Every text and colour of the status display for one decoded frame.
struct StatusView {
    std::string AdcRef;
    std::string V50, V12, V5A, VMin5A, V5D;
    IndicatorColors Indicators{};
    std::string ClipsB, ClipsMT;

    friend bool operator==(const StatusView&, const StatusView&) = default;
};

// One verdict per indicator, indexed as kIndicators: true passes.
using IndicatorVerdicts = std::array<bool, kIndicatorCount>;

// The one pass/fail rule of a decoded frame. A supply passes inside its tolerance window
// (bounds included); a flag passes while its bit is clear, except a flag that answers the
// reset request, which passes when it shows what was asked: set while the reset request
// is held, clear otherwise (windows and flags in protocol.h, which judges what in
// indicators.h).
IndicatorVerdicts JudgeIndicators(const PanelState& state, bool resetRequested);

// An indicator's colour for its verdict: lime passes, red fails.
constexpr ColorValue VerdictColor(bool passes) {
    return passes ? kColorLime : kColorRed;
}

// The display's texts, and its colours from JudgeIndicators. The panel judges a running
// board: its in-reset indicator is red whenever the chips are held in reset.
StatusView MakeStatusView(const PanelState& state, int rawRef);

} // namespace kzd

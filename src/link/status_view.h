#pragma once

#include "board_status.h"
#include "indicators.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kzd {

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
// indicators.h). The panel judges by the windows of protocol.h; a check may be given
// others.
IndicatorVerdicts JudgeIndicators(const BoardStatus& status, bool resetRequested,
                                  const SupplyWindows& windows = kToleranceWindows);

// An indicator's colour for its verdict: lime passes, red fails.
constexpr ColorValue VerdictColor(bool passes) {
    return passes ? kColorLime : kColorRed;
}

// The display's texts, and its colours from JudgeIndicators. The panel judges a running
// board: its in-reset indicator is red whenever the chips are held in reset.
StatusView MakeStatusView(const BoardStatus& status);

// Every indicator black, as before the first frame: nothing is known of the board.
inline constexpr IndicatorColors kUnknownIndicators = [] {
    IndicatorColors colors{};
    colors.fill(kColorBlack);
    return colors;
}();

// The indicators of a board that stops answering. The texts keep the last frame, but
// colours that keep passing readings which no longer arrive would pass a dead board by
// eye: after kSilentPolls polls in a row without a decoded status frame the indicators
// turn black, and the next decoded frame colours them again. A port that does not open
// is no board at all: the indicators turn black at once.
class SilentBoardWatch {
public:
    // One second of polls.
    static constexpr int kSilentPolls = std::chrono::seconds(1) / kPollPeriod;

    // Polling starts (again): a board that never answers turns black as one that stops.
    void Start() { silentPolls_ = 0; }
    // After each poll, whether it decoded a status frame. True on the poll at which the
    // indicators are to turn black.
    bool TurnsUnknown(bool decodedFrame) {
        if (decodedFrame) {
            silentPolls_ = 0;
            return false;
        }
        if (silentPolls_ == kSilentPolls) {
            return false; // black already
        }
        return ++silentPolls_ == kSilentPolls;
    }
    // The port did not open, so no board answers, now or later. True when the indicators
    // are to turn black now (false: black already).
    bool TurnsUnknownOnFailedOpen() {
        const bool black = silentPolls_ == kSilentPolls;
        silentPolls_ = kSilentPolls;
        return !black;
    }

private:
    int silentPolls_ = 0;
};

} // namespace kzd

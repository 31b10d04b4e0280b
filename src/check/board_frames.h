#pragma once

// Which decoded status frames can be a board's. The status frame has no marker and no
// checksum: any 13 bytes decode, so a line that carries something else (the wrong speed,
// the wrong wiring, a device that is not the board) gives readings all the same. A
// frame whose readings no board can give is no evidence about the board, and judging it
// would fail a board for faults it does not have.

#include "framing_link.h"
#include "limits/limits.h"

#include <chrono>
#include <optional>

namespace kzd {

struct BoardStatus;

// The reference reading is the board's controller measuring a fixed reference against
// its own supply, the +5 V digital supply (volts = kV5DVoltsTimesCounts / reading). A
// controller that sends frames runs on more than this many volts (none runs on less
// than about 1.8 V), so a board's reading is at most kHighestBoardRawRef. Readings at or
// below kV5DMinRawRef stand for no measurement, which a board may send.
inline constexpr double kLowestRunningV5D = 1.0;
inline constexpr int kHighestBoardRawRef =
    static_cast<int>(kV5DVoltsTimesCounts / kLowestRunningV5D);

// Whether a frame with this reference reading can be a board's. Its other fields can all
// be: every flag byte and clip count, and every supply reading (a board whose supply is
// far out of its window is a failing board, not noise).
bool BoardCanSend(int rawRef);

// A frame that no board sends: one that fails by the limits with readings no board can
// give. A frame that passes is never called so, so this can only keep a failure from
// being blamed on the board, never make anything pass.
bool FromNoBoard(const Limits& limits, bool resetRequested, const BoardStatus& decoded);

// Which frames a watch takes as the board's. A frame from no board is unreadable bytes,
// and so is every frame within `distrust` of the latest one: on a line that carries
// such bytes, a frame that happens to decode to a board's readings is no more the
// board's than the others.
class BoardFrameGate {
public:
    using Clock = std::chrono::steady_clock;

    explicit BoardFrameGate(Clock::duration distrust) : distrust_(distrust) {}

    // Whether the decoded frame at `now` is the board's; `fromNoBoard` as FromNoBoard
    // says.
    bool Take(bool fromNoBoard, Clock::time_point now);
    // The bytes of frames not taken since the latest frame taken, added to `unframed`
    // (the bytes that made no frame at all).
    LineTraffic Unread(const LineTraffic& unframed) const;
    // The line was opened again: what came before says nothing about it.
    void Restart() {
        notTaken_ = {};
        latestFromNoBoard_.reset();
    }

private:
    Clock::duration distrust_;
    LineTraffic notTaken_;
    std::optional<Clock::time_point> latestFromNoBoard_;
};

} // namespace kzd

#pragma once

#include "burn_in_model.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kzd {

// Frames this far apart or more, with no event between them, leave a gap: the watch polls
// every 100 ms, and a board goes silent in its log only after a second.
inline constexpr std::int64_t kGapLimitMs = 500;

// Frames in a row in which one check failed, with nothing between them.
struct FailingRun {
    std::int64_t FirstMs = 0;
    std::int64_t LastMs = 0;
    std::size_t Frames = 0;
};

struct CheckFigures {
    std::size_t FailedFrames = 0;
    std::vector<FailingRun> Runs;
};

// A stretch without frames: "silent" and "unreadable" (the board's silence, from its last
// frame on), "away" (unplugged until reconnected), "gap" (frames far apart, no event).
struct QuietSpan {
    std::string Kind;
    std::int64_t StartMs = 0;
    std::int64_t EndMs = 0;
    bool Open = false; // still going when the log ends without an end line
    std::string Reason;

    std::int64_t LengthMs() const { return EndMs - StartMs; }
};

struct SupplyFigures {
    std::size_t Frames = 0;
    std::int32_t MinMv = 0;
    std::int32_t MaxMv = 0;
    double MeanMv = 0.0;
    std::optional<SupplyWindow> Window;
    std::optional<std::size_t> Check; // the check judging it, by BurnInLog::Checks
};

struct BurnInFigures {
    bool Finished = false; // the log has its end line
    std::string Verdict;   // the end line's; "did not finish" without one
    std::string Reason;
    std::string EndedBy;
    std::int64_t StartMs = 0;
    std::int64_t EndMs = 0; // the end line's time, else the last line's
    std::size_t Frames = 0;
    std::vector<CheckFigures> Checks; // by BurnInLog::Checks
    std::vector<QuietSpan> Spans;     // in time order
    std::int64_t SilentMs = 0;        // silent and unreadable together
    std::int64_t AwayMs = 0;
    std::int64_t GapMs = 0;
    std::array<SupplyFigures, kSupplyReportCount> Supplies{};
};

BurnInFigures FigureBurnIn(const BurnInLog& log);

// The frames a supply's chart draws: a break before frame k (k > 0) where the line must
// not join frame k-1 to frame k (an event or a gap between them).
std::vector<bool> ChartBreaks(const BurnInLog& log);

// The frames one supply's chart keeps, in order: every frame where its check failed, the
// frames on both sides of every break, the first and the last; of the others, the lowest
// and the highest reading in each of `columns` equal stretches of the run's time. When more
// than `exactBudget` failing frames would be kept, failing frames are reduced as well (in
// stretches of their own, so they stay told apart), and `reducedFailing` is set.
struct SupplyPoints {
    std::vector<std::size_t> Frames;
    bool ReducedFailing = false;
};
SupplyPoints ChartPoints(const BurnInLog& log, const std::vector<bool>& breaks, std::size_t supply,
                         std::size_t columns, std::size_t exactBudget);

} // namespace kzd

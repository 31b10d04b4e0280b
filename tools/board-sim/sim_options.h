#pragma once

#include "timeline.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kzd {

// A command line that cannot be run; the message says what is wrong with it.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// With --split, the second part of a frame goes out with the next control frame, or
// this long after the first part when no control frame comes. Well over a poll period:
// a poll that comes late on a loaded machine still finds the part waiting for it, so a
// reader sees head and tail, never the tail run together with the next frame's head.
inline constexpr std::chrono::milliseconds kSplitTailDelay{500};

// With --split-at-poll, the first part of a frame goes out this long before the next
// control frame is due (a poll period after the latest), the rest when it comes: the
// poll reads the first part alone, and the rest comes just before the next frame's first
// part, a poll period later.
inline constexpr std::chrono::milliseconds kSplitAtPollLead{5};

struct SimOptions {
    bool Help = false;
    bool Version = false;
    std::string LinkPath;                            // empty: no link
    std::optional<std::chrono::milliseconds> Period; // unset: answer every control frame
    bool Verbose = false;
    std::uint64_t Seed = 1;

    bool SuppliesOut = false;
    std::uint8_t Flags = 0;
    bool Split = false;
    bool SplitAtPoll = false;
    bool RunTogether = false;
    bool Noise = false;
    bool Garbage = false;
    bool Silent = false;
    bool Flood = false;
    std::optional<std::chrono::milliseconds> UnplugAfter;
    std::optional<std::chrono::milliseconds> ReplugAfter;
    // Each time the terminal opens (at the start, after a replug), send nothing this long.
    std::optional<std::chrono::milliseconds> QuietStart;
    // --supply: supplies that read a value of their own from the start.
    std::vector<SupplySetting> Supplies;
    // --timeline: what changes during the run, in time order.
    std::string TimelinePath;
    std::vector<TimelineEvent> Timeline;
};

// The arguments after the program name. Throws UsageError.
SimOptions ParseOptions(std::span<const char* const> args);

// The text of --help.
std::string UsageText();

} // namespace kzd

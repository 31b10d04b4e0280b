#pragma once

// A burn-in log as kzd-report holds it: its start, its checks, its frames and events and
// its end. Read from a file by burn_in_log.h, figured by burn_in_figures.h.

#include "limits/limits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kzd {

// The most checks (verdict columns) one log may carry.
inline constexpr std::size_t kMaxLogChecks = 64;

// A tolerance window in millivolts, both ends inside.
struct SupplyWindow {
    std::int32_t LowMv = 0;
    std::int32_t HighMv = 0;
};

// One check the log judged every frame by: a column whose name ends in "_verdict".
struct LogCheck {
    std::string Key;   // "v50", "fault_b", ...
    std::string Label; // as the panel names it: "+50V", "Fault B"; else the key
    // The supply it judges against its window, when it judges one.
    std::optional<std::size_t> Supply;
};

// One status frame as the log has it.
struct LogFrame {
    std::int64_t TimeMs = 0; // since the epoch, UTC
    std::array<std::int32_t, kSupplyReportCount> SupplyMv{};
    std::uint64_t Failing = 0; // bit i set: Checks[i] failed in this frame
    std::uint8_t Flags = 0;
};

// A line that is neither the start, a frame nor the end: "silent", "unreadable",
// "answering", "unplugged", "reconnected".
struct LogEvent {
    std::int64_t TimeMs = 0;
    std::string Kind;
    std::string Reason;
    std::size_t Line = 0;
    std::size_t FramesBefore = 0; // the frames that came before it
};

// The end line.
struct LogEnd {
    std::int64_t TimeMs = 0;
    std::string Verdict; // "PASS", "FAIL", "NO-ANSWER", ...
    std::string Reason;
    std::string EndedBy;
};

// A burn-in log as kzd-check --watch writes it, CSV or JSON Lines.
struct BurnInLog {
    std::string File;
    bool Json = false;
    // The number of the layout it was written in (results/layouts.h); a newer kzd-check's
    // is 0 in CSV (a header no layout lists), its own number in JSON Lines.
    int Layout = 0;
    // The start line's cells that say who watched which board and what was sent, by
    // CSV column name, in the log's order; empty ones are left out.
    std::vector<std::pair<std::string, std::string>> Start;
    std::int64_t StartMs = 0;
    // The windows the supplies were judged by: the start line's when it carries them,
    // else the panel's own. None where a supply is not judged.
    std::array<std::optional<SupplyWindow>, kSupplyReportCount> Windows{};
    bool WindowsFromLog = false;
    std::vector<LogCheck> Checks;
    std::vector<LogFrame> Frames;
    std::vector<LogEvent> Events;
    std::optional<LogEnd> End; // none: the watch did not finish
    std::int64_t LastMs = 0;   // the last line's time
    // What was read but not used, as "FILE:LINE: text" (a line cut off at the end).
    std::vector<std::string> Warnings;
};

} // namespace kzd

#pragma once

// What the burn-in log's two readers (CSV and JSON Lines) share: the cells of a line as
// text, and the builder that checks them and makes the log of them, whichever format
// they came in. Used by burn_in_log.cpp only.

#include "burn_in_model.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kzd {

// The cells of one line the reader looks at, each as text (empty: none).
struct Cells {
    std::string_view Time, Event, Flags, Verdict, Reason, EndedBy;
    std::array<std::string_view, kSupplyReportCount> Supplies{};
    std::vector<std::string_view> Checks; // by BurnInLog::Checks
};
// The start line's cells that say who watched which board and what was sent, by column.
using StartCells = std::vector<std::pair<std::string, std::string_view>>;
// Each supply's window on the start line: its low and its high end.
using WindowCells = std::array<std::pair<std::string_view, std::string_view>, kSupplyReportCount>;

// Text of the log as a message quotes it: escaped, and cut to a length a person reads.
std::string Quoted(std::string_view text);

// Adds a check the log judges by, named by its key ("v50", "fault_b"). Throws InputError
// at `line` for one check too many, or a name longer than any check's.
void AddCheck(BurnInLog& log, std::string key, std::size_t line);

// Builds the log from its lines.
class LogBuilder {
public:
    explicit LogBuilder(BurnInLog& log) : log_(log) {}

    // One line; `start` and `windows` (null: the line has none) are read on the first.
    // Throws InputError at `line` for a line that breaks the log's rules.
    void Line(std::size_t line, const Cells& cells, const StartCells& start,
              const WindowCells* windows);

    [[noreturn]] void Fail(std::size_t line, const std::string& what) const;
    // A line read but not used, or used as it could be; the first few are kept.
    void Warn(std::size_t line, const std::string& what);

    bool SeenStart() const { return seenStart_; }
    // The checks the log gave a verdict in some frame.
    std::uint64_t Judged() const { return judged_; }

private:
    void TakeWindows(std::size_t line, const WindowCells& windows);
    void Frame(std::size_t line, std::int64_t ms, const Cells& cells);

    BurnInLog& log_;
    std::uint64_t judged_ = 0; // bit i set: Checks[i] had a verdict in some frame
    bool seenStart_ = false;
    std::size_t warnings_ = 0;
};

} // namespace kzd

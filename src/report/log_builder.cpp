/*
 * Turns the text cells of a burn-in log's lines into a checked BurnInLog, one line at a time.
 * AddCheck has to name the checks before the first frame line, because a frame's verdict cells are
 * matched to them by position. Line then expects a start line, followed by frames and events, and
 * accepts nothing after the end line. Text it cannot accept throws InputError through Fail and
 * stops the reading, while a clock that runs backwards only adds a warning.
 */
#include "log_builder.h"

#include "check_names.h"
#include "limits/limits.h"
#include "link/indicators.h"
#include "report_error.h"
#include "results/cell_forms.h"
#include "results/iso_time.h"
#include "results/verdict.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

namespace kzd {

namespace {

constexpr std::size_t kMaxWarnings = 20;

// A time as kzd-check writes it, in milliseconds since the epoch.
std::optional<std::int64_t> ParseTimeMs(std::string_view text) {
    const auto time = ParseIsoTime(text);
    if (!time) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count();
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    // The parameter is unsigned because std::toupper is undefined for the negative values a plain
    // char can hold.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

// The label a check is shown by: the panel's name for an indicator or a supply.
LogCheck CheckNamed(std::string key) {
    // The key doubles as the label, so a key that CheckNumber does not know is still shown by its
    // own name.
    LogCheck check{key, key, std::nullopt};
    if (const std::optional<std::size_t> number = CheckNumber(key)) {
        check.Label = std::string(NameOfCheck(*number).Label);
    }
    for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
        if (kSupplyNames[i].Key == key) {
            check.Supply = i;
        }
    }
    return check;
}

} // namespace

std::string Quoted(std::string_view text) {
    return "'" + ShownText(text) + "'";
}

void AddCheck(BurnInLog& log, std::string key, std::size_t line) {
    // Frame keeps one bit per check in a 64-bit word, so this limit must not go above 64.
    if (log.Checks.size() == kMaxLogChecks) {
        throw InputError(log.File, line,
                         "more than " + std::to_string(kMaxLogChecks) + " verdict columns");
    }
    // A check's name is in the page once for every row and chart that shows it: one far
    // longer than any check's would make the page, and the memory it takes, a multiple of
    // the log's size.
    if (key.size() > kMaxNameBytes) {
        throw InputError(log.File, line,
                         "a check named " + Quoted(key) + " (" + std::to_string(key.size()) +
                             " bytes): no check kzd-check writes has a name longer than " +
                             std::to_string(kMaxNameBytes) + " bytes");
    }
    log.Checks.push_back(CheckNamed(std::move(key)));
}

void LogBuilder::Line(std::size_t line, const Cells& cells, const StartCells& start,
                      const WindowCells* windows) {
    const std::string_view event = cells.Event;
    // Tested before the time is parsed: a repeated CSV header has the word "event" in its event
    // cell and no time to read, and would otherwise be reported as a bad time.
    if (seenStart_ && (event == "start" || event == "event")) {
        Fail(line, "a second log starts here: give each log on its own");
    }
    const std::optional<std::int64_t> time = ParseTimeMs(cells.Time);
    if (!time) {
        Fail(line, "the time " + Quoted(cells.Time) + " is not one kzd-check writes");
    }
    std::int64_t ms = *time;
    // With the last time at 5000, a line at 4200 warns of 800 ms and is taken at 5000. LastMs
    // therefore never falls, and a following line at 4600 warns again, of 400 ms.
    if (seenStart_ && ms < log_.LastMs) {
        Warn(line, "the time goes back " + std::to_string(log_.LastMs - ms) +
                       " ms (was the clock set?); drawn at the time before it");
        ms = log_.LastMs;
    }
    if (!seenStart_) {
        if (event != "start") {
            Fail(line, "the log's first line is not its start line (event " + Quoted(event) + ")");
        }
        seenStart_ = true;
        log_.StartMs = ms;
        log_.LastMs = ms;
        for (const auto& [name, text] : start) {
            if (!text.empty()) {
                log_.Start.emplace_back(name, std::string(text));
            }
        }
        if (windows != nullptr) {
            TakeWindows(line, *windows);
        }
        return;
    }
    if (log_.End) {
        Fail(line, "a line after the end line");
    }
    log_.LastMs = ms;
    if (event == "frame") {
        Frame(line, ms, cells);
    } else if (event == "end") {
        log_.End =
            LogEnd{ms, Upper(cells.Verdict), std::string(cells.Reason), std::string(cells.EndedBy)};
    } else if (event == "silent" || event == "unreadable" || event == "answering" ||
               event == "unplugged" || event == "reconnected") {
        // The frame count places the event among the frames even when times are equal: after three
        // frames it stores 3, between Frames[2] and Frames[3].
        log_.Events.push_back(
            {ms, std::string(event), std::string(cells.Reason), line, log_.Frames.size()});
    } else {
        Fail(line, "unknown event " + Quoted(event));
    }
}

void LogBuilder::Fail(std::size_t line, const std::string& what) const {
    throw InputError(log_.File, line, what);
}

void LogBuilder::Warn(std::size_t line, const std::string& what) {
    // The count goes on past the limit, so the 20th warning is the last one listed, the 21st adds
    // the closing note and later ones add nothing.
    if (++warnings_ <= kMaxWarnings) {
        log_.Warnings.push_back(log_.File + ":" + std::to_string(line) + ": " + what);
    } else if (warnings_ == kMaxWarnings + 1) {
        log_.Warnings.push_back(log_.File + ": more lines like these are not listed");
    }
}

void LogBuilder::TakeWindows(std::size_t line, const WindowCells& windows) {
    log_.WindowsFromLog = true;
    for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
        const auto [low, high] = windows[i];
        // Clears a window set earlier, so that two empty cells leave the supply without one.
        log_.Windows[i].reset();
        if (low.empty() && high.empty()) {
            continue; // not judged
        }
        const auto lowMv = ParseMillivolts(low);
        const auto highMv = ParseMillivolts(high);
        // Equal ends pass, as a window of a single value.
        if (!lowMv || !highMv || *lowMv > *highMv) {
            Fail(line, "the window of " + std::string(kSupplyNames[i].Key) + " (" + Quoted(low) +
                           " to " + Quoted(high) + ") is not one");
        }
        log_.Windows[i] = SupplyWindow{*lowMv, *highMv};
    }
}

void LogBuilder::Frame(std::size_t line, std::int64_t ms, const Cells& cells) {
    LogFrame frame;
    frame.TimeMs = ms;
    for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
        const auto mv = ParseMillivolts(cells.Supplies[i]);
        if (!mv) {
            Fail(line, "the " + std::string(kSupplyNames[i].Key) + " reading " +
                           Quoted(cells.Supplies[i]) + " is not a number");
        }
        frame.SupplyMv[i] = *mv;
    }
    const auto flags = ParseFlagByte(cells.Flags);
    if (!flags) {
        Fail(line, "the flag byte " + Quoted(cells.Flags) + " is not one");
    }
    frame.Flags = *flags;
    // Bit i stands for log_.Checks[i] in both masks. The verdicts PASS, empty, FAIL add bits 0 and
    // 2 to judged_ (5) and set only bit 2 in Failing (4). Failing alone cannot tell a pass from an
    // empty cell; judged_ gathers over all frames which checks ever had a verdict.
    for (std::size_t i = 0; i < cells.Checks.size(); ++i) {
        const std::string_view verdict = cells.Checks[i];
        if (!verdict.empty()) {
            judged_ |= std::uint64_t{1} << i;
        }
        const std::optional<CheckVerdict> word = ParseVerdictAnyCase(verdict);
        if (word == CheckVerdict::Fail) {
            // The one must be widened before the shift, since an int would overflow at the higher
            // check numbers.
            frame.Failing |= std::uint64_t{1} << i;
        } else if (!verdict.empty() && word != CheckVerdict::Pass) {
            Fail(line, "the verdict " + Quoted(verdict) + " of " + ShownText(log_.Checks[i].Key) +
                           " is neither PASS nor FAIL");
        }
    }
    // Added only once every cell has passed, so a refused line leaves no half-filled frame.
    log_.Frames.push_back(frame);
}

} // namespace kzd

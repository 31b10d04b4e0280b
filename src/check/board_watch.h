#pragma once

#include "board_check.h"
#include "results/attempt.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

namespace kzd {

// A board stops answering when no status frame comes for this long.
inline constexpr std::chrono::seconds kSilenceLimit{1};

struct WatchRequest {
    CheckContext Who; // the port, who watches which board, what is sent
    std::optional<std::chrono::milliseconds> Duration; // unset: until stop
    bool Reconnect = false;
    OutputFormat Format = OutputFormat::Text;
};

// How a watch ended: its verdict, and the exit status: 0 when every frame passed and the
// board never went silent or away, 1 when something did, 3 when the port cannot be opened
// at the start, 4 when no frame came at all, 5 when the output could not be written. A
// STOPPED watch ends by its signal instead (4 where it cannot).
struct WatchOutcome {
    CheckVerdict Verdict = CheckVerdict::Pass;
    int Status = 0;
    // What the record line of the watch is made from: its end line's reason, what ended
    // it, every frame judged together, and the times of its start and end lines.
    std::string Reason;
    std::string EndedBy;
    CheckResult Frames;
    std::chrono::system_clock::time_point Started;
    std::chrono::system_clock::time_point Ended;
    // The log: its file's name when out is a regular file (empty otherwise), and the
    // SHA-256 of every byte this watch wrote to it (empty when a line failed).
    std::string Log;
    std::string LogSha256;
};

// Watches the board until `stop` is set (to the signal's number) or the duration is
// over, writing to out a start line, one line per decoded frame and per event, and an
// end line with the verdict and what ended the watch, each flushed as it is written.
// Events: "silent" (nothing for kSilenceLimit), "unreadable" (bytes for that long, but no
// status frame), "answering" (frames again), "unplugged" (the line hung up or its device
// node went away) and, with Reconnect, "reconnected". Without Reconnect an unplug ends
// the watch. The summary goes to err. A line that cannot be written ends the watch.
// Without a duration a stop is the watch's normal end; with one, a stop before it is over
// makes the watch STOPPED, whatever its frames showed.
WatchOutcome RunWatch(const WatchRequest& request, std::FILE* out, std::FILE* err,
                      const volatile std::sig_atomic_t& stop);

} // namespace kzd

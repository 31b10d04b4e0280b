#pragma once

#include "board_check.h"
#include "framing_link.h"
#include "results/attempt.h"
#include "watch_stretches.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kzd {

// The failing checks by the panel's names, each supply and clip count with its reading
// and what it was judged by: "+50V 55.400 V outside 42.000..55.000 V; Fault B set".
std::string FailureReason(const CheckResult& result, const CheckContext& context);
// Bytes came, but never a whole status frame (as opposed to silence).
bool Unreadable(const LineTraffic& traffic);
std::string UnreadableReason(const LineTraffic& traffic);
// A check's port, or a watch's at the moment it went: "the port went away after 4 frames".
std::string GoneReason(int frames);
// A watch's port that went away, for its end line: when it first did (the time, and how
// long into the watch), and how often when more than once.
std::string AwayReason(std::chrono::system_clock::time_point first, double secondsIn, int times);
// A watch stopped by a signal before its duration was over: "stopped by SIGTERM after 3.1
// of 3600 s".
std::string StoppedWatchReason(int signal, double secondsIn, double secondsAsked);
// A stop that no signal made: the operator closed kzd-station's window. It takes a stop
// flag's place as a signal's number does, and no signal has it.
inline constexpr int kStopByClosingTheWindow = -1;
// "SIGINT", "SIGTERM", "SIGHUP"; "closing the window" for kStopByClosingTheWindow.
std::string SignalName(int signal);
// What a stop says first: "stopped by SIGTERM" and then `what` ("after 3 of 10 frames").
std::string StoppedBy(int signal, std::string_view what);

// A check's verdict and reason from how its run ended; `signal` is the one that stopped it.
CheckOutcome JudgeCheck(const CheckRun& run, const CheckContext& context, int framesAsked,
                        std::chrono::milliseconds timeout, int signal);

// How a watch whose port opened came to its end, besides its frames and stretches.
struct WatchEnd {
    int StoppedBy = 0;                  // the signal that ended it; 0: none did
    std::optional<double> SecondsAsked; // its duration; none: it ran until a stop
    double SecondsRun = 0.0;            // from its start to its end
    std::string LastTrouble;            // what its latest silence looked like; empty: none
};

// A watch's verdict and reason, from all its frames judged together, its time without
// frames and away, and how it ended. A stop before the duration was over is STOPPED with
// what went wrong until then; no frame at all is NO-ANSWER; a failing frame, a silence,
// unreadable bytes or a port that went away fail it; otherwise it passed.
CheckOutcome JudgeWatch(const CheckResult& frames, const WatchStretches& stretches,
                        const WatchEnd& end, const CheckContext& context);

} // namespace kzd

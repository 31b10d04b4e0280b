/*
 * Turns what a check or a watch saw into a verdict and the sentence that explains it. JudgeCheck
 * goes by how the run ended; JudgeWatch gathers the kinds of trouble first and then tests for an
 * early stop, for no frames and for trouble, in that order. The small text functions also serve
 * the code that reports events, so an event line and a verdict use the same words. Nothing here
 * keeps state between calls.
 */
#include "check_judging.h"

#include "check_wording.h"
#include "link/protocol.h"
#include "results/iso_time.h"
#include "results/plural.h"

#include <csignal>
#include <cstdio>
#include <vector>

namespace kzd {

std::string SignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case kStopByClosingTheWindow:
        return "closing the window";
    default:
        return "signal " + std::to_string(signal);
    }
}

std::string StoppedBy(int signal, std::string_view what) {
    return "stopped by " + SignalName(signal) + " " + std::string(what);
}

// Names each check that failed in at least one frame, in index order and joined by "; ". Empty
// means none failed.
std::string FailureReason(const CheckResult& result, const CheckContext& context) {
    std::string reason;
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        if (result.FailedFrames[i] != 0) {
            reason += (reason.empty() ? "" : "; ") +
                      CheckFailure(RowOfCheck(i, result, context.Judged), context);
        }
    }
    return reason;
}

// One frame's worth of bytes is the line between silence and noise: with 13-byte frames, 12 stray
// bytes count as silence and 13 as unreadable.
bool Unreadable(const LineTraffic& traffic) {
    return traffic.Bytes >= kStatusFrameSize;
}

std::string UnreadableReason(const LineTraffic& traffic) {
    return Plural(traffic.Bytes, "byte", "bytes") + " in " +
           Plural(static_cast<std::size_t>(traffic.Reads), "read", "reads") +
           ", none of them a status frame: the wrong speed, the wrong wiring, or another "
           "program on the port?";
}

std::string GoneReason(int frames) {
    return "the port went away after " +
           Plural(static_cast<std::size_t>(frames), "frame", "frames");
}

// With several absences only the first is dated: 3 of them give "the port went away 3 times, first
// at" and its time.
std::string AwayReason(std::chrono::system_clock::time_point first, double secondsIn, int times) {
    const std::string when =
        Printf("at %s, %.1f s into the watch", IsoTime(first).c_str(), secondsIn);
    return times > 1 ? Printf("the port went away %d times, first %s", times, when.c_str())
                     : "the port went away " + when;
}

// %g drops needless zeros: 12.34 s of 60 s reads "after 12.3 of 60 s".
std::string StoppedWatchReason(int signal, double secondsIn, double secondsAsked) {
    return StoppedBy(signal, Printf("after %.1f of %g s", secondsIn, secondsAsked));
}

CheckOutcome JudgeCheck(const CheckRun& run, const CheckContext& context, int framesAsked,
                        std::chrono::milliseconds timeout, int signal) {
    switch (run.End) {
    case CheckEnd::Done:
        if (run.Result.Passed()) {
            return {CheckVerdict::Pass, {}};
        }
        return {CheckVerdict::Fail, FailureReason(run.Result, context)};
    case CheckEnd::Gone:
        return {CheckVerdict::PortError, GoneReason(run.Result.Frames)};
    case CheckEnd::Stopped:
        return {CheckVerdict::Stopped,
                StoppedBy(signal, "after " + FramesOf(run.Result.Frames, framesAsked))};
    case CheckEnd::NoAnswer:
        break;
    }
    // A run can end in NoAnswer after some frames have come, which is why the second text below
    // gives their number.
    if (Unreadable(run.Unframed)) {
        return {CheckVerdict::NoAnswer, UnreadableReason(run.Unframed)};
    }
    return {CheckVerdict::NoAnswer,
            Printf("no status frame from %s for %.1f s (after %s): no board, the wrong port or "
                   "the wrong wiring?",
                   context.Port.c_str(), static_cast<double>(timeout.count()) / 1000.0,
                   FramesOf(run.Result.Frames, framesAsked).c_str())};
}

CheckOutcome JudgeWatch(const CheckResult& frames, const WatchStretches& stretches,
                        const WatchEnd& end, const CheckContext& context) {
    std::vector<std::string> why;
    // Collected before the verdict is chosen, because both STOPPED and FAIL list it.
    if (const std::string failed = FailureReason(frames, context); !failed.empty()) {
        why.push_back(failed);
    }
    for (const auto& [what, seconds] :
         {std::pair{"silent", stretches.SecondsSilent()},
          std::pair{"unreadable bytes", stretches.SecondsUnreadable()}}) {
        // A stretch of no length adds nothing, so a watch without gaps can still pass.
        if (seconds > 0.0) {
            why.push_back(Printf("%s for %.1f s", what, seconds));
        }
    }
    if (stretches.TimesAway() > 0) {
        why.push_back(
            AwayReason(stretches.FirstAway(), stretches.FirstAwayIn(), stretches.TimesAway()));
    }
    if (end.StoppedBy != 0 && end.SecondsAsked) {
        // Stopped before the duration was over: the run did not last as asked, so its
        // frames say nothing of the rest; what went wrong until then is kept.
        std::string reason = StoppedWatchReason(end.StoppedBy, end.SecondsRun, *end.SecondsAsked);
        for (const std::string& part : why) {
            reason += "; " + part;
        }
        return {CheckVerdict::Stopped, reason};
    }
    // Ahead of the list of troubles: a watch that was silent for 5 s without one frame is
    // NoAnswer, not Fail, and its reason is the last trouble reported.
    if (frames.Frames == 0) {
        return {CheckVerdict::NoAnswer,
                end.LastTrouble.empty() ? "no status frame" : end.LastTrouble};
    }
    if (!why.empty()) {
        std::string reason;
        for (const std::string& part : why) {
            reason += (reason.empty() ? "" : "; ") + part;
        }
        return {CheckVerdict::Fail, reason};
    }
    // Reached only with at least one frame and an empty list of troubles.
    return {CheckVerdict::Pass, {}};
}

} // namespace kzd

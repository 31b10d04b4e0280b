/*
 * Polls a board at a steady pace and folds its status frames into one running result. RunCheck
 * drives the rest: Ticker waits for the next poll while BoardPoller listens to the line, Poll then
 * runs a cycle, and CheckCollector judges the frame it gave. The collector's frame count decides
 * when the check is done.
 */
#include "board_check.h"

#include "board_frames.h"
#include "link/poll_cycle.h"
#include "link/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <utility>

namespace kzd {

namespace {

// The first value replaces whatever the spread held, so initial values never count as readings:
// 5.1, 4.9, 5.0 leave Min 4.9, Max 5.1, Last 5.0.
void Extend(Spread& spread, double value, bool first) {
    spread.Last = value;
    spread.Min = first ? value : std::min(spread.Min, value);
    spread.Max = first ? value : std::max(spread.Max, value);
}

std::chrono::nanoseconds MonotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

CheckCollector::CheckCollector(const Limits& limits, bool resetRequested)
    : limits_(limits), resetRequested_(resetRequested) {
    // Filled in before any frame, so even an empty result tells which checks the limits judge.
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        result_.Judged[i] = limits.Judges(i);
    }
}

void CheckCollector::Add(const BoardStatus& decoded) {
    // Must be taken before the count goes up.
    const bool first = result_.Frames == 0;
    ++result_.Frames;
    Extend(result_.RawRef, decoded.RawRef, first);
    // The order here fixes which supply each index of Supplies means.
    const std::array<double, kSupplyReportCount> volts{decoded.V50, decoded.V12, decoded.V5A,
                                                       decoded.VMin5A, decoded.V5D};
    for (std::size_t i = 0; i < volts.size(); ++i) {
        Extend(result_.Supplies[i], volts[i], first);
    }
    // These three show the latest frame only; the Highest fields keep a peak after the count
    // drops.
    result_.Flags = decoded.Flags;
    result_.ClipsB = decoded.ClipsB;
    result_.ClipsMT = decoded.ClipsMT;
    result_.ClipsBHighest =
        first ? decoded.ClipsB : std::max(result_.ClipsBHighest, decoded.ClipsB);
    result_.ClipsMTHighest =
        first ? decoded.ClipsMT : std::max(result_.ClipsMTHighest, decoded.ClipsMT);
    const FrameJudgements judgements = JudgeFrame(limits_, decoded, resetRequested_);
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        result_.FailedFrames[i] += judgements[i] == Judgement::Fail ? 1 : 0;
    }
}

BoardPoller::BoardPoller(BoardLink& line, const ControlRequest& request)
    : link_(line), request_(request) {
    state_.BassLevel = request.BassLevel;
    state_.MidLevel = request.MidLevel;
    if (request.Store) {
        AddCommand(state_, kCommandStoreEeprom);
    }
    if (request.ClearClips) {
        AddCommand(state_, kCommandClearClipsB | kCommandClearClipsMT);
    }
}

std::optional<BoardStatus> BoardPoller::Poll() {
    const PollOutcome outcome = RunPollCycle(state_, link_, request_.HoldReset);
    // The exchange stands first so that the flag clears even when the opening cycle brought no
    // status.
    if (std::exchange(firstPoll_, false) || !outcome.Status) {
        return std::nullopt;
    }
    return state_.Status; // the frame this poll decoded
}

void BoardPoller::Restart() {
    link_.Clear();
    firstPoll_ = true;
}

Ticker::Ticker(std::chrono::milliseconds period) : period_(period), next_(MonotonicNow()) {}

bool Ticker::Wait(const volatile std::sig_atomic_t& stop, BoardPoller* listening) {
    // Counts from the previous due time, not from now, so time spent between waits does not add
    // up. With a 100 ms period and a last tick at 200, a call at 230 waits until 300; a call at
    // 350 returns at once, and the next tick is due at 450.
    next_ += period_;
    const auto now = MonotonicNow();
    if (next_ < now) {
        next_ = now; // fell behind (a stopped process, a loaded machine): no catching up
    }
    if (listening != nullptr) {
        // Both are the monotonic clock.
        const std::chrono::steady_clock::time_point until(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(next_));
        while (stop == 0 && std::chrono::steady_clock::now() < until) {
            listening->Listen(until);
        }
        return stop == 0;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(next_);
    const timespec due{static_cast<std::time_t>(seconds.count()),
                       static_cast<long>((next_ - seconds).count())};
    while (stop == 0) {
        // The due time is absolute, so sleeping again after a signal does not lengthen the wait.
        // The call returns its error rather than setting errno; after EINTR the loop looks at stop
        // again.
        const int error = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        if (error != EINTR) {
            break;
        }
    }
    return stop == 0;
}

CheckRun RunCheck(BoardLink& line, const ControlRequest& request, const Limits& limits, int frames,
                  std::chrono::milliseconds timeout, const volatile std::sig_atomic_t& stop,
                  const std::function<bool()>& gone,
                  const std::function<void(const CheckResult&)>& frame) {
    BoardPoller poller(line, request);
    CheckCollector collector(limits, request.HoldReset);
    Ticker ticker(kPollPeriod);
    const auto now = [] { return std::chrono::steady_clock::now(); };
    const auto ending = [&](CheckEnd end) {
        return CheckRun{end, collector.Result(), poller.Unframed()};
    };
    // Taken before the opening poll, so the timeout covers that poll too.
    auto lastAnswer = now();
    (void)poller.Poll();
    // With frames at 0 or below, the check ends as Done after the opening poll, with nothing
    // judged.
    while (collector.Result().Frames < frames) {
        if (!ticker.Wait(stop, &poller)) {
            return ending(CheckEnd::Stopped);
        }
        if (gone && gone()) {
            return ending(CheckEnd::Gone);
        }
        if (const auto decoded = poller.Poll()) {
            // A line that carries frames no board sends says nothing about the board:
            // the attempt has no answer, and the frames before it, which decoded by
            // chance, are no readings of the board either: their bytes count as unread.
            if (FromNoBoard(limits, request.HoldReset, *decoded)) {
                const auto chance = static_cast<std::size_t>(collector.Result().Frames) + 1;
                // A fresh collector supplies the result, dropping the frames already added. If two
                // were added before this one, chance is 3, so three frames' bytes and three reads
                // go to Unframed.
                CheckRun run{CheckEnd::NoAnswer, CheckCollector(limits, request.HoldReset).Result(),
                             poller.Unframed()};
                run.Unframed.Bytes += chance * kStatusFrameSize;
                run.Unframed.Reads += static_cast<int>(chance);
                return run;
            }
            collector.Add(*decoded);
            lastAnswer = now();
            if (frame) {
                frame(collector.Result());
            }
        } else if (now() - lastAnswer >= timeout) {
            // Reached only when this poll gave no frame, so a late frame still counts. Frames
            // judged before the silence stay in the result.
            return ending(CheckEnd::NoAnswer);
        }
    }
    return ending(CheckEnd::Done);
}

bool LineGone(const SerialPort& port, const std::string& device) {
    struct stat info {};
    // Any failure of stat counts as gone, whatever its cause.
    return port.HungUp() || ::stat(device.c_str(), &info) != 0;
}

} // namespace kzd

/*
 * Cuts a serial line's bytes into status frames by timing. FramingLink stamps each read with the
 * clock and passes it to SilenceFramer, which adds it to the current burst. A burst closes only
 * when a later piece or TakeFrame finds that the gap has passed, so a frame just read is handed
 * out by a later call.
 */
#include "framing_link.h"

#include "link/protocol.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace kzd {

namespace {

// Sleeps until `until` on the monotonic clock; false when a signal cut the sleep short.
bool SleepUntil(SilenceFramer::Clock::time_point until) {
    const auto since = until.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const timespec due{
        static_cast<std::time_t>(seconds.count()),
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
    return ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != EINTR;
}

} // namespace

void SilenceFramer::Arrived(std::string_view bytes, Clock::time_point when) {
    if (bytes.empty()) {
        return;
    }
    // The old burst is closed before the new bytes can join it: with a 50 ms gap, a piece 50 ms
    // after the last starts a new burst, one at 49 ms extends it.
    if (inBurst_ && when - lastArrival_ >= gap_) {
        EndBurst();
    }
    inBurst_ = true;
    burstSize_ += bytes.size();
    // Only the last frame's worth is kept while burstSize_ counts everything: after three frames
    // run together, burstEnd_ holds the third.
    burstEnd_ += bytes.substr(bytes.size() - std::min(bytes.size(), kStatusFrameSize));
    if (burstEnd_.size() > kStatusFrameSize) {
        burstEnd_.erase(0, burstEnd_.size() - kStatusFrameSize);
    }
    lastArrival_ = when;
    unframed_.Bytes += bytes.size();
    ++unframed_.Reads;
}

std::string SilenceFramer::TakeFrame(Clock::time_point now) {
    if (inBurst_ && now - lastArrival_ >= gap_) {
        EndBurst();
    }
    std::string frame;
    frame.swap(frame_);
    return frame;
}

void SilenceFramer::EndBurst() {
    // A burst starts after a pause, so it starts with a frame: one frame's length, or a
    // whole number of them, is frames; anything else is not.
    if (burstSize_ % kStatusFrameSize == 0) {
        frame_ = burstEnd_;
        unframed_ = {};
    }
    inBurst_ = false;
    burstSize_ = 0;
    burstEnd_.clear();
}

void SilenceFramer::Clear() {
    inBurst_ = false;
    burstSize_ = 0;
    burstEnd_.clear();
    frame_.clear();
    unframed_ = {};
}

void FramingLink::Listen(Clock::time_point until) {
    auto now = Clock::now();
    // With the last read 2 ms ago this sleeps 3 ms more, but not past `until`; if that comes
    // first, nothing is read.
    if (const auto earliest = lastRead_ + kReadSpacing; now < earliest) {
        if (!SleepUntil(std::min(earliest, until))) {
            return;
        }
        now = Clock::now();
    }
    if (now < until && line_.WaitForBytes(until - now)) {
        ReadNow();
    }
}

std::string FramingLink::ReadAvailable() {
    ReadNow();
    return framer_.TakeFrame(Clock::now());
}

void FramingLink::ReadNow() {
    const std::string bytes = line_.ReadAvailable();
    lastRead_ = Clock::now();
    framer_.Arrived(bytes, lastRead_);
}

} // namespace kzd

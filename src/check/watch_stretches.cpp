/*
 * Turns the times of a watch's events into running totals of seconds without frames. BeginSilence
 * and Unplugged open a stretch; Answered, Reconnected, Unplugged and End close one and add its
 * length. A total grows only when its stretch closes, so the totals are complete only after End.
 */
#include "watch_stretches.h"

namespace kzd {

namespace {

double Seconds(WatchStretches::Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

} // namespace

WatchStretches::WatchStretches(Clock::time_point start, Clock::duration silenceLimit)
    : start_(start), silenceLimit_(silenceLimit), lastAnswer_(start) {}

bool WatchStretches::Answered(Clock::time_point now) {
    const bool wasSilent = silent_;
    EndSilence(now);
    lastAnswer_ = now;
    return wasSilent;
}

bool WatchStretches::SilenceDue(Clock::time_point now) const {
    return !silent_ && now - lastAnswer_ >= silenceLimit_;
}

void WatchStretches::BeginSilence(bool unreadable) {
    silent_ = true;
    unreadable_ = unreadable;
    // Backdated: last frame at 10 s, silence begun at 12 s and ended at 15 s adds 5 s, not 3.
    silentSince_ = lastAnswer_;
}

void WatchStretches::Unplugged(Clock::time_point now, std::chrono::system_clock::time_point when) {
    EndSilence(now);
    if (timesAway_++ == 0) {
        firstAway_ = when;
        firstAwayIn_ = Seconds(now - start_);
    }
    away_ = true;
    awaySince_ = now;
}

void WatchStretches::Reconnected(Clock::time_point now) {
    if (away_) {
        secondsAway_ += Seconds(now - awaySince_);
        away_ = false;
    }
    // Otherwise the time away would count towards the silence limit.
    lastAnswer_ = now;
}

void WatchStretches::End(Clock::time_point now) {
    EndSilence(now);
    if (away_) {
        secondsAway_ += Seconds(now - awaySince_);
        away_ = false;
    }
}

void WatchStretches::EndSilence(Clock::time_point now) {
    if (silent_) {
        (unreadable_ ? secondsUnreadable_ : secondsSilent_) += Seconds(now - silentSince_);
        silent_ = false;
    }
}

} // namespace kzd

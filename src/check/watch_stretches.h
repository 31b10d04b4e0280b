#pragma once

#include <chrono>

namespace kzd {

// A watch's time without frames, kept apart from the line: the stretches the board was
// silent or sent only unreadable bytes (from its last frame to the next), and the times
// the port went away (from the unplug to the reconnection). Plain logic, told the time of
// each event, so that it is tested without a line or a clock.
class WatchStretches {
public:
    using Clock = std::chrono::steady_clock;

    WatchStretches(Clock::time_point start, Clock::duration silenceLimit);

    // A frame was taken at `now`. True when it ends a silence: the board answers again.
    bool Answered(Clock::time_point now);
    // Whether, at `now`, the board has just gone silent: no frame for the silence limit
    // since its last one (or the start, or the reconnection), and no silence under way.
    bool SilenceDue(Clock::time_point now) const;
    // The silence that is due begins, counted from the last frame; `unreadable`: bytes
    // came, but no frame.
    void BeginSilence(bool unreadable);
    // The port went away at `now` (`when` on the wall clock): a silence under way ends.
    void Unplugged(Clock::time_point now, std::chrono::system_clock::time_point when);
    // The port is back at `now`: the board gets the whole silence limit to answer.
    void Reconnected(Clock::time_point now);
    // The watch ends at `now`: the stretches under way end with it.
    void End(Clock::time_point now);

    double SecondsSilent() const { return secondsSilent_; }
    double SecondsUnreadable() const { return secondsUnreadable_; }
    double SecondsAway() const { return secondsAway_; }
    int TimesAway() const { return timesAway_; }
    // The first time the port went away, and how far into the watch (seconds).
    std::chrono::system_clock::time_point FirstAway() const { return firstAway_; }
    double FirstAwayIn() const { return firstAwayIn_; }

private:
    void EndSilence(Clock::time_point now);

    Clock::time_point start_;
    Clock::duration silenceLimit_;
    Clock::time_point lastAnswer_;
    bool silent_ = false;
    bool unreadable_ = false;
    Clock::time_point silentSince_{};
    bool away_ = false;
    Clock::time_point awaySince_{};
    double secondsSilent_ = 0.0;
    double secondsUnreadable_ = 0.0;
    double secondsAway_ = 0.0;
    int timesAway_ = 0;
    std::chrono::system_clock::time_point firstAway_{};
    double firstAwayIn_ = 0.0;
};

} // namespace kzd

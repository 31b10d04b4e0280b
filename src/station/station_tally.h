#pragma once

// What the station shows besides its slots, from its own attempts: today's boards, the
// first-pass yield, the checks that failed most, and the last ten boards.

#include "results/attempt.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace kzd {

struct TalliedAttempt {
    std::string Serial;
    std::string Slot;
    CheckVerdict Verdict = CheckVerdict::Pass;
    std::chrono::system_clock::time_point Time;
    std::vector<std::string> FailedChecks; // the labels of the checks a FAIL failed
};

struct TallyFigures {
    int Boards = 0;      // boards judged today (PASS or FAIL), each once
    int FirstPassed = 0; // of those, the boards whose first judged attempt today passed
    int Failures = 0;    // FAIL attempts today
    int Unjudged = 0;    // NO-ANSWER, PORT-ERROR, STOPPED attempts today
    // The checks that failed today, most often first (ties by label), with their counts.
    std::vector<std::pair<std::string, int>> FailingChecks;
};

class StationTally {
public:
    static constexpr std::size_t kLastBoards = 10;

    void Add(TalliedAttempt attempt);
    // The figures of the local day of `now`.
    TallyFigures Today(std::chrono::system_clock::time_point now) const;
    // The latest attempts, newest first.
    const std::deque<TalliedAttempt>& Last() const { return last_; }

private:
    std::vector<TalliedAttempt> today_; // in the order they came
    std::deque<TalliedAttempt> last_;
};

// "12 boards, first pass 83 % (10 of 12), 3 failures: +50V 2, Fault B 1"
std::string TallyText(const TallyFigures& figures);

} // namespace kzd

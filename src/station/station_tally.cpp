/*
 * Keeps the station's attempts in memory and makes the day's figures from them. Add files each
 * attempt under the latest day and in a short list of the last boards; Today counts afresh from
 * the day's attempts at each call, and TallyText puts those figures into one line.
 */
#include "station_tally.h"

#include <algorithm>
#include <ctime>
#include <set>

namespace kzd {

namespace {

// The local calendar day of a time, as one number.
long LocalDay(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    (void)::localtime_r(&seconds, &local);
    // The day of the year stays below 1000, so days of different years cannot collide: 1 February
    // 2024 is day 31 and gives 2024031.
    return (local.tm_year + 1900L) * 1000L + local.tm_yday;
}

} // namespace

void StationTally::Add(TalliedAttempt attempt) {
    // Only the latest day is kept: yesterday's attempts leave once today's come.
    if (!today_.empty() && LocalDay(today_.back().Time) != LocalDay(attempt.Time)) {
        today_.clear();
    }
    today_.push_back(attempt);
    last_.push_front(std::move(attempt));
    if (last_.size() > kLastBoards) {
        last_.pop_back();
    }
}

TallyFigures StationTally::Today(std::chrono::system_clock::time_point now) const {
    TallyFigures figures;
    const long day = LocalDay(now);
    std::set<std::string> seen;
    std::map<std::string, int> failing;
    for (const TalliedAttempt& attempt : today_) {
        // After midnight today_ holds the day before until the next Add, so the day is checked
        // here too.
        if (LocalDay(attempt.Time) != day) {
            continue;
        }
        if (!JudgesTheBoard(attempt.Verdict)) {
            ++figures.Unjudged;
            continue;
        }
        // Only a serial's first judged attempt counts here: a board that fails and then passes
        // adds one board, no first pass and one failure. Unjudged attempts were skipped above and
        // do not use up that first try.
        if (seen.insert(attempt.Serial).second) {
            ++figures.Boards;
            figures.FirstPassed += attempt.Verdict == CheckVerdict::Pass ? 1 : 0;
        }
        if (attempt.Verdict == CheckVerdict::Fail) {
            ++figures.Failures;
            for (const std::string& check : attempt.FailedChecks) {
                ++failing[check];
            }
        }
    }
    // The map hands the checks over by label, and the stable sort keeps that order among equal
    // counts.
    figures.FailingChecks.assign(failing.begin(), failing.end());
    std::stable_sort(figures.FailingChecks.begin(), figures.FailingChecks.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return figures;
}

std::string TallyText(const TallyFigures& figures) {
    std::string text =
        std::to_string(figures.Boards) + (figures.Boards == 1 ? " board" : " boards");
    // Without a board there is no percentage, which would divide by zero; the division drops the
    // fraction, so 2 of 3 shows 66 %.
    if (figures.Boards > 0) {
        text += ", first pass " + std::to_string(figures.FirstPassed * 100 / figures.Boards) +
                " % (" + std::to_string(figures.FirstPassed) + " of " +
                std::to_string(figures.Boards) + ")";
    }
    text += ", " + std::to_string(figures.Failures) +
            (figures.Failures == 1 ? " failure" : " failures");
    std::string checks;
    for (const auto& [label, count] : figures.FailingChecks) {
        checks += (checks.empty() ? ": " : ", ") + label + " " + std::to_string(count);
    }
    if (figures.Unjudged > 0) {
        checks += "; " + std::to_string(figures.Unjudged) + " without a verdict on the board";
    }
    return text + checks;
}

} // namespace kzd

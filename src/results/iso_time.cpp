/*
 * Turns clock times into fixed-width UTC text and back. The writer splits off the milliseconds and
 * leaves date and time to the C library; the parser checks shape, then digits, then ranges, and
 * gives nothing once a check fails. Writing drops anything finer than a millisecond.
 */
#include "iso_time.h"

#include <cstdio>
#include <ctime>

namespace kzd {

namespace {

// Takes exactly `count` digits at text[at...] as a number.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        // Signs and spaces are refused too, so "+5" is no number here.
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::string IsoTime(std::chrono::system_clock::time_point time) {
    const auto sinceEpoch = time.time_since_epoch();
    // Floor, not truncation, keeps the milliseconds from going negative before 1970: -0.25 s
    // becomes second -1 and 750 ms, written as 23:59:59.750.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds);
    const std::time_t whole = seconds.count();
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char line[64];
    std::snprintf(line, sizeof line, "%s.%03dZ", text, static_cast<int>(millis.count()));
    return line;
}

std::optional<std::chrono::system_clock::time_point> ParseIsoTime(std::string_view text) {
    // The length is tested first, so the fixed places after it all lie within the text.
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.' || text[23] != 'Z') {
        return std::nullopt;
    }
    const auto year = Digits(text, 0, 4);
    const auto month = Digits(text, 5, 2);
    const auto day = Digits(text, 8, 2);
    const auto hour = Digits(text, 11, 2);
    const auto minute = Digits(text, 14, 2);
    const auto second = Digits(text, 17, 2);
    const auto millis = Digits(text, 20, 3);
    if (!year || !month || !day || !hour || !minute || !second || !millis || *hour > 23 ||
        *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    // Month and day have no range check above: date.ok() refuses month 13 or day 0, and knows leap
    // years.
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // The clock's time points count nanoseconds: they reach from 1677 to 2262.
    if (!date.ok() || *year < 1678 || *year > 2261) {
        return std::nullopt;
    }
    // Days since 1970 plus the time of day: "1970-01-02T00:00:01.500Z" gives 86401.5 seconds.
    return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
           std::chrono::seconds(*second) + std::chrono::milliseconds(*millis);
}

} // namespace kzd

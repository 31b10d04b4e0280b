#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kzd {

// How the yield's figures name times, zones and what a row holds, the same from
// record files and from a line's database.

// Where localtime_r takes its zone from: TZ when set (without a leading ':'), else the
// system's /etc/localtime, by the name of the file it links to.
std::string LocalZoneName();

struct LocalTime {
    std::string Day;  // "2024-05-01"
    std::string Time; // "2024-05-01 14:02:03"
    std::string Zone; // as the zone names that time: "CEST"
};

LocalTime LocalTimeOf(std::chrono::system_clock::time_point time);

// "Europe/Berlin (CET, CEST)": the zone, and the names it gives the times in `zones`.
std::string ZoneText(const std::vector<std::string>& zones);

// Text for a row of a list: valid UTF-8, cut after `bytes` (at a character's start) with
// an ellipsis, so that no cell of a record makes the page long.
std::string RowText(std::string_view text, std::size_t bytes);

} // namespace kzd

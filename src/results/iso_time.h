#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kzd {

// ISO 8601 in UTC with milliseconds: "2024-05-01T12:34:56.789Z".
std::string IsoTime(std::chrono::system_clock::time_point time);

// A time exactly as IsoTime writes it. None for any other text, for a date that does not
// exist (2024-02-31), for second 60 (the clock counts no leap second, so IsoTime never
// writes one) and for a year outside 1678..2261, which the clock cannot hold.
std::optional<std::chrono::system_clock::time_point> ParseIsoTime(std::string_view text);

} // namespace kzd

/*
 * Turns clock times, zone names and free text into the strings a yield page shows. The zone's own
 * name is found first from the environment, then from the system's link, and ZoneText joins it
 * with the abbreviations it is given, such as those LocalTimeOf returns.
 */
#include "yield_text.h"

#include "results/text_escapes.h"

#include <cstdlib>
#include <ctime>
#include <limits.h>
#include <unistd.h>

namespace kzd {

std::string LocalZoneName() {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr && *tz != '\0') {
        return tz[0] == ':' ? tz + 1 : tz;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
    // readlink adds no terminator, so its count bounds the view; a failure (-1) gives an empty
    // name.
    const std::string_view link(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    const std::size_t at = link.find("zoneinfo/");
    return std::string(at == std::string_view::npos ? link.substr(link.rfind('/') + 1)
                                                    : link.substr(at + 9));
}

LocalTime LocalTimeOf(std::chrono::system_clock::time_point time) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char day[32];
    char clock[32];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    std::strftime(clock, sizeof clock, "%Y-%m-%d %H:%M:%S", &local);
    return {day, clock, local.tm_zone != nullptr ? local.tm_zone : ""};
}

std::string ZoneText(const std::vector<std::string>& zones) {
    std::string names;
    for (const std::string& zone : zones) {
        names += (names.empty() ? "" : ", ") + zone;
    }
    const std::string zone = LocalZoneName();
    // A zone whose name equals its only abbreviation appears once: "UTC", not "UTC (UTC)".
    if (zone.empty() || zone == names) {
        return ValidUtf8(names);
    }
    return ValidUtf8(names.empty() ? zone : zone + " (" + names + ")");
}

std::string RowText(std::string_view text, std::size_t bytes) {
    std::string valid = ValidUtf8(text);
    if (valid.size() <= bytes) {
        return valid;
    }
    std::size_t cut = bytes;
    // Steps back over UTF-8 continuation bytes: "aé" cut at 2 would split the é, so cut drops to
    // 1. The ellipsis comes on top of the limit.
    while (cut > 0 && (static_cast<unsigned char>(valid[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    valid.resize(cut);
    return valid + "\xE2\x80\xA6";
}

} // namespace kzd

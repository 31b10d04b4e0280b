/*
 * Converts voltages and flag bytes to cell text and back. The parsers take the whole text or
 * return nothing.
 */
#include "cell_forms.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kzd {

std::string VoltsText(double volts) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", volts);
    return text;
}

std::optional<std::int32_t> ParseMillivolts(std::string_view text) {
    double volts = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, volts);
    // from_chars also accepts "inf" and "nan", hence the finite test. The 1e6 V bound keeps the
    // millivolts within 1e9, which fits 32 bits.
    if (error != std::errc() || stop != end || !std::isfinite(volts) || std::fabs(volts) > 1e6) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(std::lround(volts * 1000.0));
}

std::string FlagByteText(std::uint8_t flags) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(flags));
    return text;
}

std::optional<std::uint8_t> ParseFlagByte(std::string_view text) {
    int base = 10;
    // from_chars does not take a "0x" prefix itself, so it is removed here: "0x1F" gives 31. A
    // bare "0x" stays decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end || value > 0xFF) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

} // namespace kzd

#include "number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace kzd {

namespace {
std::string PadLeft(std::string_view text, std::size_t width) {
    std::string padded;
    if (text.size() < width) {
        padded.assign(width - text.size(), ' ');
    }
    padded += text;
    return padded;
}

// True when value * 10 is exactly representable and lies exactly halfway between two
// integers, i.e. when the value is an exact tie at one decimal.
bool IsExactTenthsTie(double value) {
    const double scaled = value * 10.0;
    if (std::fma(value, 10.0, -scaled) != 0.0) {
        return false;
    }
    return std::fabs(scaled - std::trunc(scaled)) == 0.5;
}
} // namespace

std::string FormatInt3(long long value) {
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return PadLeft(std::string_view(buffer.data(), result.ptr), 3);
}

std::string FormatFixed4_1(double value) {
    if (std::isfinite(value) && IsExactTenthsTie(value)) {
        // std::round rounds halves away from zero; the result is a whole number of tenths.
        value = std::round(value * 10.0) / 10.0;
    }
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 1);
    return PadLeft(std::string_view(buffer.data(), result.ptr), 4);
}

} // namespace kzd

#pragma once

#include <string>

namespace kzd {

// printf's "%3d": right-aligned in three columns, wider numbers in full.
std::string FormatInt3(long long value);

// printf's "%4.1f" without its locale and with exact halves rounded away from zero
// (12.25 gives "12.3"; printf's round-half-even would give "12.2"). '.' always,
// right-aligned in four columns, wider values in full.
std::string FormatFixed4_1(double value);

} // namespace kzd

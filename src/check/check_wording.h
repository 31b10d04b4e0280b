#pragma once

// What the check's own texts share: the judging's reasons, the report for people and the
// JUnit file word a check, a window and a failure alike. Used inside check/ only.

#include "limits/limits.h"
#include "results/attempt.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace kzd {

// One line of text by a printf format; the check's lines stay well under 256 bytes.
std::string Printf(const char* format, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

// "3 of 10 frames", "1 of 1 frame".
std::string FramesOf(int frames, int of);

// A check by its name for people (NameOfCheck's label).
std::string Label(std::size_t check);

// A window in volts, its two ends joined by `between`: "42.000..55.000 V".
std::string WindowText(const ToleranceWindow& window, const char* between);

// Why one check failed, by the panel's name: a supply with its worst reading (the one
// furthest out of its window) and the window, a clip count with the highest count and its
// limit.
std::string CheckFailure(const CheckRow& row, const CheckContext& context);

} // namespace kzd

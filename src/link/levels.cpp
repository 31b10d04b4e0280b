/*
 * Converts level codes to decibels and back, and toggles a mute whose state the caller keeps.
 */
#include "levels.h"

#include "number_format.h"
#include "protocol.h"

#include <cmath>

namespace kzd {

double LevelToDb(std::uint8_t level) {
    return (static_cast<int>(level) - static_cast<int>(kLevelZeroDb)) * kLevelDbPerStep;
}

std::optional<std::uint8_t> DbToLevel(double db) {
    const double steps = db / kLevelDbPerStep;
    // Half-dB steps are exact in binary: -3.5 gives -7 steps and code 185, while 0.3 gives 0.6 and
    // no code. NaN and infinity stop here, before the cast.
    if (!std::isfinite(steps) || std::nearbyint(steps) != steps) {
        return std::nullopt;
    }
    const double code = steps + kLevelZeroDb;
    if (code < 0 || code > 255) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(code);
}

std::string LevelReadout(std::uint8_t level) {
    return FormatFixed4_1(LevelToDb(level));
}

std::uint8_t ToggleMute(std::uint8_t position, std::uint8_t& saved, bool& muted) {
    std::uint8_t next = saved;
    if (!muted) {
        saved = position;
        next = 0;
    }
    muted = !muted;
    return next;
}

} // namespace kzd

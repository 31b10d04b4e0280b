#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kzd {

// A level code in dB (protocol.h: kLevelZeroDb, kLevelDbPerStep).
double LevelToDb(std::uint8_t level);

// The level code of a level in dB, if it has one: a multiple of half a dB from -96.0 to
// +31.5 dB.
std::optional<std::uint8_t> DbToLevel(double db);

// The read-out beside a level spinner (" 0.0", "-96.0", "31.5").
std::string LevelReadout(std::uint8_t level);

// The mute toggle of one channel: muting keeps the spinner's position in `saved` and
// gives 0; unmuting gives the kept level back. Returns the spinner's new position.
std::uint8_t ToggleMute(std::uint8_t position, std::uint8_t& saved, bool& muted);

} // namespace kzd

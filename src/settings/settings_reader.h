#pragma once

// Inside the settings library (and its fuzz target): the one reader behind ParseSettings
// and ReadSettingsFile, so that bytes in memory and a file are read alike.

#include "settings_file.h"

#include <cstddef>
#include <string_view>

namespace kzd::detail {

// The most of a settings file a load looks at. The three lines fit in far less, and a
// file (or device) that goes on for ever must not hold the load up or fill memory.
inline constexpr std::size_t kMaxSettingsRead = std::size_t{1} << 20;

// Hands the reader the bytes in order, a piece at a time; an empty piece is the end.
// Nothing is asked for after the mid level's token.
class SettingsSource {
public:
    SettingsSource() = default;
    SettingsSource(const SettingsSource&) = delete;
    SettingsSource& operator=(const SettingsSource&) = delete;
    virtual ~SettingsSource() = default;

    virtual std::string_view Next() = 0;
};

// ParseSettings's rules, reading from `source` only as far as the mid level's token.
// Throws SettingsError("Invalid input") when more than kMaxSettingsRead bytes would be
// needed, and passes on what `source` throws.
Settings ReadSettings(SettingsSource& source);

} // namespace kzd::detail

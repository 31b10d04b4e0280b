#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kzd {

// A reading in volts as the record and the log write it: three decimals ("49.875").
std::string VoltsText(double volts);
// Volts as VoltsText writes them (or JSON's number), to whole millivolts.
std::optional<std::int32_t> ParseMillivolts(std::string_view text);

// The flag byte as the record and the CSV log write it: "0x84".
std::string FlagByteText(std::uint8_t flags);
// The flag byte: "0x84" as FlagByteText writes it, or 132 as JSON does.
std::optional<std::uint8_t> ParseFlagByte(std::string_view text);

} // namespace kzd

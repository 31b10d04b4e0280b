#pragma once

#include <string>
#include <string_view>

namespace kzd {

// Little-endian 16-bit fields of the status frame. Only the first two bytes are read;
// the caller guarantees that there are at least two.
int DecodeUInt16LE(std::string_view bytes);
int DecodeInt16LE(std::string_view bytes);

// The first `count` bytes as zero-filled three-digit decimals, each followed by ':'
// ("128:192:192:"). A count of 0 or less gives empty text; a count past the end is
// taken as the length.
std::string ByteDump(std::string_view bytes, int count);

} // namespace kzd

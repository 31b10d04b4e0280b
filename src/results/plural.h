#pragma once

#include <cstddef>
#include <string>

namespace kzd {

// A count and its noun: "1 read", "13 reads". Every reason, message and page says counts
// so.
inline std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace kzd

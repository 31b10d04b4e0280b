#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kzd {

// An attempt's id, made on the station: 128 random bits written as an RFC 4122 version 4
// UUID in lower case ("0f8fad5b-d9cb-469f-a165-70867728950e"). A record line sent on to a
// line's database and sent again carries the same id, so the second sending changes
// nothing there.
using AttemptIdBits = std::array<std::uint8_t, 16>;

// The bits as a version 4 UUID: the version (4) and the variant (binary 10) put into
// their places, the other 122 bits as given.
std::string AttemptIdText(AttemptIdBits bits);

// Whether `text` is an id as AttemptIdText writes one.
bool IsAttemptId(std::string_view text);

// The id could not be made; the message says why.
class AttemptIdError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fills the buffer with random bytes as getrandom(2) does: the count filled, or -1 with
// errno set.
using RandomSource = std::function<long(void* buffer, std::size_t size)>;

// A new id from getrandom(2) (or from `source`), taken again when a signal cuts it short.
// Throws AttemptIdError when no random bytes can be had.
std::string NewAttemptId();
std::string NewAttemptId(const RandomSource& source);

} // namespace kzd

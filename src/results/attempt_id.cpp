/*
 * Makes and recognises attempt ids. NewAttemptId collects 16 bytes from a random source, and
 * AttemptIdText stamps the version and variant over six of the bits before writing them out.
 * IsAttemptId accepts only that lower-case form.
 */
#include "attempt_id.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace kzd {

std::string AttemptIdText(AttemptIdBits bits) {
    bits[6] = static_cast<std::uint8_t>((bits[6] & 0x0f) | 0x40); // version 4
    bits[8] = static_cast<std::uint8_t>((bits[8] & 0x3f) | 0x80); // the RFC 4122 variant
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        // Dashes before these bytes land at text positions 8, 13, 18 and 23, which IsAttemptId
        // checks.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += kDigits[bits[i] >> 4];
        text += kDigits[bits[i] & 0x0f];
    }
    return text;
}

bool IsAttemptId(std::string_view text) {
    // The length test comes first so that positions 14 and 19 exist. A NUL at 19 would match
    // strchr's terminator, but the loop below rejects it.
    if (text.size() != 36 || text[14] != '4' || std::strchr("89ab", text[19]) == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string NewAttemptId() {
    return NewAttemptId(
        [](void* buffer, std::size_t size) -> long { return ::getrandom(buffer, size, 0); });
}

std::string NewAttemptId(const RandomSource& source) {
    AttemptIdBits bits{};
    std::size_t filled = 0;
    // A source may deliver fewer bytes than asked, so each round requests only the rest.
    while (filled < bits.size()) {
        const long count = source(bits.data() + filled, bits.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // A count of zero sets no errno, so EIO stands in; retrying it could loop forever.
            const int error = count < 0 ? errno : EIO;
            throw AttemptIdError(std::string("could not make the attempt's id: no random bytes (") +
                                 std::strerror(error) + ")");
        }
        filled += static_cast<std::size_t>(count);
    }
    return AttemptIdText(bits);
}

} // namespace kzd

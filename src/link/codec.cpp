/*
 * Turns raw frame bytes into integers and printable decimals, each byte passing through ByteAt.
 */
#include "codec.h"

#include <algorithm>
#include <cstddef>

namespace kzd {

namespace {
int ByteAt(std::string_view bytes, std::size_t index) {
    // Where char is signed, a byte of 128 or more would be negative without this cast.
    return static_cast<unsigned char>(bytes[index]);
}
} // namespace

int DecodeUInt16LE(std::string_view bytes) {
    return ByteAt(bytes, 0) + 256 * ByteAt(bytes, 1);
}

int DecodeInt16LE(std::string_view bytes) {
    const int u = DecodeUInt16LE(bytes);
    // Two's complement: bytes 0x78 0xEC read as 60536 and become -5000.
    return u > 32767 ? u - 65536 : u;
}

std::string ByteDump(std::string_view bytes, int count) {
    // A negative count becomes 0 before the cast, which would otherwise wrap it to a huge size.
    const auto n =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), bytes.size());
    std::string text;
    text.reserve(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        const int value = ByteAt(bytes, i);
        text += static_cast<char>('0' + value / 100);
        text += static_cast<char>('0' + value / 10 % 10);
        text += static_cast<char>('0' + value % 10);
        text += ':';
    }
    return text;
}

} // namespace kzd

#include "settings_reader.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kzd {

namespace {

constexpr std::string_view kInvalidInput = "Invalid input";
constexpr std::string_view kLineBreaks = "\r\n";
// A level token is held in at most this many bytes; a longer one cannot be read whole.
constexpr std::size_t kMaxTokenLength = 255;
constexpr std::uint64_t kMaxTokenValue = 4294967295U;

bool IsSeparator(char byte) {
    return static_cast<unsigned char>(byte) <= 32;
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

[[noreturn]] void ThrowInvalidInput(int line) {
    throw SettingsError(std::string(kInvalidInput), line);
}

// "+" and a base prefix are optional; leading zeros never select octal. std::nullopt
// when the token is no such number.
std::optional<std::uint32_t> ParseUnsignedToken(std::string_view token) {
    if (token.starts_with('+')) {
        token.remove_prefix(1);
    }
    int base = 10;
    if (token.starts_with("0x") || token.starts_with("0X")) {
        base = 16;
        token.remove_prefix(2);
    } else if (!token.empty()) {
        switch (token.front()) {
        case '$':
        case 'x':
        case 'X':
            base = 16;
            token.remove_prefix(1);
            break;
        case '%':
            base = 2;
            token.remove_prefix(1);
            break;
        case '&':
            base = 8;
            token.remove_prefix(1);
            break;
        default:
            break;
        }
    }
    if (token.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : token) {
        const int digit = DigitValue(c);
        if (digit < 0 || digit >= base) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > kMaxTokenValue) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

// Reads byte by byte from a source, keeping only the text it returns.
class SettingsReader {
public:
    explicit SettingsReader(detail::SettingsSource& source) : source_(source) {}

    std::string ReadFirstLine() {
        std::string line;
        int byte = Peek();
        for (; byte >= 0 && byte != '\r' && byte != '\n'; byte = Peek()) {
            if (line.size() < kMaxSettingsText) {
                line += static_cast<char>(byte);
            }
            Take();
        }
        if (byte >= 0) {
            Take();
        }
        return line;
    }

    // LF, CR LF and CR alone each end a line. Only the first byte of a line break is
    // taken: an LF after a CR is a blank, which the next level skips anyway.
    void SkipRestOfLine() {
        int byte = Peek();
        for (; byte >= 0 && byte != '\r' && byte != '\n'; byte = Peek()) {
            Take();
        }
        if (byte >= 0) {
            Take();
        }
    }

    // Blanks and control bytes before the token are skipped across lines; a file that
    // ends first gives 0. The reading stops at the byte after the token.
    std::uint8_t ReadLevel() {
        int byte = Peek();
        for (; byte >= 0 && IsSeparator(static_cast<char>(byte)); byte = Peek()) {
            Take();
        }
        std::string token;
        for (; byte >= 0 && !IsSeparator(static_cast<char>(byte)); byte = Peek()) {
            if (token.size() == kMaxTokenLength) {
                // Reading only its first part would give a different number.
                ThrowInvalidInput(line_);
            }
            token += static_cast<char>(byte);
            Take();
        }
        if (token.empty()) {
            return 0;
        }
        const std::optional<std::uint32_t> value = ParseUnsignedToken(token);
        if (!value) {
            ThrowInvalidInput(line_); // the token ends on the line it began
        }
        return static_cast<std::uint8_t>(*value & 0xFFU);
    }

private:
    // The next byte without taking it; -1 at the end. A byte past the bound is never
    // looked at: needing one means the file is not a settings file.
    int Peek() {
        if (pos_ == piece_.size()) {
            if (ended_) {
                return -1;
            }
            piece_ = source_.Next();
            pos_ = 0;
            if (piece_.empty()) {
                ended_ = true;
                return -1;
            }
        }
        if (taken_ == detail::kMaxSettingsRead) {
            ThrowInvalidInput(line_);
        }
        return static_cast<unsigned char>(piece_[pos_]);
    }

    // LF, CR LF and CR alone each end a line, so the LF of a CR LF starts none.
    void Take() {
        const char byte = piece_[pos_];
        if (byte == '\r' || (byte == '\n' && previous_ != '\r')) {
            ++line_;
        }
        previous_ = byte;
        ++pos_;
        ++taken_;
    }

    detail::SettingsSource& source_;
    std::string_view piece_;
    std::size_t pos_ = 0;
    std::size_t taken_ = 0;
    bool ended_ = false;
    char previous_ = '\0';
    int line_ = 1; // of the next byte
};

// Bytes in memory, handed over whole.
class MemorySource : public detail::SettingsSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}

    std::string_view Next() override { return std::exchange(bytes_, std::string_view()); }

private:
    std::string_view bytes_;
};

} // namespace

namespace detail {

Settings ReadSettings(SettingsSource& source) {
    SettingsReader reader(source);
    Settings settings;
    settings.PortName = reader.ReadFirstLine();
    settings.BassLevel = reader.ReadLevel();
    reader.SkipRestOfLine();
    settings.MidLevel = reader.ReadLevel();
    return settings;
}

} // namespace detail

Settings ParseSettings(std::string_view fileBytes) {
    MemorySource source(fileBytes);
    return detail::ReadSettings(source);
}

std::string FormatSettings(std::string_view portText, std::uint8_t bass, std::uint8_t mid) {
    const std::size_t length =
        std::min({portText.find_first_of(kLineBreaks), portText.size(), kMaxSettingsText});
    std::string bytes(portText.substr(0, length));
    bytes += '\n';
    bytes += std::to_string(bass);
    bytes += '\n';
    bytes += std::to_string(mid);
    bytes += '\n';
    return bytes;
}

} // namespace kzd

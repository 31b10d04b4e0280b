#include "settings_file.h"

#include <algorithm>
#include <cstdint>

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

[[noreturn]] void ThrowInvalidInput() {
    throw SettingsError(std::string(kInvalidInput));
}

// "+" and a base prefix are optional; leading zeros never select octal.
std::uint32_t ParseUnsignedToken(std::string_view token) {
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
        ThrowInvalidInput();
    }
    std::uint64_t value = 0;
    for (const char c : token) {
        const int digit = DigitValue(c);
        if (digit < 0 || digit >= base) {
            ThrowInvalidInput();
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > kMaxTokenValue) {
            ThrowInvalidInput();
        }
    }
    return static_cast<std::uint32_t>(value);
}

class SettingsReader {
public:
    explicit SettingsReader(std::string_view bytes) : bytes_(bytes) {}

    std::string ReadFirstLine() {
        const std::size_t end = std::min(bytes_.find_first_of(kLineBreaks, pos_), bytes_.size());
        std::string line(bytes_.substr(pos_, std::min(end - pos_, kMaxSettingsText)));
        pos_ = end;
        SkipRestOfLine();
        return line;
    }

    // LF, CR LF and CR alone each end a line.
    void SkipRestOfLine() {
        pos_ = std::min(bytes_.find_first_of(kLineBreaks, pos_), bytes_.size());
        if (pos_ == bytes_.size()) {
            return;
        }
        const bool carriageReturn = bytes_[pos_] == '\r';
        ++pos_;
        if (carriageReturn && pos_ < bytes_.size() && bytes_[pos_] == '\n') {
            ++pos_;
        }
    }

    // Blanks and control bytes before the token are skipped across lines; a file that
    // ends first gives 0.
    std::uint8_t ReadLevel() {
        while (pos_ < bytes_.size() && IsSeparator(bytes_[pos_])) {
            ++pos_;
        }
        const std::size_t start = pos_;
        while (pos_ < bytes_.size() && !IsSeparator(bytes_[pos_])) {
            ++pos_;
        }
        if (pos_ == start) {
            return 0;
        }
        if (pos_ - start > kMaxTokenLength) {
            // Reading only its first part would give a different number.
            ThrowInvalidInput();
        }
        return static_cast<std::uint8_t>(ParseUnsignedToken(bytes_.substr(start, pos_ - start)) &
                                         0xFFU);
    }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

} // namespace

Settings ParseSettings(std::string_view fileBytes) {
    SettingsReader reader(fileBytes);
    Settings settings;
    settings.PortName = reader.ReadFirstLine();
    settings.BassLevel = reader.ReadLevel();
    reader.SkipRestOfLine();
    settings.MidLevel = reader.ReadLevel();
    return settings;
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

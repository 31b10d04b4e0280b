#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kzd {

// A byte string of at most 255 bytes. A longer value is cut to its first 255 bytes
// whenever it is stored, so the limit holds everywhere the string travels.
class ShortString {
public:
    static constexpr std::size_t kMaxLength = 255;

    ShortString() = default;
    ShortString(std::string_view value) : value_(Cut(value)) {} // NOLINT: implicit by design

    ShortString& operator=(std::string_view value) {
        value_ = Cut(value);
        return *this;
    }

    const std::string& str() const { return value_; }
    std::size_t size() const { return value_.size(); }
    bool empty() const { return value_.empty(); }
    operator std::string_view() const { return value_; } // NOLINT: reads like a string

    friend bool operator==(const ShortString&, const ShortString&) = default;

private:
    static std::string Cut(std::string_view value) {
        return std::string(value.substr(0, kMaxLength));
    }

    std::string value_;
};

} // namespace kzd

#pragma once

#include <string>
#include <string_view>

namespace kzd {

// The two byte operations a poll needs of the line to the board. The serial port is the
// real one; tests and fuzzers stand in with their own.
class BoardLink {
public:
    virtual ~BoardLink() = default;

    // Every byte queued now, possibly none; never waits.
    virtual std::string ReadAvailable() = 0;
    // Hands the bytes to the driver; reports nothing.
    virtual void WriteBytes(std::string_view bytes) = 0;
};

} // namespace kzd

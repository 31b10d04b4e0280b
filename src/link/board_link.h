#pragma once

#include <chrono>
#include <ctime>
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
    // Waits at most `timeout` for bytes to read: true when some are waiting. A signal cuts
    // the wait short. A line that cannot be waited on sleeps the time out and says false,
    // so its bytes are read at the polls alone.
    virtual bool WaitForBytes(std::chrono::nanoseconds timeout) {
        if (timeout > std::chrono::nanoseconds::zero()) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
            const timespec wait{static_cast<std::time_t>(seconds.count()),
                                static_cast<long>((timeout - seconds).count())};
            (void)::nanosleep(&wait, nullptr);
        }
        return false;
    }
};

} // namespace kzd

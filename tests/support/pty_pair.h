#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kzd::testing {

// A pseudo-terminal for the tests: the board's side is the master, the panel opens
// `SlavePath()` as its serial device.
class PtyPair {
public:
    PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    ~PtyPair();

    const std::string& SlavePath() const { return slavePath_; }
    int Master() const { return master_; }

    // The board sends: every byte is queued before this returns (or it throws when the
    // panel's side takes nothing for two seconds).
    void Send(std::string_view bytes) const;
    // What the board received: reads until `expected` bytes came or `limit` passed, then
    // whatever else is already there, so extra bytes show up in a comparison.
    std::string Receive(std::size_t expected,
                        std::chrono::milliseconds limit = std::chrono::seconds(2)) const;
    // Everything queued for the board now; a closed panel side reads as nothing.
    std::string Drain() const;
    void CloseMaster();

private:
    int master_ = -1;
    std::string slavePath_;
};

} // namespace kzd::testing

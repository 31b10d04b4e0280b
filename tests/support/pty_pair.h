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
    int MasterFd() const { return master_; }

    void Write(std::string_view bytes) const;
    // Everything that arrives until `minBytes` have come or `timeout` has passed.
    std::string Read(std::size_t minBytes, std::chrono::milliseconds timeout) const;
    // Everything queued now.
    std::string Drain() const;
    void CloseMaster();

private:
    int master_ = -1;
    std::string slavePath_;
};

} // namespace kzd::testing

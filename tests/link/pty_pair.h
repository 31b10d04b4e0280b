#pragma once

// A pseudo-terminal for the link tests: the port under test opens the slave by its path,
// the test plays the board on the master.

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace kzd::test {

class PtyPair {
public:
    PtyPair() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        char name[128] = {};
        if (::ptsname_r(master_, name, sizeof name) != 0) {
            throw std::runtime_error("no pseudo-terminal name");
        }
        slavePath_ = name;
        // The board side never waits: a full queue shows as a short write, not a hang.
        (void)::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    ~PtyPair() { CloseMaster(); }

    const std::string& SlavePath() const { return slavePath_; }
    int Master() const { return master_; }

    void CloseMaster() {
        if (master_ >= 0) {
            (void)::close(master_);
            master_ = -1;
        }
    }

    // The board sends: every byte is queued before this returns.
    void Send(std::string_view bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t count = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (count > 0) {
                done += static_cast<std::size_t>(count);
            } else {
                throw std::runtime_error("board side could not send");
            }
        }
    }

    // What the board received: reads until `expected` bytes came or `limit` passed, then
    // whatever else is already there, so extra bytes show up in the comparison.
    std::string Receive(std::size_t expected,
                        std::chrono::milliseconds limit = std::chrono::seconds(2)) const {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (bytes.size() < expected && std::chrono::steady_clock::now() < deadline) {
            pollfd watch{master_, POLLIN, 0};
            (void)::poll(&watch, 1, 10);
            ReadQueued(bytes);
        }
        ReadQueued(bytes);
        return bytes;
    }

    // Everything queued for the board now; a closed slave reads as nothing.
    std::string Drain() const {
        std::string bytes;
        ReadQueued(bytes);
        return bytes;
    }

private:
    void ReadQueued(std::string& bytes) const {
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::read(master_, buffer, sizeof buffer)) > 0) {
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
    }

    int master_ = -1;
    std::string slavePath_;
};

} // namespace kzd::test

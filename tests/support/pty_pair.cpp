/*
 * Plays the board's end of a serial line on a pseudo-terminal master, while the program under test
 * opens the slave path. The constructor makes the master non-blocking, and the other methods rest
 * on that: Send and Receive poll in 10 ms steps against a deadline, and Drain stops when nothing
 * is queued.
 */
#include "pty_pair.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace kzd::testing {

PtyPair::PtyPair() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    slavePath_ = ::ptsname(master_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
    CloseMaster();
}

void PtyPair::CloseMaster() {
    if (master_ >= 0) {
        ::close(master_);
        // Lets the destructor run after an explicit close without closing a descriptor number that
        // has since been reused.
        master_ = -1;
    }
}

void PtyPair::Send(std::string_view bytes) const {
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole call, looked at when the terminal's queue is full; partial writes
    // do not extend it.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!bytes.empty()) {
        const ssize_t count = ::write(master_, bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0 && errno == EAGAIN && Clock::now() < deadline) {
            pollfd watch{master_, POLLOUT, 0};
            (void)::poll(&watch, 1, 10);
        } else {
            throw std::runtime_error("board side could not send");
        }
    }
}

std::string PtyPair::Receive(std::size_t expected, std::chrono::milliseconds limit) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::string bytes = Drain();
    while (bytes.size() < expected && Clock::now() < deadline) {
        // Polls in short steps: while nobody holds the panel's side open the master
        // reports a hang-up at once, and that must not turn into a busy loop.
        pollfd watch{master_, POLLIN, 0};
        if (::poll(&watch, 1, 10) > 0 && (watch.revents & POLLIN) == 0) {
            ::usleep(10000);
        }
        bytes += Drain();
    }
    return bytes + Drain();
}

std::string PtyPair::Drain() const {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(master_, buffer, sizeof buffer);
        if (count > 0) {
            bytes.append(buffer, static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            // Reached on EAGAIN for an empty queue, and also on the EIO a Linux master gives once
            // the slave is closed, so both look like no data.
            return bytes;
        }
    }
}

} // namespace kzd::testing

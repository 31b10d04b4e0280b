#include "bench_board.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace kzd::bench {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void PutUInt16LE(std::string& bytes, std::size_t at, int value) {
    const auto word = static_cast<std::uint16_t>(value);
    bytes[at] = static_cast<char>(word & 0xFF);
    bytes[at + 1] = static_cast<char>(word >> 8);
}

} // namespace

BenchBoard::BenchBoard() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ThrowErrno("pseudo-terminal");
    }
    std::array<char, 256> name{};
    if (const int error = ::ptsname_r(master_, name.data(), name.size()); error != 0) {
        errno = error;
        ThrowErrno("ptsname_r");
    }
    slavePath_ = name.data();
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) {
        ThrowErrno("opening " + slavePath_);
    }
    ::cfmakeraw(&tio);
    (void)::tcsetattr(slave_, TCSANOW, &tio);
    if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) {
        ThrowErrno("making the terminal non-blocking");
    }
}

BenchBoard::~BenchBoard() {
    if (slave_ >= 0) {
        (void)::close(slave_);
    }
    if (master_ >= 0) {
        (void)::close(master_);
    }
}

std::vector<Arrival> BenchBoard::ReadFrames(Clock::time_point readableAt) {
    std::vector<Arrival> arrivals;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t count = ::read(master_, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return arrivals;
        }
        for (const ControlFrame& frame :
             reader_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
            arrivals.push_back({frame, readableAt});
        }
    }
}

void BenchBoard::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(master_, bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EAGAIN) {
            pollfd watch{master_, POLLOUT, 0};
            (void)::poll(&watch, 1, 100);
        } else if (count < 0 && errno != EINTR) {
            ThrowErrno("writing to the terminal");
        }
    }
}

std::string StatusFrameBytes(int v50Mv, int v12Mv, int v5aMv, int vMin5aMv) {
    std::string bytes(kStatusFrameSize, '\0');
    PutUInt16LE(bytes, 1, kNominalRawRef);
    PutUInt16LE(bytes, 3, v50Mv);
    PutUInt16LE(bytes, 5, v12Mv);
    PutUInt16LE(bytes, 7, v5aMv);
    PutUInt16LE(bytes, 9, vMin5aMv);
    return bytes;
}

} // namespace kzd::bench

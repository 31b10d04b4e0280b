/*
 * Serves the board's end of the terminal: reading drains the master and stamps the resulting
 * control frames with the caller's time, while writing blocks until the last byte is taken. Status
 * frames are built apart from this, as plain bytes for the caller to send.
 */
#include "bench_board.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace kzd::bench {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Low byte first: 48000 is 0xBB80 and is stored as 80 BB. The caller must leave room for two bytes
// at `at`.
void PutUInt16LE(std::string& bytes, std::size_t at, int value) {
    const auto word = static_cast<std::uint16_t>(value);
    bytes[at] = static_cast<char>(word & 0xFF);
    bytes[at + 1] = static_cast<char>(word >> 8);
}

} // namespace

std::vector<Arrival> BenchBoard::ReadFrames(Clock::time_point readableAt) {
    std::vector<Arrival> arrivals;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t count = ::read(MasterFd(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // Nothing left (EAGAIN), end of file and real errors all end the reading alike, keeping
        // the frames gathered so far.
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
        const ssize_t count = ::write(MasterFd(), bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EAGAIN) {
            // The terminal's buffer is full: wait for room, at most 100 ms, then try again
            // whatever poll() says.
            pollfd watch{MasterFd(), POLLOUT, 0};
            (void)::poll(&watch, 1, 100);
        } else if (count < 0 && errno != EINTR) {
            ThrowErrno("writing to the terminal");
        }
    }
}

std::string StatusFrameBytes(int v50Mv, int v12Mv, int v5aMv, int vMin5aMv) {
    // Bytes not set below stay zero.
    std::string bytes(kStatusFrameSize, '\0');
    PutUInt16LE(bytes, StatusOffset::RawRef, kNominalRawRef);
    PutUInt16LE(bytes, StatusOffset::V50, v50Mv);
    PutUInt16LE(bytes, StatusOffset::V12, v12Mv);
    PutUInt16LE(bytes, StatusOffset::V5A, v5aMv);
    PutUInt16LE(bytes, StatusOffset::VMin5A, vMin5aMv);
    return bytes;
}

} // namespace kzd::bench

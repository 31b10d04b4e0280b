#include "quit_signals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kzd {

namespace {

int writeEnd = -1;

extern "C" void OnQuitSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    (void)::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

int InstallQuitSignals() {
    static int readEnd = -1;
    if (readEnd >= 0) {
        return readEnd;
    }
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        return -1;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
    return readEnd;
}

void DrainQuitSignals(int fd) {
    std::array<char, 64> buffer{};
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
}

} // namespace kzd

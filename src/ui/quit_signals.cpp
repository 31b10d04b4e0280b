#include "quit_signals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <thread>
#include <unistd.h>

namespace kzd {

namespace {

int writeEnd = -1;
// Posted by the first quit signal (sem_post may be called from a signal handler) and by
// DisarmQuitDeadline.
sem_t quitArrived;
sem_t programReturning;
std::atomic<QuitDeadlineAction> deadlineAction{nullptr};

extern "C" void OnQuitSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    (void)::sem_post(&quitArrived);
    errno = savedErrno;
}

bool WasIgnored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Waits for a quit signal, then for the program to return from main; when that takes
// longer than the deadline, ends the process itself.
void WatchQuitDeadline() {
    while (::sem_wait(&quitArrived) != 0) {
    }
    timespec deadline{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kQuitDeadlineSeconds;
    while (::sem_clockwait(&programReturning, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == ETIMEDOUT) {
            const QuitDeadlineAction action = deadlineAction.load();
            ::_exit(action != nullptr ? action() : 1);
        }
    }
}

} // namespace

int InstallQuitSignals() {
    static int readEnd = -1;
    if (readEnd >= 0) {
        return readEnd;
    }
    (void)std::signal(SIGXFSZ, SIG_IGN);
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        return -1;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    (void)::sem_init(&quitArrived, 0, 0);
    (void)::sem_init(&programReturning, 0, 0);
    // Blocks only in sem_wait until a quit signal comes; the process never waits for it.
    std::thread(WatchQuitDeadline).detach();
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (!WasIgnored(signal)) {
            ::sigaction(signal, &action, nullptr);
        }
    }
    return readEnd;
}

void DrainQuitSignals(int fd) {
    std::array<char, 64> buffer{};
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
}

void SetQuitDeadlineAction(QuitDeadlineAction action) {
    deadlineAction.store(action);
}

void DisarmQuitDeadline() {
    (void)::sem_post(&programReturning);
}

} // namespace kzd

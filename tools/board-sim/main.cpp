// kzd-board-sim: a simulated amplifier board on a pseudo-terminal.

#include "board_simulator.h"
#include "link/standard_streams.h"
#include "sim_options.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <span>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr const char* kProgram = "kzd-board-sim";

// SIGINT and SIGTERM (the end of the run), SIGUSR1 and SIGUSR2 (the board pulled and
// plugged back in) are taken through a descriptor that the main loop polls. Their
// dispositions are reset first: a signal ignored since the start (as for background
// jobs of a shell script) would otherwise be discarded and never end the run.
int SignalsFd() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) {
        sigaddset(&signals, signal);
    }
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        return -1;
    }
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) {
        std::signal(signal, SIG_DFL);
    }
    // Printing a path to a reader that has gone must not end the run.
    std::signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
}

} // namespace

int main(int argc, char** argv) {
    kzd::OpenClosedStandardStreams(); // before anything is opened
    kzd::SimOptions options;
    try {
        options = kzd::ParseOptions(std::span<const char* const>(
            argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
    } catch (const kzd::UsageError& error) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram,
                     error.what(), kProgram);
        return 2;
    }
    if (options.Help) {
        std::fputs(kzd::UsageText().c_str(), stdout);
        return 0;
    }
    if (options.Version) {
        std::printf("%s %s\n", kProgram, KZD_VERSION);
        return 0;
    }
    const int signalFd = SignalsFd();
    if (signalFd < 0) {
        std::perror(kProgram);
        return 1;
    }
    try {
        kzd::BoardSimulator simulator(options, signalFd);
        simulator.Run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        (void)close(signalFd);
        return 1;
    }
    (void)close(signalFd);
    return 0;
}

// kzd-check: the bench panel's board check, without a window, for scripts.

#include "board_check.h"
#include "board_watch.h"
#include "check_options.h"
#include "check_report.h"
#include "link/serial_port.h"
#include "link/serial_ports.h"
#include "record_file.h"

#include <csignal>
#include <cstdio>
#include <span>
#include <string>

namespace {

constexpr const char* kProgram = "kzd-check";

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int) {
    stopRequested = 1;
}

// SIGINT and SIGTERM end a watch at the next poll, with its exit status. No SA_RESTART:
// the wait for the next poll returns at once.
void CatchEndingSignals() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM}) {
        (void)sigaction(signal, &action, nullptr);
    }
}

int OpenFailed(const kzd::SerialPortError& error) {
    std::fprintf(stderr, "%s: %s\n%s\n", kProgram, error.what(), error.Reason().c_str());
    return kzd::kExitPortFailed;
}

int ListPorts() {
    for (const kzd::SerialPortEntry& entry : kzd::ListSerialPorts()) {
        if (entry.Target.empty()) {
            std::printf("%s\n", entry.Path.c_str());
        } else {
            std::printf("%s -> %s\n", entry.Path.c_str(), entry.Target.c_str());
        }
    }
    return kzd::kExitPassed;
}

int Check(const kzd::CheckOptions& options) {
    kzd::SerialPort port;
    port.SetDevice(options.Port);
    try {
        port.Open();
    } catch (const kzd::SerialPortError& error) {
        return OpenFailed(error);
    }
    const kzd::CheckRun run =
        kzd::RunCheck(port, options.Sent, options.Frames, options.Timeout, stopRequested);
    port.Close();
    if (run.End != kzd::CheckEnd::Done) {
        std::fprintf(stderr,
                     "%s: no status frame from %s for %.1f s (after %d of %d frames): no "
                     "board, the wrong port or the wrong wiring?\n",
                     kProgram, options.Port.c_str(),
                     static_cast<double>(options.Timeout.count()) / 1000.0, run.Result.Frames,
                     options.Frames);
        return kzd::kExitNoAnswer;
    }
    const kzd::CheckContext context{options.Port, options.Serial, options.Sent,
                                    std::chrono::system_clock::now()};
    const std::string report =
        options.Json ? kzd::CheckJson(context, run.Result) : kzd::CheckText(context, run.Result);
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    if (!options.RecordPath.empty()) {
        try {
            kzd::AppendRecord(options.RecordPath, kzd::RecordHeader(),
                              kzd::RecordLine(context, run.Result));
        } catch (const kzd::RecordError& error) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
            return kzd::kExitRecordFailed;
        }
    }
    return run.Result.Passed() ? kzd::kExitPassed : kzd::kExitFailed;
}

int Watch(const kzd::CheckOptions& options) {
    CatchEndingSignals();
    const kzd::WatchRequest request{options.Port, options.Sent, options.Duration, options.Reconnect,
                                    options.Json};
    try {
        return kzd::RunWatch(request, stdout, stopRequested);
    } catch (const kzd::SerialPortError& error) {
        return OpenFailed(error);
    }
}

} // namespace

int main(int argc, char** argv) {
    kzd::CheckOptions options;
    try {
        options = kzd::ParseCheckOptions(std::span<const char* const>(
            argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
    } catch (const kzd::CheckUsageError& error) {
        std::fprintf(stderr, "%s: %s\n%s", kProgram, error.what(), kzd::CheckUsageText().c_str());
        return kzd::kExitUsage;
    }
    if (options.Help) {
        std::fputs(kzd::CheckHelpText().c_str(), stdout);
        return kzd::kExitPassed;
    }
    if (options.Version) {
        std::printf("%s %s\n", kProgram, KZD_VERSION);
        return kzd::kExitPassed;
    }
    if (options.ListPorts) {
        return ListPorts();
    }
    return options.Watch ? Watch(options) : Check(options);
}

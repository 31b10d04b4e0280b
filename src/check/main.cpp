// kzd-check: the bench panel's board check, without a window, for scripts.

#include "board_check.h"
#include "board_watch.h"
#include "check_options.h"
#include "check_report.h"
#include "link/serial_port.h"
#include "link/serial_ports.h"
#include "link/standard_streams.h"
#include "record_file.h"
#include "station_files.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <span>
#include <string>

namespace {

constexpr const char* kProgram = "kzd-check";

// The number of the signal that asked us to stop, 0 until one does.
volatile std::sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int signal) {
    stopRequested = signal;
}

// SIGINT, SIGTERM and SIGHUP end a check or a watch at the next poll, so its record line
// or end line is still written. No SA_RESTART: the wait for the next poll returns at once.
// A reader that has gone away is reported as a failed write, not a silent death.
void CatchEndingSignals() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        (void)sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

// What was written to standard output has reached it; a full disk or a closed pipe is
// an error, never a success.
int OutputWritten(int status) {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fputs(kzd::LostOutputText(errno != 0 ? errno : EIO).c_str(), stderr);
        return kzd::kExitWriteFailed;
    }
    return status;
}

int ListPorts() {
    std::fputs(kzd::PortListText(kzd::ListSerialPorts()).c_str(), stdout);
    return OutputWritten(kzd::kExitPassed);
}

int StatusOf(kzd::CheckVerdict verdict) {
    switch (verdict) {
    case kzd::CheckVerdict::Pass:
        return kzd::kExitPassed;
    case kzd::CheckVerdict::Fail:
        return kzd::kExitFailed;
    case kzd::CheckVerdict::PortError:
        return kzd::kExitPortFailed;
    case kzd::CheckVerdict::NoAnswer:
    case kzd::CheckVerdict::Stopped:
        break;
    }
    return kzd::kExitNoAnswer;
}

kzd::CheckContext Context(const kzd::CheckOptions& options, const kzd::LimitsFile& limits) {
    kzd::CheckContext context;
    context.Port = options.Port;
    context.Serial = options.Serial;
    context.Sent = kzd::RequestOf(limits.Values, options);
    context.Judged = limits.Values;
    context.FromFile = limits.Source;
    context.Time = std::chrono::system_clock::now();
    context.Station = options.Station;
    context.Operator = options.Operator;
    context.Version = std::string(kzd::ProgramVersion());
    context.PortById = kzd::StablePortName(options.Port);
    return context;
}

// Every check ends with one report, one record line and one JUnit file, whatever ended
// it.
int Check(const kzd::CheckOptions& options, const kzd::LimitsFile& limits) {
    CatchEndingSignals();
    kzd::CheckContext context = Context(options, limits);
    const int frames = context.Judged.Frames;
    const auto start = std::chrono::steady_clock::now();
    kzd::CheckRun run;
    kzd::CheckOutcome outcome;
    kzd::SerialPort port;
    port.SetDevice(options.Port);
    try {
        port.Open();
        const std::string device = kzd::SerialPort::ResolveDevicePath(options.Port);
        run = kzd::RunCheck(port, context.Sent, context.Judged, frames, options.Timeout,
                            stopRequested, [&] { return kzd::LineGone(port, device); });
        port.Close();
        outcome = kzd::JudgeCheck(run, context, frames, options.Timeout, stopRequested);
        if (outcome.Verdict != kzd::CheckVerdict::Pass &&
            outcome.Verdict != kzd::CheckVerdict::Fail) {
            std::fprintf(stderr, "%s: %s\n", kProgram, outcome.Reason.c_str());
        }
    } catch (const kzd::SerialPortError& error) {
        std::fprintf(stderr, "%s: %s\n%s\n", kProgram, error.what(), error.Reason().c_str());
        outcome = {kzd::CheckVerdict::PortError, std::string(error.what()) + ": " + error.Reason()};
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    context.Time = std::chrono::system_clock::now();

    const bool judged =
        outcome.Verdict == kzd::CheckVerdict::Pass || outcome.Verdict == kzd::CheckVerdict::Fail;
    if (options.Format == kzd::OutputFormat::Json) {
        std::fputs(kzd::CheckJson(context, run.Result, outcome).c_str(), stdout);
    } else if (judged) {
        std::fputs(kzd::CheckText(context, run.Result).c_str(), stdout);
    }
    int status = OutputWritten(StatusOf(outcome.Verdict));
    if (!options.RecordPath.empty()) {
        try {
            kzd::AppendRecord(options.RecordPath, kzd::RecordHeader(),
                              kzd::RecordLine(context, run.Result, outcome));
        } catch (const kzd::RecordError& error) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
            status = kzd::kExitWriteFailed;
        }
    }
    if (!options.JunitPath.empty()) {
        try {
            kzd::ReplaceFile(options.JunitPath,
                             kzd::JunitXml(context, run.Result, outcome, elapsed));
        } catch (const kzd::OutputFileError& error) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
            status = kzd::kExitWriteFailed;
        }
    }
    if (outcome.Verdict == kzd::CheckVerdict::Stopped && status != kzd::kExitWriteFailed) {
        // Ended as the signal would have ended it, for the shell and the script.
        const int signal = stopRequested;
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return status;
}

int Watch(const kzd::CheckOptions& options, const kzd::LimitsFile& limits) {
    CatchEndingSignals();
    kzd::WatchRequest request;
    request.Who = Context(options, limits);
    request.Duration = options.Duration;
    request.Reconnect = options.Reconnect;
    request.Format = options.Format;
    const int status = kzd::RunWatch(request, stdout, stderr, stopRequested);
    return status == kzd::kExitWriteFailed ? status : OutputWritten(status);
}

} // namespace

int main(int argc, char** argv) {
    kzd::OpenClosedStandardStreams(); // before anything is opened
    kzd::IgnoreFileSizeSignal();
    // Everything printed before OutputWritten's flush stays in the buffer, so the flush
    // meets a failing write itself and reports its cause. With the default 4 KiB, a
    // longer text (the help) was partly written by fputs, whose error OutputWritten saw
    // only as "Input/output error".
    static char outputBuffer[64 * 1024];
    (void)std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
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
        return OutputWritten(kzd::kExitPassed);
    }
    if (options.Version) {
        std::printf("%s %s\n", kProgram, std::string(kzd::ProgramVersion()).c_str());
        return OutputWritten(kzd::kExitPassed);
    }
    if (options.ListPorts) {
        return ListPorts();
    }
    // The limits before anything else: a file that cannot be used never reaches a board.
    kzd::LimitsFile limits;
    if (!options.LimitsPath.empty()) {
        try {
            limits = kzd::LoadLimitsFile(options.LimitsPath);
        } catch (const kzd::LimitsError& error) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
            return kzd::kExitUsage;
        }
    }
    limits.Values = kzd::LimitsInForce(limits.Values, options);
    if (options.PrintLimits) {
        std::fputs(
            kzd::FormatLimits(limits.Values, options.LimitsPath.empty() ? nullptr : &limits.Source)
                .c_str(),
            stdout);
        return OutputWritten(kzd::kExitPassed);
    }
    return options.Watch ? Watch(options, limits) : Check(options, limits);
}

// kzd-check: the bench panel's board check, without a window, for scripts.

#include "board_check.h"
#include "board_watch.h"
#include "check_flow.h"
#include "check_judging.h"
#include "check_options.h"
#include "check_text.h"
#include "early_connection.h"
#include "junit_xml.h"
#include "link/serial_port.h"
#include "link/serial_ports.h"
#include "link/standard_streams.h"
#include "record_file.h"
#include "results/attempt_id.h"
#include "results/layouts.h"
#include "results/stored_attempt.h"
#include "results/verdict.h"
#include "spool.h"
#include "station_files.h"
#include "store/connection.h"
#include "store/conninfo.h"
#include "store/schema.h"
#include "store/store_attempt.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr const char* kProgram = "kzd-check";

// The number of the signal that asked us to stop, 0 until one does.
volatile std::sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int signal) {
    stopRequested = signal;
}

// SIGINT, SIGTERM and SIGHUP end a check or a watch at the next poll, so its record line
// or end line is still written. Caught from the first line of main on, so that a stop at
// any moment of an attempt leaves its result; unblocked, since a parent may start us with
// them blocked, and one that came before main is taken then. No SA_RESTART: the wait for
// the next poll returns at once. A reader that has gone away is reported as a failed
// write, not a silent death.
void CatchEndingSignals() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        (void)sigaction(signal, &action, nullptr);
        sigaddset(&ending, signal);
    }
    (void)sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// Ends the program as the signal that asked it to stop would have, for the shell and the
// script (status 130, 143 or 129); `status` when none did.
int EndAsAsked(int status) {
    const int signal = stopRequested;
    if (signal != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return status;
}

// Why the first write to standard output that failed did, 0 while none has.
int outputError = 0;

// Text for standard output. A text longer than its buffer is written (and may fail) here
// already, not at the flush.
void Print(const std::string& text) {
    errno = 0;
    if (std::fputs(text.c_str(), stdout) == EOF && outputError == 0) {
        outputError = errno != 0 ? errno : EIO;
    }
}

// What was written to standard output has reached it; a full disk or a closed pipe is
// an error, never a success.
int OutputWritten(int status) {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int error = outputError != 0 ? outputError : errno != 0 ? errno : EIO;
        std::fputs(kzd::LostOutputText(error).c_str(), stderr);
        return kzd::kExitWriteFailed;
    }
    return status;
}

int ListPorts() {
    Print(kzd::PortListText(kzd::ListSerialPorts()));
    return OutputWritten(kzd::kExitPassed);
}

// What the check flow says and hears in this program: standard output and error, and
// the signal that stops it.
kzd::FlowIo ProgramIo() {
    kzd::FlowIo io;
    io.Stop = &stopRequested;
    io.Print = Print;
    io.Written = OutputWritten;
    io.Warn = [](const std::string& warning) {
        std::fprintf(stderr, "%s: %s\n", kProgram, warning.c_str());
    };
    return io;
}

kzd::ConnectOptions Connecting(const kzd::CheckOptions& options) {
    return kzd::Connecting(options, &stopRequested);
}

// --init: the line's database created, or brought up to this version.
int InitDatabase(const kzd::CheckOptions& options) {
    try {
        kzd::PgConnection connection(options.Database, Connecting(options));
        const kzd::SchemaUpgrade upgrade = kzd::InitSchema(connection);
        std::string done = "already up to date";
        if (upgrade.From == 0) {
            done = "created";
        } else if (upgrade.From != upgrade.To) {
            done = "upgraded from " + std::to_string(upgrade.From);
        }
        Print("schema version " + std::to_string(upgrade.To) + " (" + done + ")\n");
        return OutputWritten(kzd::kExitPassed);
    } catch (const kzd::StoreError& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return kzd::kExitDatabase;
    }
}

// The warning SendSpool gives, on standard error.
void Warn(const std::string& warning) {
    std::fprintf(stderr, "%s: %s\n", kProgram, warning.c_str());
}

// --sync: the login tried, even with nothing to send, then what waits in the spool sent;
// status 0 when nothing waits at the end, 6 when the database failed or something does,
// 5 when lines were set aside.
int Sync(const kzd::CheckOptions& options) {
    if (options.Database.empty()) {
        std::fprintf(stderr,
                     "%s: --sync needs --database CONNINFO, or the station file's database\n",
                     kProgram);
        return kzd::kExitUsage;
    }
    const std::string spool = kzd::SpoolPath(ProgramIo());
    if (spool.empty()) {
        return kzd::kExitWriteFailed;
    }
    const std::string target = kzd::MaskedConninfo(options.Database);
    std::unique_ptr<kzd::PgConnection> connection;
    std::optional<kzd::StoreError> unreachable;
    int version = 0;
    try {
        connection = std::make_unique<kzd::PgConnection>(options.Database, Connecting(options));
        version = kzd::SchemaVersion(*connection);
        Print("the line's database " + target + ": the login works, schema version " +
              std::to_string(version) + "\n");
    } catch (const kzd::StoreError& error) {
        unreachable = error;
    }
    kzd::SpoolSent sent;
    try {
        sent = kzd::SendSpool(
            spool,
            [&](const kzd::StoredAttempt& attempt) {
                if (unreachable) {
                    throw *unreachable;
                }
                (void)kzd::StoreAttempt(*connection, attempt);
            },
            Warn);
    } catch (const kzd::RecordError& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return kzd::kExitWriteFailed;
    }
    if (unreachable) {
        std::fprintf(stderr, "%s: the line's database %s: %s\n", kProgram, target.c_str(),
                     unreachable->Reason().c_str());
    } else if (version == 0) {
        std::fprintf(stderr,
                     "%s: the line's database %s has no schema yet: kzd-check --database "
                     "CONNINFO --init sets it up\n",
                     kProgram, target.c_str());
    }
    if (!sent.Failure.empty() && !unreachable) {
        std::fprintf(stderr, "%s: the line's database %s could not take the attempts (%s)\n",
                     kProgram, target.c_str(), sent.Failure.c_str());
    }
    Print("sent " + std::to_string(sent.Sent) + ", " + kzd::Waiting(sent.Waiting, false) + "\n");
    // Lines set aside first: a person has to look at them, and the next --sync will not
    // say so again.
    int status =
        sent.Waiting == 0 && !unreachable && version != 0 ? kzd::kExitPassed : kzd::kExitDatabase;
    if (sent.SetAside > 0) {
        status = kzd::kExitWriteFailed;
    }
    return OutputWritten(status);
}

// Every check ends with one report, one record line and one JUnit file, whatever ended
// it, and a stop at any moment is a STOPPED check.
int Check(const kzd::CheckOptions& options, const kzd::LimitsFile& limits) {
    const kzd::FlowIo io = ProgramIo();
    // A stop wins over whatever else failed on the way out (which was said).
    return EndAsAsked(kzd::RunCheckFlow(options, limits, io).Status);
}

int Watch(const kzd::CheckOptions& options, const kzd::LimitsFile& limits) {
    kzd::WatchRequest request;
    request.Who = kzd::ContextOf(options, limits);
    request.Duration = options.Duration;
    request.Reconnect = options.Reconnect;
    request.Format = options.Format;
    kzd::WatchOutcome outcome = kzd::RunWatch(request, stdout, stderr, stopRequested);
    int status =
        outcome.Status == kzd::kExitWriteFailed ? outcome.Status : OutputWritten(outcome.Status);
    kzd::CheckOutcome ending{outcome.Verdict, outcome.Reason};
    kzd::CheckContext who = request.Who;
    who.Started = outcome.Started;
    who.Time = outcome.Ended;
    const kzd::WatchRecord watch{outcome.EndedBy, outcome.Log,
                                 status == kzd::kExitWriteFailed ? "" : outcome.LogSha256};
    // Whatever ended the watch, its line goes into the record, and the spool before it.
    // The signal that ended it does not give up a wait for the record's lock, nor the
    // database's; another one does.
    const int endedBy = stopRequested;
    stopRequested = 0;
    const kzd::FlowIo io = ProgramIo();
    kzd::SpoolOnce spool(options, io);
    const auto spoolTheAttempt = [&] {
        spool.Append([&] {
            return kzd::StoredAttemptOf(kzd::MakeAttemptRecord(who, outcome.Frames, ending, watch));
        });
    };
    if (!options.RecordPath.empty() || !options.RecordFolder.empty()) {
        const int recordStatus =
            kzd::AppendTheRecord(options, kzd::WatchRecordLine(who, outcome.Frames, ending, watch),
                                 ending, spoolTheAttempt, io);
        if (recordStatus != kzd::kExitPassed) {
            status = recordStatus;
        } else if (ending.Verdict != outcome.Verdict) {
            status = kzd::StatusOf(ending.Verdict); // the wait was stopped
        }
    }
    spoolTheAttempt();
    if (spool.Status() != kzd::kExitPassed) {
        status = spool.Status();
    }
    // A watch stopped (before its --duration, or in the wait for the record) sends
    // nothing now, as a stopped check; otherwise a signal in the database's wait stops it.
    bool stoppedLater = false;
    if (ending.Verdict == kzd::CheckVerdict::Stopped && stopRequested == 0) {
        stopRequested = endedBy;
    }
    if (kzd::SendSpooled(options, spool, io) != kzd::kExitPassed) {
        status = kzd::kExitWriteFailed;
    }
    if (ending.Verdict != kzd::CheckVerdict::Stopped) {
        stoppedLater = stopRequested != 0;
        if (!stoppedLater) {
            stopRequested = endedBy;
        }
    }
    // A stop wins over whatever else failed on the way out (which was said).
    if (ending.Verdict == kzd::CheckVerdict::Stopped || stoppedLater) {
        return EndAsAsked(status);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    CatchEndingSignals(); // before anything else: a stop from here on is an attempt's result
    kzd::OpenClosedStandardStreams(); // before anything is opened
    kzd::IgnoreFileSizeSignal();
    kzd::CheckOptions options;
    try {
        options = kzd::ParseCheckOptions(std::span<const char* const>(
            argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
    } catch (const kzd::CheckUsageError& error) {
        std::fprintf(stderr, "%s: %s\n%s", kProgram, error.what(), kzd::CheckUsageText().c_str());
        return EndAsAsked(kzd::kExitUsage);
    }
    if (options.Help) {
        Print(kzd::CheckHelpText());
        return EndAsAsked(OutputWritten(kzd::kExitPassed));
    }
    if (options.Version) {
        Print(std::string(kProgram) + " " + std::string(kzd::ProgramVersion()) + "\n");
        return EndAsAsked(OutputWritten(kzd::kExitPassed));
    }
    if (options.ListPorts) {
        return EndAsAsked(ListPorts());
    }
    if (options.Init) {
        return EndAsAsked(InitDatabase(options));
    }
    // The station files, the user's over the machine's, the command line over both.
    const kzd::StationFilePaths stationPaths = kzd::StationFilesOfEnvironment();
    kzd::StationFile station;
    try {
        station = kzd::MergeStationFiles(kzd::LoadStationFile(stationPaths.System),
                                         kzd::LoadStationFile(stationPaths.User));
    } catch (const kzd::LimitsError& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return EndAsAsked(kzd::kExitUsage);
    }
    if (options.Sync) {
        kzd::ApplyStationDatabase(options, station);
        return EndAsAsked(Sync(options));
    }
    if (options.PrintStation) {
        Print(kzd::StationText(options, station, stationPaths) +
              kzd::SpoolText(kzd::SpoolPathOfEnvironment(), std::chrono::system_clock::now()));
        return EndAsAsked(OutputWritten(kzd::kExitPassed));
    }
    try {
        kzd::ApplyStationFile(options, station);
    } catch (const kzd::CheckUsageError& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return EndAsAsked(kzd::kExitUsage);
    }
    // The limits before anything else: a file that cannot be used never reaches a board.
    kzd::LimitsFile limits;
    try {
        if (!options.LimitsChoices.empty()) {
            // The station's variants: the serial's pattern chooses one, or nothing is
            // checked.
            std::vector<kzd::LimitsFile> files;
            for (const std::string& path : options.LimitsChoices) {
                files.push_back(kzd::LoadLimitsFile(path));
            }
            if (options.Serial.empty()) {
                std::fprintf(stderr,
                             "%s: this station checks %zu variants, chosen by the serial: give "
                             "--serial SN (or --limits FILE)\n",
                             kProgram, files.size());
                return EndAsAsked(kzd::kExitUsage);
            }
            const kzd::LimitsChoice choice = kzd::LimitsForSerial(files, options.Serial);
            if (choice.Chosen == nullptr) {
                std::fprintf(stderr, "%s: %s\n", kProgram, choice.Problem.c_str());
                return EndAsAsked(kzd::kExitUsage);
            }
            limits = *choice.Chosen;
            options.LimitsPath = limits.Source.Path;
        } else if (!options.LimitsPath.empty()) {
            limits = kzd::LoadLimitsFile(options.LimitsPath);
        }
    } catch (const kzd::LimitsError& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return EndAsAsked(kzd::kExitUsage);
    }
    limits.Values = kzd::LimitsInForce(limits.Values, options);
    if (options.PrintLimits) {
        Print(kzd::FormatLimits(limits.Values,
                                options.LimitsPath.empty() ? nullptr : &limits.Source));
        return EndAsAsked(OutputWritten(kzd::kExitPassed));
    }
    // A board of another variant is not judged by these limits: refused before the port.
    if (!options.Serial.empty() && !kzd::SerialMatches(limits.Values, options.Serial)) {
        std::fprintf(stderr,
                     "%s: the serial %s does not match the serial pattern of the variant %s "
                     "(serial_pattern = \"%s\" in %s): a board of another variant is not "
                     "judged by these limits\n",
                     kProgram, options.Serial.c_str(), limits.Source.Variant.c_str(),
                     limits.Values.SerialPattern.c_str(), limits.Source.Path.c_str());
        return EndAsAsked(kzd::kExitUsage);
    }
    try {
        return options.Watch ? Watch(options, limits) : Check(options, limits);
    } catch (const kzd::AttemptIdError& error) {
        // Nothing was sent: an attempt without its id would be one no store can tell apart.
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return EndAsAsked(kzd::kExitWriteFailed);
    }
}

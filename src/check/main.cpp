// kzd-check: the bench panel's board check, without a window, for scripts.

#include "board_check.h"
#include "board_watch.h"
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

// Every wait for the database bounded by the station's wait, and given up at a stop.
kzd::ConnectOptions Connecting(const kzd::CheckOptions& options) {
    kzd::ConnectOptions connecting;
    connecting.Wait = options.DatabaseWait;
    connecting.Timeout = std::chrono::ceil<std::chrono::seconds>(options.DatabaseWait);
    connecting.Stop = &stopRequested;
    return connecting;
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

// "1 attempt waits", "2 attempts wait"; with `noun` false the count and the verb alone.
std::string Waiting(int count, bool noun = true) {
    const std::string number = std::to_string(count);
    if (!noun) {
        return number + (count == 1 ? " waits" : " wait");
    }
    return number + (count == 1 ? " attempt waits" : " attempts wait");
}

// The warning SendSpool gives, on standard error.
void Warn(const std::string& warning) {
    std::fprintf(stderr, "%s: %s\n", kProgram, warning.c_str());
}

// Everything in the spool sent to the database, one connection for all of them, opened
// only when there is something to send.
// `early`, when given, is the connection opened while the board was checked.
kzd::SpoolSent SendWaiting(const kzd::CheckOptions& options, const std::string& spool,
                           kzd::EarlyConnection* early = nullptr) {
    std::unique_ptr<kzd::PgConnection> connection;
    return kzd::SendSpool(
        spool,
        [&](const kzd::StoredAttempt& attempt) {
            if (!connection) {
                connection = early != nullptr ? early->Take()
                                              : std::make_unique<kzd::PgConnection>(
                                                    options.Database, Connecting(options));
            }
            (void)kzd::StoreAttempt(*connection, attempt);
        },
        Warn);
}

// The spool's place, or empty after saying why there is none.
std::string SpoolPath() {
    std::string spool = kzd::SpoolPathOfEnvironment();
    if (spool.empty()) {
        std::fprintf(stderr,
                     "%s: the spool has no folder: neither XDG_STATE_HOME nor HOME is set\n",
                     kProgram);
    }
    return spool;
}

// With a database, an attempt goes into the spool, durably, before its record line and
// before anything is printed: a kill at any moment after leaves it on its way to the
// database. Once: the record's lock may hand it over, then the end of the check does.
class SpoolOnce {
public:
    explicit SpoolOnce(const kzd::CheckOptions& options) : wanted_(!options.Database.empty()) {}

    // Appends what `attempt` makes, unless that was done or there is no database; a spool
    // that cannot be written is said, and is a record that cannot (Status()).
    void Append(const std::function<kzd::StoredAttempt()>& attempt) {
        if (!wanted_ || tried_) {
            return;
        }
        tried_ = true;
        path_ = SpoolPath();
        if (path_.empty()) {
            status_ = kzd::kExitWriteFailed;
            return;
        }
        try {
            kzd::AppendToSpool(path_, attempt());
            spooled_ = true;
        } catch (const kzd::RecordError& error) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
            status_ = kzd::kExitWriteFailed;
        }
    }
    bool Spooled() const { return spooled_; }
    const std::string& Path() const { return path_; }
    int Status() const { return status_; }

private:
    bool wanted_;
    bool tried_ = false;
    bool spooled_ = false;
    std::string path_;
    int status_ = kzd::kExitPassed;
};

// After the verdict is out: everything waiting in the spool sent, each wait bounded and
// given up at a stop (then the attempts stay). A database that does not take them leaves
// the verdict and the status as they are; a spool that cannot be read or rewritten is a
// record that cannot. A stop that came before this sends nothing: the program is to end.
// Returns the status.
int SendSpooled(const kzd::CheckOptions& options, const SpoolOnce& spooled,
                kzd::EarlyConnection* early = nullptr) {
    if (!spooled.Spooled()) {
        return kzd::kExitPassed;
    }
    if (stopRequested != 0) {
        std::fprintf(stderr,
                     "%s: stopped before the line's database %s was sent the attempt: it is "
                     "kept in %s (kzd-check --sync sends it)\n",
                     kProgram, kzd::MaskedConninfo(options.Database).c_str(),
                     spooled.Path().c_str());
        return kzd::kExitPassed;
    }
    try {
        const kzd::SpoolSent sent = SendWaiting(options, spooled.Path(), early);
        if (!sent.Failure.empty()) {
            std::fprintf(stderr,
                         "%s: the line's database %s could not take the attempt (%s): it is "
                         "kept in %s, %s (kzd-check --sync sends them)\n",
                         kProgram, kzd::MaskedConninfo(options.Database).c_str(),
                         sent.Failure.c_str(), spooled.Path().c_str(),
                         Waiting(sent.Waiting).c_str());
        }
    } catch (const kzd::RecordError& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return kzd::kExitWriteFailed;
    }
    return kzd::kExitPassed;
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
    const std::string spool = SpoolPath();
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
    Print("sent " + std::to_string(sent.Sent) + ", " + Waiting(sent.Waiting, false) + "\n");
    // Lines set aside first: a person has to look at them, and the next --sync will not
    // say so again.
    int status =
        sent.Waiting == 0 && !unreachable && version != 0 ? kzd::kExitPassed : kzd::kExitDatabase;
    if (sent.SetAside > 0) {
        status = kzd::kExitWriteFailed;
    }
    return OutputWritten(status);
}

kzd::CheckContext Context(const kzd::CheckOptions& options, const kzd::LimitsFile& limits) {
    kzd::CheckContext context;
    context.AttemptId = kzd::NewAttemptId();
    context.Port = options.Port;
    context.Serial = options.Serial;
    context.Sent = kzd::RequestOf(limits.Values, options);
    context.Judged = limits.Values;
    context.FromFile = limits.Source;
    context.Started = std::chrono::system_clock::now();
    context.Time = context.Started;
    context.Station = options.Station;
    context.Operator = options.Operator;
    context.Version = std::string(kzd::ProgramVersion());
    context.PortById = kzd::StablePortName(options.Port);
    return context;
}

// The record line of a check or a watch, appended; `locked` is called once the record's
// lock is held, before the line is written. A stop while another program holds the
// record's lock gives the wait up: the attempt is then STOPPED, and `outcome` says so with
// what the board showed. Returns the exit status.
int AppendTheRecord(const kzd::CheckOptions& options, const std::string& line,
                    kzd::CheckOutcome& outcome, const std::function<void()>& locked) {
    kzd::LockWait wait;
    wait.Stop = &stopRequested;
    wait.Locked = locked;
    wait.Waiting = [](const std::string& path, const std::string& holder) {
        std::fprintf(stderr,
                     "%s: waiting for the record %s, locked by %s (SIGINT, SIGTERM or SIGHUP "
                     "stops the wait, and the line is not written)\n",
                     kProgram, path.c_str(), holder.c_str());
    };
    try {
        if (!options.RecordPath.empty()) {
            kzd::AppendRecord(options.RecordPath, kzd::RecordHeader(), line, wait);
        } else {
            const kzd::FolderRecord record = kzd::AppendToRecordFolder(
                options.RecordFolder, options.Station, kzd::RecordHeader(), line, wait);
            if (!record.Replaced.empty()) {
                std::fprintf(stderr,
                             "%s: the record %s was written by an older kzd-check: this check "
                             "starts %s beside it, and the old file is left as it is\n",
                             kProgram, record.Replaced.c_str(), record.Path.c_str());
            }
        }
    } catch (const kzd::RecordWaitStopped& stopped) {
        std::string board(kzd::VerdictWord(outcome.Verdict));
        if (!outcome.Reason.empty()) {
            board += ", " + outcome.Reason;
        }
        outcome = {kzd::CheckVerdict::Stopped,
                   kzd::StoppedBy(stopRequested,
                                  "while waiting for the record " + stopped.Path() +
                                      ", locked by " + stopped.Holder() +
                                      ": the record line was not written (the board: " + board +
                                      ")")};
        std::fprintf(stderr, "%s: %s\n", kProgram, outcome.Reason.c_str());
    } catch (const kzd::RecordError& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return kzd::kExitWriteFailed;
    }
    return kzd::kExitPassed;
}

// Every check ends with one report, one record line and one JUnit file, whatever ended
// it, and a stop at any moment is a STOPPED check.
int Check(const kzd::CheckOptions& options, const kzd::LimitsFile& limits) {
    kzd::CheckContext context = Context(options, limits);
    const int frames = context.Judged.Frames;
    const auto start = std::chrono::steady_clock::now();
    kzd::CheckRun run;
    kzd::CheckOutcome outcome;
    kzd::SerialPort port;
    port.SetDevice(options.Port);
    // The database's session opens while the board is checked.
    std::optional<kzd::EarlyConnection> early;
    if (!options.Database.empty()) {
        early.emplace(options.Database, Connecting(options));
    }
    try {
        if (stopRequested != 0) {
            // Nothing was sent to the board.
            outcome = {kzd::CheckVerdict::Stopped,
                       kzd::StoppedBy(stopRequested, "before the port was opened")};
        } else {
            port.Open();
            const std::string device = kzd::SerialPort::ResolveDevicePath(options.Port);
            run = kzd::RunCheck(port, context.Sent, context.Judged, frames, options.Timeout,
                                stopRequested, [&] { return kzd::LineGone(port, device); });
            port.Close();
            outcome = kzd::JudgeCheck(run, context, frames, options.Timeout, stopRequested);
        }
        if (!kzd::JudgesTheBoard(outcome.Verdict)) {
            std::fprintf(stderr, "%s: %s\n", kProgram, outcome.Reason.c_str());
        }
    } catch (const kzd::SerialPortError& error) {
        std::fprintf(stderr, "%s: %s\n%s\n", kProgram, error.what(), error.Reason().c_str());
        outcome = {kzd::CheckVerdict::PortError, std::string(error.what()) + ": " + error.Reason()};
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    context.Time = std::chrono::system_clock::now();

    const bool judged = kzd::JudgesTheBoard(outcome.Verdict);
    // Everything the board earned before any wait for the database: the spool line, the
    // record line (the spool line first, under the record's lock: a stop while it waits
    // for the lock is part of the result), the output, the JUnit file.
    SpoolOnce spool(options);
    const auto spoolTheAttempt = [&] {
        spool.Append([&] {
            return kzd::StoredAttemptOf(kzd::MakeAttemptRecord(context, run.Result, outcome));
        });
    };
    int recordStatus = kzd::kExitPassed;
    if (!options.RecordPath.empty() || !options.RecordFolder.empty()) {
        recordStatus = AppendTheRecord(options, kzd::RecordLine(context, run.Result, outcome),
                                       outcome, spoolTheAttempt);
    }
    // The database keeps it whether or not the record could.
    spoolTheAttempt();
    if (options.Format == kzd::OutputFormat::Json) {
        Print(kzd::CheckJson(context, run.Result, outcome));
    } else if (judged) {
        Print(kzd::CheckText(context, run.Result));
    }
    int status = OutputWritten(kzd::StatusOf(outcome.Verdict));
    if (recordStatus != kzd::kExitPassed) {
        status = recordStatus;
    }
    if (spool.Status() != kzd::kExitPassed) {
        status = spool.Status();
    }
    if (!options.JunitPath.empty()) {
        try {
            kzd::ReplaceFile(
                options.JunitPath,
                kzd::JunitXml(kzd::MakeAttemptRecord(context, run.Result, outcome), elapsed));
        } catch (const kzd::OutputFileError& error) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
            status = kzd::kExitWriteFailed;
        }
    }
    // Then the database.
    if (SendSpooled(options, spool, early ? &*early : nullptr) != kzd::kExitPassed) {
        status = kzd::kExitWriteFailed;
    }
    early.reset(); // an opening still under way ends within its bound, or at once at a stop
    // A stop wins over whatever else failed on the way out (which was said).
    return EndAsAsked(status);
}

int Watch(const kzd::CheckOptions& options, const kzd::LimitsFile& limits) {
    kzd::WatchRequest request;
    request.Who = Context(options, limits);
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
    SpoolOnce spool(options);
    const auto spoolTheAttempt = [&] {
        spool.Append([&] {
            return kzd::StoredAttemptOf(kzd::MakeAttemptRecord(who, outcome.Frames, ending, watch));
        });
    };
    if (!options.RecordPath.empty() || !options.RecordFolder.empty()) {
        const int recordStatus =
            AppendTheRecord(options, kzd::WatchRecordLine(who, outcome.Frames, ending, watch),
                            ending, spoolTheAttempt);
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
    if (SendSpooled(options, spool) != kzd::kExitPassed) {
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
    if (!options.LimitsPath.empty()) {
        try {
            limits = kzd::LoadLimitsFile(options.LimitsPath);
        } catch (const kzd::LimitsError& error) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
            return EndAsAsked(kzd::kExitUsage);
        }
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

// The check of one board, from the port to the database, for every program that checks.

#include "check_flow.h"

#include "check_judging.h"
#include "check_text.h"
#include "early_connection.h"
#include "junit_xml.h"
#include "link/serial_port.h"
#include "record_file.h"
#include "results/attempt_id.h"
#include "results/layouts.h"
#include "results/stored_attempt.h"
#include "results/verdict.h"
#include "spool.h"
#include "station_files.h"
#include "store/conninfo.h"
#include "store/store_attempt.h"

#include <memory>
#include <optional>

namespace kzd {

namespace {

// A flag no one sets, for a flow run without one.
const volatile std::sig_atomic_t kNeverStopped = 0;

// Gives a reference rather than a value, so a signal that arrives later is seen by whoever holds
// it.
const volatile std::sig_atomic_t& StopOf(const FlowIo& io) {
    return io.Stop != nullptr ? *io.Stop : kNeverStopped;
}

void Say(const FlowIo& io, const std::string& text) {
    if (io.Warn) {
        io.Warn(text);
    }
}

} // namespace

ConnectOptions Connecting(const CheckOptions& options, const volatile std::sig_atomic_t* stop) {
    ConnectOptions connecting;
    connecting.Wait = options.DatabaseWait;
    // Wait keeps the option's exact length, while Timeout takes whole seconds and is rounded up:
    // 2.5 s gives 3, and 0.4 s gives 1 instead of 0.
    connecting.Timeout = std::chrono::ceil<std::chrono::seconds>(options.DatabaseWait);
    connecting.Stop = stop;
    return connecting;
}

std::string Waiting(int count, bool noun) {
    const std::string number = std::to_string(count);
    if (!noun) {
        return number + (count == 1 ? " waits" : " wait");
    }
    return number + (count == 1 ? " attempt waits" : " attempts wait");
}

std::string SpoolPath(const FlowIo& io) {
    std::string spool = SpoolPathOfEnvironment();
    if (spool.empty()) {
        Say(io, "the spool has no folder: neither XDG_STATE_HOME nor HOME is set");
    }
    return spool;
}

// Holds a reference to `io`, which must outlive this object. An empty database option makes Append
// do nothing.
SpoolOnce::SpoolOnce(const CheckOptions& options, const FlowIo& io)
    : io_(io), wanted_(!options.Database.empty()) {}

void SpoolOnce::Append(const std::function<StoredAttempt()>& attempt) {
    if (!wanted_ || tried_) {
        return;
    }
    // Set before the attempt is made, so a failure is not tried again: the second call at the end
    // of the check would otherwise repeat the warning.
    tried_ = true;
    path_ = SpoolPath(io_);
    if (path_.empty()) {
        status_ = kExitWriteFailed;
        return;
    }
    try {
        // `attempt` runs only here, so a caller that captures by reference stores the state of
        // this moment.
        AppendToSpool(path_, attempt());
        spooled_ = true;
    } catch (const RecordError& error) {
        Say(io_, error.what());
        status_ = kExitWriteFailed;
    }
}

int AppendTheRecord(const CheckOptions& options, const std::string& line, CheckOutcome& outcome,
                    const std::function<void()>& locked, const FlowIo& io) {
    LockWait wait;
    wait.Stop = io.Stop;
    // Passed on to run under the lock: a stop during the wait means it has not run, and the caller
    // can still spool the STOPPED outcome.
    wait.Locked = locked;
    wait.Waiting = [&io](const std::string& path, const std::string& holder) {
        Say(io, "waiting for the record " + path + ", locked by " + holder +
                    " (SIGINT, SIGTERM or SIGHUP stops the wait, and the line is not written)");
    };
    try {
        // A single record path wins over the folder when both are set.
        if (!options.RecordPath.empty()) {
            AppendRecord(options.RecordPath, RecordHeader(), line, wait);
        } else {
            const FolderRecord record = AppendToRecordFolder(options.RecordFolder, options.Station,
                                                             RecordHeader(), line, wait);
            if (!record.Replaced.empty()) {
                Say(io, "the record " + record.Replaced +
                            " was written by an older kzd-check: this check starts " + record.Path +
                            " beside it, and the old file is left as it is");
            }
        }
    } catch (const RecordWaitStopped& stopped) {
        // The board's verdict and reason are saved as text first, because the next statement
        // overwrites `outcome`; a failed board then shows in brackets at the end of the STOPPED
        // reason.
        std::string board(VerdictWord(outcome.Verdict));
        if (!outcome.Reason.empty()) {
            board += ", " + outcome.Reason;
        }
        outcome = {CheckVerdict::Stopped,
                   StoppedBy(StopOf(io),
                             "while waiting for the record " + stopped.Path() + ", locked by " +
                                 stopped.Holder() +
                                 ": the record line was not written (the board: " + board + ")")};
        Say(io, outcome.Reason);
    } catch (const RecordError& error) {
        Say(io, error.what());
        return kExitWriteFailed;
    }
    // A stopped wait also comes here: its exit status follows from the STOPPED verdict in
    // `outcome`, not from this return.
    return kExitPassed;
}

SpoolSent SendWaiting(const CheckOptions& options, const std::string& spool, const FlowIo& io,
                      EarlyConnection* early) {
    std::unique_ptr<PgConnection> connection;
    return SendSpool(
        spool,
        [&](const StoredAttempt& attempt) {
            // Null only until the first connect succeeds, so later attempts reuse the session and
            // Take() is not asked again.
            if (!connection) {
                connection = early != nullptr ? early->Take()
                                              : std::make_unique<PgConnection>(
                                                    options.Database, Connecting(options, io.Stop));
            }
            (void)StoreAttempt(*connection, attempt);
        },
        [&io](const std::string& warning) { Say(io, warning); });
}

int SendSpooled(const CheckOptions& options, const SpoolOnce& spooled, const FlowIo& io,
                EarlyConnection* early) {
    // Without an attempt spooled by this check nothing is sent, even if older ones wait in the
    // spool.
    if (!spooled.Spooled()) {
        return kExitPassed;
    }
    if (StopOf(io) != 0) {
        Say(io, "stopped before the line's database " + MaskedConninfo(options.Database) +
                    " was sent the attempt: it is kept in " + spooled.Path() +
                    " (kzd-check --sync sends it)");
        return kExitPassed;
    }
    try {
        const SpoolSent sent = SendWaiting(options, spooled.Path(), io, early);
        // A database failure arrives as text in `sent` and leaves the status alone; a RecordError
        // from the spool changes it.
        if (!sent.Failure.empty()) {
            Say(io, "the line's database " + MaskedConninfo(options.Database) +
                        " could not take the attempt (" + sent.Failure + "): it is kept in " +
                        spooled.Path() + ", " + Waiting(sent.Waiting) +
                        " (kzd-check --sync sends them)");
        }
    } catch (const RecordError& error) {
        Say(io, error.what());
        return kExitWriteFailed;
    }
    return kExitPassed;
}

CheckContext ContextOf(const CheckOptions& options, const LimitsFile& limits) {
    CheckContext context;
    context.AttemptId = NewAttemptId();
    context.Port = options.Port;
    context.Serial = options.Serial;
    context.Sent = RequestOf(limits.Values, options);
    context.Judged = limits.Values;
    context.FromFile = limits.Source;
    context.Started = std::chrono::system_clock::now();
    // Starts equal to Started; RunCheckFlow moves it to the end of the check.
    context.Time = context.Started;
    context.Station = options.Station;
    context.Operator = options.Operator;
    context.Version = std::string(ProgramVersion());
    context.PortById = StablePortName(options.Port);
    return context;
}

// Port trouble and stops become an outcome instead of leaving early, so the steps below the check
// run for them too, and `outcome`, held by reference, can still turn to STOPPED while the record's
// lock is awaited.
CheckFlowResult RunCheckFlow(const CheckOptions& options, const LimitsFile& limits,
                             const FlowIo& io) {
    const volatile std::sig_atomic_t& stop = StopOf(io);
    CheckFlowResult flow;
    // May throw, so it comes before the database session and the port are opened.
    flow.Context = ContextOf(options, limits);
    CheckContext& context = flow.Context;
    CheckRun& run = flow.Run;
    CheckOutcome& outcome = flow.Outcome;
    const int frames = context.Judged.Frames;
    const auto start = std::chrono::steady_clock::now();
    SerialPort port;
    port.SetDevice(options.Port);
    // The database's session opens while the board is checked.
    std::optional<EarlyConnection> early;
    if (!options.Database.empty()) {
        early.emplace(options.Database, Connecting(options, io.Stop));
    }
    try {
        if (stop != 0) {
            // Nothing was sent to the board.
            outcome = {CheckVerdict::Stopped, StoppedBy(stop, "before the port was opened")};
        } else {
            port.Open();
            const std::string device = SerialPort::ResolveDevicePath(options.Port);
            run = RunCheck(
                port, context.Sent, context.Judged, frames, options.Timeout, stop,
                [&] { return LineGone(port, device); }, io.Frame);
            port.Close();
            outcome = JudgeCheck(run, context, frames, options.Timeout, stop);
        }
        if (!JudgesTheBoard(outcome.Verdict)) {
            Say(io, outcome.Reason);
        }
    } catch (const SerialPortError& error) {
        Say(io, std::string(error.what()) + "\n" + error.Reason());
        outcome = {CheckVerdict::PortError, std::string(error.what()) + ": " + error.Reason()};
    }
    // Taken before the record's lock and the database are waited for, so those waits do not count
    // in the time the JUnit file gets.
    flow.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    context.Time = std::chrono::system_clock::now();

    // Fixed before the record's lock: a stop there turns the outcome to STOPPED, yet the board's
    // report is still printed as text.
    const bool judged = JudgesTheBoard(outcome.Verdict);
    // Everything the board earned before any wait for the database: the spool line, the
    // record line (the spool line first, under the record's lock: a stop while it waits
    // for the lock is part of the result), the output, the JUnit file.
    SpoolOnce spool(options, io);
    // Reads `outcome` when called. Under the lock that is the verdict of the check; after a
    // stopped wait the second call below finds nothing spooled yet and stores STOPPED.
    const auto spoolTheAttempt = [&] {
        spool.Append(
            [&] { return StoredAttemptOf(MakeAttemptRecord(context, run.Result, outcome)); });
    };
    int recordStatus = kExitPassed;
    if (!options.RecordPath.empty() || !options.RecordFolder.empty()) {
        recordStatus = AppendTheRecord(options, RecordLine(context, run.Result, outcome), outcome,
                                       spoolTheAttempt, io);
    }
    // The database keeps it whether or not the record could.
    spoolTheAttempt();
    if (io.Print) {
        // JSON is printed for every outcome, text only when the board was judged.
        if (options.Format == OutputFormat::Json) {
            io.Print(CheckJson(context, run.Result, outcome));
        } else if (judged) {
            io.Print(CheckText(context, run.Result));
        }
    }
    // Later failures replace earlier ones: the verdict's status goes through Written, then the
    // record's status, the spool's and the JUnit file's override it. A board that passed, status
    // 0, ends with kExitWriteFailed if its record line is lost.
    int status = StatusOf(outcome.Verdict);
    if (io.Written) {
        status = io.Written(status);
    }
    if (recordStatus != kExitPassed) {
        status = recordStatus;
    }
    if (spool.Status() != kExitPassed) {
        status = spool.Status();
    }
    if (!options.JunitPath.empty()) {
        try {
            // Built from the outcome as it now stands, so a stop at the record's lock shows in the
            // file.
            ReplaceFile(options.JunitPath,
                        JunitXml(MakeAttemptRecord(context, run.Result, outcome), flow.Elapsed));
        } catch (const OutputFileError& error) {
            Say(io, error.what());
            status = kExitWriteFailed;
        }
    }
    // Set for the Judged callback, which runs before the send, and again at the end because the
    // send can still change it.
    flow.Status = status;
    if (io.Judged) {
        io.Judged(flow);
    }
    // Then the database.
    if (SendSpooled(options, spool, io, early ? &*early : nullptr) != kExitPassed) {
        status = kExitWriteFailed;
    }
    early.reset(); // an opening still under way ends within its bound, or at once at a stop
    flow.Status = status;
    return flow;
}

} // namespace kzd

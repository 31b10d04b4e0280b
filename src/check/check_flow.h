#pragma once

// The check of one board from the port's opening to the database's send, as kzd-check and
// kzd-station both run it: open, poll and judge, then (whatever ended it) the spool line,
// the record line, the output, the JUnit file, and only then the send. What the program
// around it does with the output, its warnings and each frame is given to it (FlowIo), as
// is the flag that stops it.

#include "board_check.h"
#include "check_options.h"
#include "results/attempt.h"
#include "store/connection.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <string>

namespace kzd {

class EarlyConnection;
struct LimitsFile;
struct StoredAttempt;
struct SpoolSent;

// What the flow says and hears. Every member may be left empty.
struct FlowIo {
    // Once set (to a signal's number), the check ends at its next poll as STOPPED and
    // every wait that follows (the record's lock, the database) is given up.
    const volatile std::sig_atomic_t* Stop = nullptr;
    // The report or the JSON, for standard output.
    std::function<void(const std::string&)> Print;
    // The output has reached its reader: the status given, or kExitWriteFailed after
    // saying why not.
    std::function<int(int status)> Written;
    // A line for standard error, without the program's name or a line end.
    std::function<void(const std::string&)> Warn;
    // Each frame judged, as it comes: what the check has seen so far. On the check's
    // own thread.
    std::function<void(const CheckResult&)> Frame;
    // The verdict is out (the spool line, the record line, the output and the JUnit file
    // written), before any wait for the database: what a window shows at once.
    std::function<void(const struct CheckFlowResult&)> Judged;
};

// One board's check as it ended.
struct CheckFlowResult {
    CheckContext Context;
    CheckRun Run;
    CheckOutcome Outcome;
    std::chrono::milliseconds Elapsed{0};
    int Status = kExitPassed; // as kzd-check exits, before a stop's own ending
};

// Who checks which board by which limits, with a new attempt id. Throws AttemptIdError.
CheckContext ContextOf(const CheckOptions& options, const LimitsFile& limits);

// The check of one board by `limits` (those in force: LimitsInForce's). Every check ends
// with one output, one record line and one JUnit file as the options ask, whatever ended
// it, and a stop at any moment is a STOPPED check. Throws AttemptIdError before anything
// is sent.
CheckFlowResult RunCheckFlow(const CheckOptions& options, const LimitsFile& limits,
                             const FlowIo& io);

// Every wait for the database bounded by the station's wait, and given up at a stop.
ConnectOptions Connecting(const CheckOptions& options, const volatile std::sig_atomic_t* stop);

// "1 attempt waits", "2 attempts wait"; with `noun` false the count and the verb alone.
std::string Waiting(int count, bool noun = true);

// The spool's place, or empty after saying why there is none.
std::string SpoolPath(const FlowIo& io);

// With a database, an attempt goes into the spool, durably, before its record line and
// before anything is printed: a kill at any moment after leaves it on its way to the
// database. Once: the record's lock may hand it over, then the end of the check does.
class SpoolOnce {
public:
    SpoolOnce(const CheckOptions& options, const FlowIo& io);

    // Appends what `attempt` makes, unless that was done or there is no database; a spool
    // that cannot be written is said, and is a record that cannot (Status()).
    void Append(const std::function<StoredAttempt()>& attempt);
    bool Spooled() const { return spooled_; }
    const std::string& Path() const { return path_; }
    int Status() const { return status_; }

private:
    const FlowIo& io_;
    bool wanted_;
    bool tried_ = false;
    bool spooled_ = false;
    std::string path_;
    int status_ = kExitPassed;
};

// The record line of a check or a watch, appended; `locked` is called once the record's
// lock is held, before the line is written. A stop while another program holds the
// record's lock gives the wait up: the attempt is then STOPPED, and `outcome` says so with
// what the board showed. Returns the exit status.
int AppendTheRecord(const CheckOptions& options, const std::string& line, CheckOutcome& outcome,
                    const std::function<void()>& locked, const FlowIo& io);

// Everything in the spool sent to the database, one connection for all of them, opened
// only when there is something to send; `early`, when given, is the connection opened
// while the board was checked.
SpoolSent SendWaiting(const CheckOptions& options, const std::string& spool, const FlowIo& io,
                      EarlyConnection* early = nullptr);

// After the verdict is out: everything waiting in the spool sent, each wait bounded and
// given up at a stop (then the attempts stay). A database that does not take them leaves
// the verdict and the status as they are; a spool that cannot be read or rewritten is a
// record that cannot. A stop that came before this sends nothing: the program is to end.
// Returns the status.
int SendSpooled(const CheckOptions& options, const SpoolOnce& spooled, const FlowIo& io,
                EarlyConnection* early = nullptr);

} // namespace kzd

#pragma once

// A connection to a line's PostgreSQL database over libpq's C API, with the results and
// transactions it hands out held by small owners that free them whatever happens.

#include "results/text_escapes.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <libpq-fe.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kzd {

// How a step with the database ended when it did not: whether the same step can work
// later (the attempt waits for it) or never will (the server refused what it holds).
enum class StoreFailure {
    Away,     // no connection, one that dropped, or a failure of the server's own
    TimedOut, // no answer within the bound: the statement cancelled, the connection closed
    Stopped,  // a stop signal came while waiting: the same
    Refused,  // the server refused the values themselves: sending them again cannot help
};

// Anything the database did not do; the text names the database with its password
// masked, says what was being done and gives the server's or libpq's reason. Every
// message about the database is made here, as one line (OneLine): libpq's reasons can
// span several lines and hold tabs. Reason() is the text without the database's name,
// for a message that names it once itself.
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const std::string& message)
        : std::runtime_error(OneLine(message)), reason_(what()) {}
    // `message` names the database; `reason` is what it says without it.
    StoreError(const std::string& message, const std::string& reason, StoreFailure failure,
               std::string sqlState = {})
        : std::runtime_error(OneLine(message)), reason_(OneLine(reason)), failure_(failure),
          sqlState_(std::move(sqlState)) {}
    const std::string& Reason() const { return reason_; }
    StoreFailure Failure() const { return failure_; }
    bool Refused() const { return failure_ == StoreFailure::Refused; }
    // The server's SQLSTATE ("23505"); empty when the failure was not the server's.
    const std::string& SqlState() const { return sqlState_; }

private:
    std::string reason_;
    StoreFailure failure_ = StoreFailure::Away;
    std::string sqlState_;
};

// What a server's SQLSTATE says of a failed statement: the values refused (data
// exceptions, class 22, an encoding the database cannot store among them; integrity
// constraint violations, class 23; a value too large for its index, 54000), or anything
// else, which a later try may pass.
StoreFailure FailureOfSqlState(std::string_view sqlState);

// A hint for a reason of libpq's or the server's where there is an obvious one (no
// password: ~/.pgpass); empty otherwise.
std::string HintFor(std::string_view reason, std::string_view sqlState);

struct ConnectOptions {
    // How long the connection may take to open, without a Wait (libpq waits at least
    // 2 s). The connection string's own connect_timeout wins.
    std::chrono::seconds Timeout{10};
    // What the server lists the session under (pg_stat_activity); the connection
    // string's own application_name wins.
    std::string ApplicationName = "kzd-check";
    // The longest any one wait for the server may last: opening the connection, each
    // statement. Then the statement is cancelled, the connection closed and StoreError
    // (TimedOut) thrown. The session's statement_timeout and lock_timeout are set to it
    // too. None: the connection opens within Timeout, statements take as long as they take.
    std::optional<std::chrono::milliseconds> Wait;
    // Once set (by a signal handler, to the signal's number), a wait ends as the bound
    // does, with StoreError (Stopped). Seen at once on a thread that takes the signal,
    // within 100 ms on one that has it blocked.
    const volatile std::sig_atomic_t* Stop = nullptr;
};

// SIGINT, SIGTERM and SIGHUP: what stops a wait for the database, and what the threads
// that talk to it keep blocked.
sigset_t StopSignals();

struct ResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultFree>;

// A statement's parameters as text, none for NULL.
using PgParams = std::vector<std::optional<std::string>>;

class PgConnection {
public:
    // Opens the connection (a key=value string or a postgresql:// URI, with libpq's
    // PG* variables and service files behind it), its client encoding UTF8 whatever the
    // string or the environment say. Throws StoreError.
    explicit PgConnection(const std::string& conninfo, const ConnectOptions& options = {});

    PGconn* Get() const { return connection_.get(); }
    // The connection string with its password masked, for messages.
    const std::string& Name() const { return name_; }

    // One statement, its values passed apart from its text ($1, $2...); throws
    // StoreError saying that `what` failed. The rows come back as text.
    PgResult Exec(std::string_view what, const char* sql, const PgParams& params = {});
    // SQL of the program's own, several statements at once and no parameters.
    void ExecScript(std::string_view what, const std::string& sql);

    // A moment no wait goes past, whatever the bound says (none: the bound alone).
    void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
        deadline_ = deadline;
    }

    // Whether a wait was given up (a bound, a stop): the connection is closed, and every
    // statement after throws at once.
    bool GivenUp() const { return givenUp_; }

private:
    struct ConnectionFree {
        void operator()(PGconn* connection) const { PQfinish(connection); }
    };
    // The statement `sent` put on the wire, its results waited for within the bound.
    PgResult Await(std::string_view what, bool sent);
    // A wait given up: the statement cancelled, the connection closed. Throws.
    [[noreturn]] void GiveUp(std::string_view what, bool stopped,
                             std::chrono::steady_clock::duration waited);

    std::unique_ptr<PGconn, ConnectionFree> connection_;
    std::string name_;
    ConnectOptions options_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool givenUp_ = false;
};

// BEGIN when made; ROLLBACK when it goes unless Commit() was called.
class PgTransaction {
public:
    explicit PgTransaction(PgConnection& connection);
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;
    ~PgTransaction();
    void Commit();

private:
    PgConnection& connection_;
    bool open_ = true;
};

// A one-dimensional array as a parameter's text, "{\"a\",NULL}": every element quoted, a
// quote or a backslash in it escaped, none for NULL.
std::string ArrayLiteral(const std::vector<std::optional<std::string>>& elements);

// The text in row `row`, column `column` of a result; none for NULL or a cell that is not
// there.
std::optional<std::string> TextAt(const PgResult& result, int row, int column = 0);

// The whole number in a cell (0 for NULL); throws StoreError for anything else.
std::int64_t IntegerAt(const PgResult& result, int row, int column = 0);

// The double precision in a cell as the server writes it ("NaN", "-Infinity" too); none
// for NULL. Throws StoreError for anything else.
std::optional<double> NumberAt(const PgResult& result, int row, int column = 0);

} // namespace kzd

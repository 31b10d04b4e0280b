#include "store/connection.h"

#include "store/conninfo.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <future>
#include <limits>
#include <poll.h>
#include <pthread.h>
#include <thread>

namespace kzd {

namespace {

using Clock = std::chrono::steady_clock;

// libpq's messages end in a line break and may hold several lines: StoreError makes
// them one.
std::string Reason(const char* message) {
    const std::string text = message != nullptr ? OneLine(message) : "";
    return text.empty() ? "no reason given" : text;
}

// The server's reason, short: its message and what it adds of the values (a key that is
// there already), not where in which function it happened.
std::string ServerReason(const PGresult* result) {
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (primary == nullptr) {
        return Reason(PQresultErrorMessage(result));
    }
    std::string reason = OneLine(primary);
    if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
        reason += " (" + OneLine(detail) + ")";
    }
    return reason;
}

// A reason with its hint, when there is one.
std::string WithHint(const std::string& reason, std::string_view sqlState = {}) {
    const std::string hint = HintFor(reason, sqlState);
    return hint.empty() ? reason : reason + "; " + hint;
}

// "5 s", "0.5 s", "2.25 s".
std::string Seconds(Clock::duration duration) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    std::string text = std::to_string(ms / 1000);
    if (const long long rest = ms % 1000; rest != 0) {
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.ends_with('0')) {
            fraction.pop_back();
        }
        text += "." + fraction;
    }
    return text + " s";
}

// Notices (a table that is there already, skipped) are for psql users, not our output.
extern "C" void IgnoreNotice(void* /*unused*/, const PGresult* /*unused*/) {}

enum class Woke { Ready, Deadline, Stopped };

} // namespace

sigset_t StopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stops, signal);
    }
    return stops;
}

namespace {

// Waits until the socket is ready for `events`, the deadline passes or a stop comes. The
// signals that stop a check are blocked but for the wait itself (ppoll's mask), so one
// that comes between the look at the flag and the wait still ends the wait; a thread
// that keeps them blocked looks at the flag every 100 ms.
Woke WaitForSocket(int socket, short events, Clock::time_point deadline,
                   const volatile std::sig_atomic_t* stop) {
    const sigset_t stops = StopSignals();
    sigset_t during;
    pthread_sigmask(SIG_BLOCK, &stops, &during);
    Woke woke = Woke::Ready;
    for (;;) {
        if (stop != nullptr && *stop != 0) {
            woke = Woke::Stopped;
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            woke = Woke::Deadline;
            break;
        }
        const auto slice =
            std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(100));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        if (socket < 0) {
            break; // no socket to wait for: libpq goes on, or says why not
        }
        pollfd ready{socket, events, 0};
        const int count = ::ppoll(&ready, 1, &timeout, &during);
        if (count > 0 || (count < 0 && errno != EINTR)) {
            break; // ready, or a socket libpq will find the fault of
        }
    }
    pthread_sigmask(SIG_SETMASK, &during, nullptr);
    return woke;
}

// Asks the server to cancel what the connection runs. PQcancel opens a connection of its
// own and waits for the server to close it, with no bound: on a thread of its own, waited
// for half a second at most (a server that takes the request but never closes is left to
// it; the thread ends with the program).
void Cancel(PGconn* connection) {
    PGcancel* cancel = PQgetCancel(connection);
    if (cancel == nullptr) {
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    const sigset_t stops = StopSignals();
    // Stop signals go to the program's own threads, not this one.
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    std::thread canceller([cancel, done] {
        std::array<char, 256> error{};
        (void)PQcancel(cancel, error.data(), static_cast<int>(error.size()));
        PQfreeCancel(cancel);
        done->set_value();
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (finished.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready) {
        canceller.join();
    } else {
        canceller.detach();
    }
}

} // namespace

StoreFailure FailureOfSqlState(std::string_view sqlState) {
    if (sqlState.starts_with("22") || sqlState.starts_with("23") || sqlState == "54000") {
        return StoreFailure::Refused;
    }
    return StoreFailure::Away;
}

std::string HintFor(std::string_view reason, std::string_view sqlState) {
    if (reason.find("no password supplied") != std::string_view::npos) {
        return "keep the password in ~/.pgpass (or the file PGPASSFILE names)";
    }
    if (reason.find("password authentication failed") != std::string_view::npos) {
        return "check the password in ~/.pgpass (or the file PGPASSFILE names)";
    }
    if (sqlState == "42P01") {
        return "has the database been set up? kzd-check --database CONNINFO --init";
    }
    return {};
}

PgConnection::PgConnection(const std::string& conninfo, const ConnectOptions& options)
    : name_(MaskedConninfo(conninfo)), options_(options) {
    const std::string timeout = std::to_string(options.Timeout.count());
    // Ours first: what the connection string says comes after and wins; but the client
    // encoding is ours whatever it says, since every text we send is UTF-8.
    const std::array<const char*, 5> keys{"connect_timeout", "application_name", "dbname",
                                          "client_encoding", nullptr};
    const std::array<const char*, 5> values{timeout.c_str(), options.ApplicationName.c_str(),
                                            conninfo.c_str(), "UTF8", nullptr};
    const std::string cannot = "cannot connect to the database " + name_ + ": ";
    const auto fail = [&](const std::string& reason) {
        throw StoreError(cannot + reason, reason, StoreFailure::Away);
    };
    const auto started = Clock::now();
    connection_.reset(PQconnectStartParams(keys.data(), values.data(), 1));
    if (!connection_) {
        fail("out of memory");
    }
    if (!ConninfoReadable(conninfo)) {
        fail("libpq cannot read the connection string (its reason would quote the string, "
             "and so perhaps the password)");
    }
    Clock::duration bound = options.Timeout;
    if (options.Wait) {
        bound = *options.Wait;
    } else if (PQconninfoOption* all = PQconninfo(connection_.get()); all != nullptr) {
        // The connect_timeout in force, the string's own or ours (libpq counts it only
        // when it waits itself, and at least 2 s).
        for (const PQconninfoOption* option = all; option->keyword != nullptr; ++option) {
            if (std::string_view(option->keyword) == "connect_timeout" && option->val != nullptr &&
                std::atoi(option->val) > 0) {
                bound = std::chrono::seconds(std::max(2, std::atoi(option->val)));
            }
        }
        PQconninfoFree(all);
    }
    const auto deadline = started + bound;
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(connection_.get()) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
           polling != PGRES_POLLING_FAILED) {
        const Woke woke = WaitForSocket(PQsocket(connection_.get()),
                                        polling == PGRES_POLLING_READING ? POLLIN : POLLOUT,
                                        deadline, options.Stop);
        if (woke != Woke::Ready) {
            givenUp_ = true;
            connection_.reset();
            const std::string reason = woke == Woke::Stopped
                                           ? "stopped by a signal while connecting, after " +
                                                 Seconds(Clock::now() - started)
                                           : "no answer within " + Seconds(bound) +
                                                 " while connecting (waited " +
                                                 Seconds(Clock::now() - started) + ")";
            throw StoreError(cannot + reason, reason,
                             woke == Woke::Stopped ? StoreFailure::Stopped
                                                   : StoreFailure::TimedOut);
        }
        polling = PQconnectPoll(connection_.get());
    }
    if (PQstatus(connection_.get()) != CONNECTION_OK) {
        fail(WithHint(MaskedReason(conninfo, Reason(PQerrorMessage(connection_.get())))));
    }
    PQsetNoticeReceiver(connection_.get(), IgnoreNotice, nullptr);
    // Nothing we send waits for the socket: every wait is ours, bounded and stoppable.
    if (PQsetnonblocking(connection_.get(), 1) != 0) {
        fail(Reason(PQerrorMessage(connection_.get())));
    }
    if (options.Wait) {
        // The server ends what outlasts the bound too, even when the cancel is lost.
        // A moment after ours, so that ours ends the wait and says so.
        const std::string ms = std::to_string(options.Wait->count() + 250);
        ExecScript("setting the session's time-outs",
                   "SET statement_timeout = " + ms + "; SET lock_timeout = " + ms);
    }
}

void PgConnection::GiveUp(std::string_view what, bool stopped, Clock::duration waited) {
    givenUp_ = true;
    Cancel(connection_.get());
    connection_.reset();
    const std::string reason =
        stopped ? std::string(what) + " was stopped by a signal after " + Seconds(waited) +
                      " (the statement was cancelled)"
                : "no answer to " + std::string(what) + " within " +
                      Seconds(options_.Wait.value_or(std::chrono::milliseconds{})) + " (waited " +
                      Seconds(waited) + "; the statement was cancelled)";
    throw StoreError("the database " + name_ + ": " + reason, reason,
                     stopped ? StoreFailure::Stopped : StoreFailure::TimedOut);
}

PgResult PgConnection::Await(std::string_view what, bool sent) {
    const auto failed = [&](const std::string& reason, std::string sqlState = {}) {
        const std::string told = std::string(what) + " failed: " + WithHint(reason, sqlState);
        const StoreFailure failure = FailureOfSqlState(sqlState);
        throw StoreError("the database " + name_ + ": " + told, told, failure, std::move(sqlState));
    };
    if (!sent) {
        failed(Reason(PQerrorMessage(connection_.get())));
    }
    const auto started = Clock::now();
    auto deadline = options_.Wait ? started + *options_.Wait : Clock::time_point::max();
    if (deadline_) {
        deadline = std::min(deadline, *deadline_);
    }
    PGconn* connection = connection_.get();
    const auto await = [&](short events) {
        const Woke woke = WaitForSocket(PQsocket(connection), events, deadline, options_.Stop);
        if (woke != Woke::Ready) {
            GiveUp(what, woke == Woke::Stopped, Clock::now() - started);
        }
    };
    // The statement out to the server, then its results in.
    for (int flushed = PQflush(connection); flushed != 0; flushed = PQflush(connection)) {
        if (flushed < 0) {
            failed(Reason(PQerrorMessage(connection)));
        }
        await(POLLIN | POLLOUT);
        if (PQconsumeInput(connection) == 0) {
            failed(Reason(PQerrorMessage(connection)));
        }
    }
    // The first failure is the one to tell; without one, the last result.
    PgResult failure;
    PgResult last;
    for (;;) {
        while (PQisBusy(connection) != 0) {
            await(POLLIN);
            if (PQconsumeInput(connection) == 0) {
                failed(Reason(PQerrorMessage(connection)));
            }
        }
        PgResult result(PQgetResult(connection));
        if (!result) {
            break;
        }
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            last = std::move(result);
        } else if (!failure) {
            failure = std::move(result);
        }
    }
    if (failure || !last) {
        const char* state = failure ? PQresultErrorField(failure.get(), PG_DIAG_SQLSTATE) : nullptr;
        const std::string sqlState = state != nullptr ? state : "";
        // The server's own time-outs, a moment behind ours: the same ending.
        if (options_.Wait && (sqlState == "57014" || sqlState == "55P03")) {
            GiveUp(what, false, Clock::now() - started);
        }
        failed(failure ? ServerReason(failure.get()) : Reason(PQerrorMessage(connection)),
               sqlState);
    }
    return last;
}

PgResult PgConnection::Exec(std::string_view what, const char* sql, const PgParams& params) {
    if (givenUp_) {
        const std::string reason = std::string(what) + " failed: the connection was given up";
        throw StoreError("the database " + name_ + ": " + reason, reason, StoreFailure::Away);
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::optional<std::string>& param : params) {
        values.push_back(param ? param->c_str() : nullptr);
    }
    return Await(what, PQsendQueryParams(connection_.get(), sql, static_cast<int>(values.size()),
                                         nullptr, values.data(), nullptr, nullptr, 0) == 1);
}

void PgConnection::ExecScript(std::string_view what, const std::string& sql) {
    if (givenUp_) {
        const std::string reason = std::string(what) + " failed: the connection was given up";
        throw StoreError("the database " + name_ + ": " + reason, reason, StoreFailure::Away);
    }
    (void)Await(what, PQsendQuery(connection_.get(), sql.c_str()) == 1);
}

PgTransaction::PgTransaction(PgConnection& connection) : connection_(connection) {
    connection_.Exec("BEGIN", "BEGIN");
}

PgTransaction::~PgTransaction() {
    if (open_ && !connection_.GivenUp()) {
        // Nothing to say if this fails too: the connection is gone, and so is the
        // transaction.
        try {
            (void)connection_.Exec("ROLLBACK", "ROLLBACK");
        } catch (const StoreError&) {
        }
    }
}

void PgTransaction::Commit() {
    open_ = false;
    connection_.Exec("COMMIT", "COMMIT");
}

std::optional<std::string> TextAt(const PgResult& result, int row, int column) {
    if (row >= PQntuples(result.get()) || column >= PQnfields(result.get()) ||
        PQgetisnull(result.get(), row, column) != 0) {
        return std::nullopt;
    }
    return std::string(PQgetvalue(result.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(result.get(), row, column)));
}

std::string ArrayLiteral(const std::vector<std::optional<std::string>>& elements) {
    std::string text = "{";
    for (const std::optional<std::string>& element : elements) {
        if (text.size() > 1) {
            text += ',';
        }
        if (!element) {
            text += "NULL";
            continue;
        }
        text += '"';
        for (const char c : *element) {
            if (c == '"' || c == '\\') {
                text += '\\';
            }
            text += c;
        }
        text += '"';
    }
    return text + "}";
}

std::int64_t IntegerAt(const PgResult& result, int row, int column) {
    const std::string text = TextAt(result, row, column).value_or("0");
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw StoreError("the database answered \"" + text + "\" where a whole number belongs");
    }
    return value;
}

std::optional<double> NumberAt(const PgResult& result, int row, int column) {
    const std::optional<std::string> text = TextAt(result, row, column);
    if (!text) {
        return std::nullopt;
    }
    if (*text == "NaN") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (*text == "Infinity" || *text == "-Infinity") {
        return (*text)[0] == '-' ? -std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::infinity();
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) {
        throw StoreError("the database answered \"" + *text + "\" where a number belongs");
    }
    return value;
}

} // namespace kzd

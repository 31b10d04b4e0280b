#include "early_connection.h"

#include "results/attempt_id.h"
#include "store/store_attempt.h"

#include <chrono>
#include <csignal>
#include <pthread.h>

namespace kzd {

namespace {

// A new session's first attempt costs the server most: its catalogs, the statement's
// plan, the trigger's code (about 10 ms against 1 ms after). An attempt of no board,
// stored and rolled back, spends that while the board is checked. Whatever goes wrong
// here goes wrong again, and is said, when the real attempt is sent; but a wait given up
// (the bound, a stop) has closed the connection, and that is said at once.
std::unique_ptr<PgConnection> OpenedAndWarm(const std::string& conninfo,
                                            const ConnectOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    auto connection = std::make_unique<PgConnection>(conninfo, options);
    if (options.Wait) {
        connection->SetDeadline(started + *options.Wait); // what is left of the bound
    }
    try {
        StoredAttempt attempt;
        attempt.Id = NewAttemptId();
        attempt.Serial = attempt.Id;
        attempt.Time = std::chrono::system_clock::now();
        attempt.Checks = {{"v50", 0.0, 0.0, 0.0, true}};
        PgTransaction rolledBack(*connection);
        (void)StoreAttempt(*connection, attempt);
    } catch (const StoreError&) {
        if (connection->GivenUp()) {
            throw;
        }
    }
    connection->SetDeadline(std::nullopt);
    return connection;
}

} // namespace

EarlyConnection::EarlyConnection(const std::string& conninfo, const ConnectOptions& options)
    : conninfo_(conninfo), options_(options) {
    const sigset_t stops = StopSignals();
    // The new thread starts with the mask of the one that makes it: blocked here for that
    // moment, and a stop that comes meanwhile is taken when it is unblocked again.
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    opening_ = std::async(std::launch::async,
                          [conninfo, options] { return OpenedAndWarm(conninfo, options); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

EarlyConnection::~EarlyConnection() {
    if (opening_.valid()) {
        opening_.wait();
    }
}

std::unique_ptr<PgConnection> EarlyConnection::Take() {
    if (!opening_.valid()) {
        return std::make_unique<PgConnection>(conninfo_, options_);
    }
    return opening_.get();
}

} // namespace kzd

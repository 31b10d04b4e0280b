#include "early_connection.h"

#include <csignal>
#include <pthread.h>

namespace kzd {

EarlyConnection::EarlyConnection(const std::string& conninfo) : conninfo_(conninfo) {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stops, signal);
    }
    // The new thread starts with the mask of the one that makes it: blocked here for that
    // moment, and a stop that comes meanwhile is taken when it is unblocked again.
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    opening_ = std::async(std::launch::async,
                          [conninfo] { return std::make_unique<PgConnection>(conninfo); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

EarlyConnection::~EarlyConnection() {
    if (opening_.valid()) {
        opening_.wait();
    }
}

std::unique_ptr<PgConnection> EarlyConnection::Take() {
    if (!opening_.valid()) {
        return std::make_unique<PgConnection>(conninfo_);
    }
    return opening_.get();
}

} // namespace kzd

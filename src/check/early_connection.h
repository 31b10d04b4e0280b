#pragma once

#include "store/connection.h"

#include <future>
#include <memory>
#include <string>

namespace kzd {

// The line's database opened on a thread of its own while the board is checked: a check
// talks to the board for a second, a new session on the server takes tens of
// milliseconds and its first statement about ten more (spent on an attempt rolled back),
// so the attempt is sent as soon as it is judged. The thread has the signals that stop a
// check blocked, so a stop reaches the check's own wait; it sees the options' Stop flag
// all the same. Opening and the attempt rolled back share one bound, the options' Wait.
class EarlyConnection {
public:
    EarlyConnection(const std::string& conninfo, const ConnectOptions& options);
    EarlyConnection(const EarlyConnection&) = delete;
    EarlyConnection& operator=(const EarlyConnection&) = delete;
    ~EarlyConnection(); // waits for the opening to end: within the bound, or at a stop

    // The open connection, waiting for it; throws the StoreError that kept it from
    // opening (or ended its first statement by the bound). Only once: later calls open a
    // new one.
    std::unique_ptr<PgConnection> Take();

private:
    std::string conninfo_;
    ConnectOptions options_;
    std::future<std::unique_ptr<PgConnection>> opening_;
};

} // namespace kzd

#pragma once

// A connection to a line's PostgreSQL database over libpq's C API, with the results and
// transactions it hands out held by small owners that free them whatever happens.

#include "results/text_escapes.h"

#include <chrono>
#include <cstdint>
#include <libpq-fe.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kzd {

// Anything the database did not do; the text names the database with its password
// masked, says what was being done and gives the server's or libpq's reason. Every
// message about the database is made here, as one line (OneLine): libpq's reasons can
// span several lines and hold tabs.
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const std::string& message) : std::runtime_error(OneLine(message)) {}
};

struct ConnectOptions {
    // How long the connection may take to open (libpq waits at least 2 s). The
    // connection string's own connect_timeout wins.
    std::chrono::seconds Timeout{10};
    // What the server lists the session under (pg_stat_activity); the connection
    // string's own application_name wins.
    std::string ApplicationName = "kzd-check";
};

struct ResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultFree>;

// A statement's parameters as text, none for NULL.
using PgParams = std::vector<std::optional<std::string>>;

class PgConnection {
public:
    // Opens the connection (a key=value string or a postgresql:// URI, with libpq's
    // PG* variables and service files behind it). Throws StoreError.
    explicit PgConnection(const std::string& conninfo, const ConnectOptions& options = {});

    PGconn* Get() const { return connection_.get(); }
    // The connection string with its password masked, for messages.
    const std::string& Name() const { return name_; }

    // One statement, its values passed apart from its text ($1, $2...); throws
    // StoreError saying that `what` failed. The rows come back as text.
    PgResult Exec(std::string_view what, const char* sql, const PgParams& params = {});
    // SQL of the program's own, several statements at once and no parameters.
    void ExecScript(std::string_view what, const std::string& sql);

private:
    struct ConnectionFree {
        void operator()(PGconn* connection) const { PQfinish(connection); }
    };
    std::unique_ptr<PGconn, ConnectionFree> connection_;
    std::string name_;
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

#include "store/connection.h"

#include "store/conninfo.h"

#include <array>
#include <charconv>
#include <limits>

namespace kzd {

namespace {

// libpq's messages end in a line break and may hold several lines: StoreError makes
// them one.
std::string Reason(const char* message) {
    const std::string text = message != nullptr ? OneLine(message) : "";
    return text.empty() ? "no reason given" : text;
}

// Notices (a table that is there already, skipped) are for psql users, not our output.
extern "C" void IgnoreNotice(void* /*unused*/, const PGresult* /*unused*/) {}

} // namespace

PgConnection::PgConnection(const std::string& conninfo, const ConnectOptions& options)
    : name_(MaskedConninfo(conninfo)) {
    const std::string timeout = std::to_string(options.Timeout.count());
    // Ours first: what the connection string says comes after and wins.
    const std::array<const char*, 4> keys{"connect_timeout", "application_name", "dbname", nullptr};
    const std::array<const char*, 4> values{timeout.c_str(), options.ApplicationName.c_str(),
                                            conninfo.c_str(), nullptr};
    connection_.reset(PQconnectdbParams(keys.data(), values.data(), 1));
    if (!connection_) {
        throw StoreError("cannot connect to the database " + name_ + ": out of memory");
    }
    if (PQstatus(connection_.get()) != CONNECTION_OK) {
        throw StoreError("cannot connect to the database " + name_ + ": " +
                         (ConninfoReadable(conninfo)
                              ? Reason(PQerrorMessage(connection_.get()))
                              : "libpq cannot read the connection string (its reason would "
                                "quote the string, and so perhaps the password)"));
    }
    PQsetNoticeReceiver(connection_.get(), IgnoreNotice, nullptr);
}

PgResult PgConnection::Exec(std::string_view what, const char* sql, const PgParams& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::optional<std::string>& param : params) {
        values.push_back(param ? param->c_str() : nullptr);
    }
    PgResult result(PQexecParams(connection_.get(), sql, static_cast<int>(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw StoreError("the database " + name_ + ": " + std::string(what) + " failed: " +
                         Reason(result ? PQresultErrorMessage(result.get())
                                       : PQerrorMessage(connection_.get())));
    }
    return result;
}

void PgConnection::ExecScript(std::string_view what, const std::string& sql) {
    PgResult result(PQexec(connection_.get(), sql.c_str()));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw StoreError("the database " + name_ + ": " + std::string(what) + " failed: " +
                         Reason(result ? PQresultErrorMessage(result.get())
                                       : PQerrorMessage(connection_.get())));
    }
}

PgTransaction::PgTransaction(PgConnection& connection) : connection_(connection) {
    connection_.Exec("BEGIN", "BEGIN");
}

PgTransaction::~PgTransaction() {
    if (open_) {
        // Nothing to say if this fails too: the connection is gone, and so is the
        // transaction.
        PgResult ignored(PQexec(connection_.Get(), "ROLLBACK"));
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

/*
 * Readies a database session for a page's reads and takes the cells of the answers by column name.
 * A read first calls PrepareToRead, outside its transaction, and keeps the version it returns; it
 * then begins a transaction, calls ReadOneMoment before any query, and wraps its results in
 * NamedRows. If a statement fails, the read's catch block hands that version to RethrowUnreadable,
 * which decides whether a newer schema is to blame.
 */
#include "store/read_session.h"

#include "store/schema.h"

namespace kzd {

namespace {

// The schema a page needs: no older than kReadableSchema. Returns its version.
int CheckReadableSchema(PgConnection& connection) {
    const int version = SchemaVersion(connection);
    // Only the lower bound is tested: version 3 is refused and 4 passes. A version above
    // KnownSchemaVersion() passes too, and is dealt with if a statement fails on it.
    if (version < kReadableSchema) {
        throw DatabaseReadError("the database " + connection.Name() + " holds schema version " +
                                std::to_string(version) + "; a page needs version " +
                                std::to_string(kReadableSchema) +
                                " or later (kzd-check --database ... --init brings it up to " +
                                std::to_string(KnownSchemaVersion()) + ")");
    }
    return version;
}

// The session's days are this machine's, its dates in ISO's style.
void UseTimeZone(PgConnection& connection, const std::string& zone) {
    // The false given to set_config makes both settings last for the session, not just one
    // transaction, so they still hold in the transaction the caller opens later.
    try {
        // Dates written as the page names days, whatever the database's own style.
        connection.Exec("setting the time zone",
                        "SELECT set_config('TimeZone', $1, false), set_config('DateStyle', "
                        "'ISO, YMD', false)",
                        {zone});
    } catch (const StoreError&) {
        throw DatabaseReadError("the database " + connection.Name() +
                                " does not know the time zone " + zone +
                                " (TZ, or /etc/localtime): set TZ to a zone both know");
    }
}

} // namespace

int PrepareToRead(PgConnection& connection, const std::string& zone) {
    const int version = CheckReadableSchema(connection);
    UseTimeZone(connection, zone.empty() ? "UTC" : zone);
    return version;
}

void RethrowUnreadable(PgConnection& connection, int version) {
    // Rethrows the exception being handled to get at its type. Without one in flight, a bare throw
    // ends the program, hence the call from a catch block only.
    try {
        throw;
    } catch (const StoreError& error) {
        // Undefined table, column, function: what a newer schema may have taken away.
        const std::string& state = error.SqlState();
        // Both conditions must hold for the new wording: a schema newer than known, and one of the
        // three states. A missing column in a schema this program knows goes on as it was.
        if (version <= KnownSchemaVersion() ||
            (state != "42P01" && state != "42703" && state != "42883")) {
            // A bare throw keeps the exception's own class; throwing `error` by name would cut a
            // derived one down to StoreError.
            throw;
        }
        // The hint for a database never set up does not fit one set up by a newer program.
        std::string reason = error.Reason();
        if (const std::string hint = "; " + HintFor("", state); reason.ends_with(hint)) {
            reason.resize(reason.size() - hint.size());
        }
        throw DatabaseReadError(
            "the database " + connection.Name() + " holds schema version " +
                std::to_string(version) + ", newer than this kzd-report knows (" +
                std::to_string(KnownSchemaVersion()) +
                "), and its pages cannot read it: " + reason +
                "; a kzd-report that knows version " + std::to_string(version) + " reads it",
            reason, StoreFailure::Away, state);
    }
}

void ReadOneMoment(PgConnection& connection) {
    connection.Exec("reading one moment of the database",
                    "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
}

NamedRows::NamedRows(PgResult result, std::string what)
    : result_(std::move(result)), what_(std::move(what)) {}

int NamedRows::Count() const {
    return PQntuples(result_.get());
}

int NamedRows::Column(const char* column) const {
    // Quoted: the name as written, not folded to lower case.
    const int number = PQfnumber(result_.get(), ("\"" + std::string(column) + "\"").c_str());
    // PQfnumber answers -1 for a name the result does not have.
    if (number < 0) {
        throw StoreError("the database's answer to " + what_ + " has no column \"" + column + "\"");
    }
    return number;
}

std::optional<std::string> NamedRows::Cell(int row, const char* column) const {
    return TextAt(result_, row, Column(column));
}

std::string NamedRows::Text(int row, const char* column) const {
    return Cell(row, column).value_or("");
}

std::int64_t NamedRows::Integer(int row, const char* column) const {
    return IntegerAt(result_, row, Column(column));
}

int NamedRows::Count(int row, const char* column) const {
    return static_cast<int>(Integer(row, column));
}

std::optional<double> NamedRows::Number(int row, const char* column) const {
    return NumberAt(result_, row, Column(column));
}

CheckVerdict NamedRows::Verdict(int row, const char* column) const {
    const std::string word = Text(row, column);
    const std::optional<CheckVerdict> verdict = ParseVerdict(word);
    if (!verdict) {
        throw StoreError("the database holds a verdict \"" + word +
                         "\" this program does not know");
    }
    return *verdict;
}

// A NULL cell reads as 0 and so becomes the start of 1970; where NULL can occur, the caller asks
// Cell first.
std::chrono::system_clock::time_point NamedRows::Seconds(int row, const char* column) const {
    return std::chrono::system_clock::time_point(std::chrono::seconds(Integer(row, column)));
}

// The server's left() counts characters, and each takes at least one byte, so bytes + 1 characters
// are enough for a cut made in bytes. The column goes into the SQL as it stands, so it must be an
// expression from the code, not data.
std::string CutText(std::string_view column, std::size_t bytes) {
    return "left(" + std::string(column) + ", " + std::to_string(bytes + 1) + ")";
}

} // namespace kzd

#include "store/read_session.h"

#include "store/schema.h"

#include <array>

namespace kzd {

namespace {

// Every table column and function the pages' statements name. A newer schema is read as
// long as it still has them all (added tables, columns and functions are no matter);
// these are what a later version could take away or rename.
constexpr std::array<const char*, 32> kReadPieces{
    "attempts.attempt_id",
    "attempts.kind",
    "attempts.time",
    "attempts.serial",
    "attempts.station",
    "attempts.operator",
    "attempts.program_version",
    "attempts.port",
    "attempts.variant",
    "attempts.limits_version",
    "attempts.verdict",
    "attempts.reason",
    "attempts.frames",
    "attempts.ended_by",
    "attempts.log_name",
    "attempts.received",
    "boards.serial",
    "boards.attempts",
    "boards.judged",
    "boards.latest",
    "boards.first_time",
    "boards.station",
    "boards.variant",
    "boards.first_verdict",
    "boards.last_verdict",
    "checks.attempt_id",
    "checks.key",
    "checks.reading",
    "checks.window_min",
    "checks.window_max",
    "checks.verdict",
    "kzd_time_shown(timestamptz)",
};

// Of kReadPieces, those the database lacks, found as its statements would find them (the
// session's search path), in the order listed; "" when it has them all.
std::string MissingPieces(PgConnection& connection) {
    std::vector<std::optional<std::string>> pieces(kReadPieces.begin(), kReadPieces.end());
    const PgResult missing = connection.Exec(
        "looking for the tables, columns and functions a page reads",
        "SELECT string_agg(p.piece, ', ' ORDER BY p.n) FROM unnest($1::text[]) WITH ORDINALITY "
        "AS p (piece, n) WHERE CASE WHEN strpos(p.piece, '(') > 0 THEN "
        "to_regprocedure(p.piece) IS NULL ELSE NOT EXISTS (SELECT FROM pg_attribute WHERE "
        "attrelid = to_regclass(split_part(p.piece, '.', 1)) AND attname = "
        "split_part(p.piece, '.', 2) AND attnum > 0 AND NOT attisdropped) END",
        {ArrayLiteral(pieces)});
    return TextAt(missing, 0).value_or("");
}

// The schema a page needs: no older than kReadableSchema; a newer one than this program
// knows when it still has what the pages read.
void CheckReadableSchema(PgConnection& connection) {
    const int version = SchemaVersion(connection);
    if (version < kReadableSchema) {
        throw DatabaseReadError("the database " + connection.Name() + " holds schema version " +
                                std::to_string(version) + "; a page needs version " +
                                std::to_string(kReadableSchema) +
                                " or later (kzd-check --database ... --init brings it up to " +
                                std::to_string(KnownSchemaVersion()) + ")");
    }
    if (version <= KnownSchemaVersion()) {
        return;
    }
    if (const std::string missing = MissingPieces(connection); !missing.empty()) {
        throw DatabaseReadError("the database " + connection.Name() + " holds schema version " +
                                std::to_string(version) + ", newer than this kzd-report knows (" +
                                std::to_string(KnownSchemaVersion()) +
                                "), and no longer has what its pages read: " + missing +
                                "; a kzd-report that knows version " + std::to_string(version) +
                                " reads it");
    }
}

// The session's days are this machine's, its dates in ISO's style.
void UseTimeZone(PgConnection& connection, const std::string& zone) {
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

void PrepareToRead(PgConnection& connection, const std::string& zone) {
    CheckReadableSchema(connection);
    UseTimeZone(connection, zone.empty() ? "UTC" : zone);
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

std::chrono::system_clock::time_point NamedRows::Seconds(int row, const char* column) const {
    return std::chrono::system_clock::time_point(std::chrono::seconds(Integer(row, column)));
}

std::string CutText(std::string_view column, std::size_t bytes) {
    return "left(" + std::string(column) + ", " + std::to_string(bytes + 1) + ")";
}

} // namespace kzd

/*
 * Reads one board's attempts, and the checks of each, out of a line's database for a page.
 * ReadBoardRows readies the session, opens a transaction fixed to one moment, counts the attempts
 * inside and outside the calendar, then lets ReadAttempts fetch a bounded list of either kind.
 * ReadAttempts runs the same subquery twice, once for the attempts and once for their checks, and
 * joins the two answers in memory by row number. That works only while both statements see the
 * same rows, which the shared transaction ensures.
 */
#include "store/read_board.h"

#include "store/read_session.h"

#include <map>

namespace kzd {

namespace {

// The attempts a page lists, as a subquery, each numbered n: $1 the serial, $2 how many;
// the latest of those in the calendar ($3 true), or the earliest of those outside it.
constexpr const char* kListed =
    "SELECT a.*, row_number() OVER (ORDER BY time, received, attempt_id) AS n FROM (SELECT * "
    "FROM attempts WHERE serial = $1 AND kzd_time_shown(time) = $3 ORDER BY CASE WHEN $3 THEN "
    "time END DESC, CASE WHEN NOT $3 THEN time END, received DESC, attempt_id DESC LIMIT $2) a";

// The serial's attempts in the calendar (`shown`) or outside it, as listed, each with its
// checks.
std::vector<BoardAttemptRow> ReadAttempts(PgConnection& connection, const std::string& serial,
                                          std::size_t count, bool shown, std::size_t bytes) {
    // Both statements below take these same three values, so kListed picks and numbers the same
    // attempts in each. attempt_id as the last sort key settles ties of time and received.
    const PgParams params{serial, std::to_string(count), shown ? "true" : "false"};
    // Each piece ends in a comma and a blank, so another column has to follow it. With bytes 1000,
    // cut("a.port", "port") gives "left(a.port, 1001) AS port, ".
    const auto cut = [bytes](const char* column, const char* name) {
        return CutText(column, bytes) + " AS " + name + ", ";
    };
    // The CASE keeps the cast to bigint away from times such as infinity, which have no such
    // number. The last ORDER BY names a.attempt_id, the whole id; a bare attempt_id would sort by
    // the cut one.
    const NamedRows rows(
        connection.Exec("reading the board's attempts",
                        ("SELECT a.n, " + cut("a.attempt_id", "attempt_id") +
                         "a.kind, CASE WHEN kzd_time_shown(a.time) THEN floor(extract(epoch FROM "
                         "a.time))::bigint END AS seconds, " +
                         kStoredTimeSql + " AS stored_time, " + cut("a.station", "station") +
                         cut("a.operator", "operator") +
                         cut("a.program_version", "program_version") + cut("a.port", "port") +
                         cut("a.variant", "variant") + cut("a.limits_version", "limits_version") +
                         cut("a.reason", "reason") + cut("coalesce(a.ended_by, '')", "ended_by") +
                         cut("coalesce(a.log_name, '')", "log_name") +
                         "a.verdict, a.frames FROM (" + kListed +
                         ") a ORDER BY a.time, a.received, a.attempt_id")
                            .c_str(),
                        params),
        "reading the board's attempts");
    std::vector<BoardAttemptRow> attempts;
    // From a row's number n, as text, to its index in attempts. The id could not serve as the key:
    // it arrives cut, and two long ids may share their beginning.
    std::map<std::string, std::size_t> byNumber;
    for (int row = 0; row < rows.Count(); ++row) {
        BoardAttemptRow attempt;
        attempt.Id = rows.Text(row, "attempt_id");
        attempt.Kind = rows.Text(row, "kind") == AttemptKindWord(AttemptKind::Watch)
                           ? AttemptKind::Watch
                           : AttemptKind::Check;
        // Asked first because Seconds would turn a NULL into 0, the start of 1970.
        if (rows.Cell(row, "seconds")) {
            attempt.Time = rows.Seconds(row, "seconds");
        }
        attempt.StoredTime = rows.Text(row, "stored_time");
        attempt.Station = rows.Text(row, "station");
        attempt.Operator = rows.Text(row, "operator");
        attempt.ProgramVersion = rows.Text(row, "program_version");
        attempt.Port = rows.Text(row, "port");
        attempt.Variant = rows.Text(row, "variant");
        attempt.LimitsVersion = rows.Text(row, "limits_version");
        attempt.Verdict = rows.Verdict(row, "verdict");
        attempt.Reason = rows.Text(row, "reason");
        attempt.Frames = rows.Count(row, "frames");
        attempt.EndedBy = rows.Text(row, "ended_by");
        attempt.LogName = rows.Text(row, "log_name");
        // The size before push_back is the index this attempt is about to get.
        byNumber.emplace(rows.Text(row, "n"), attempts.size());
        attempts.push_back(std::move(attempt));
    }
    // An attempt without checks has no row here and keeps its empty list. The order by n, then
    // key, leaves each attempt's checks sorted by key.
    const NamedRows checks(
        connection.Exec("reading the board's checks",
                        ("SELECT a.n, " + cut("c.key", "key") +
                         "c.reading, c.window_min, c.window_max, c.verdict FROM checks c JOIN (" +
                         kListed + ") a USING (attempt_id) ORDER BY a.n, c.key")
                            .c_str(),
                        params),
        "reading the board's checks");
    for (int row = 0; row < checks.Count(); ++row) {
        const auto at = byNumber.find(checks.Text(row, "n"));
        if (at == byNumber.end()) {
            continue;
        }
        attempts[at->second].Checks.push_back(
            {checks.Text(row, "key"), checks.Number(row, "reading"),
             checks.Number(row, "window_min"), checks.Number(row, "window_max"),
             checks.Text(row, "verdict") == VerdictWord(CheckVerdict::Pass)});
    }
    return attempts;
}

} // namespace

BoardRows ReadBoardRows(PgConnection& connection, const std::string& serial,
                        const BoardReadBounds& bounds, const std::string& zone) {
    // Outside the try, so its own errors pass unchanged; the catch below needs the version it
    // returns.
    const int version = PrepareToRead(connection, zone);
    BoardRows read;
    try {
        PgTransaction transaction(connection);
        // PostgreSQL refuses a new isolation level once a transaction has run a query, so this
        // precedes the count.
        ReadOneMoment(connection);
        // The counts ignore the bounds: 1500 attempts in the calendar with a bound of 1000 give
        // ShownCount 1500 and 1000 rows. An aggregate without GROUP BY returns one row even for an
        // unknown serial, so row 0 exists.
        const NamedRows count(
            connection.Exec(
                "counting the board's attempts",
                "SELECT count(*) FILTER (WHERE kzd_time_shown(time)) AS shown, count(*) "
                "FILTER (WHERE NOT kzd_time_shown(time)) AS set_apart FROM attempts "
                "WHERE serial = $1",
                {serial}),
            "counting the board's attempts");
        read.ShownCount = count.Count(0, "shown");
        read.SetApartCount = count.Count(0, "set_apart");
        read.Attempts = ReadAttempts(connection, serial, bounds.Shown, true, bounds.TextBytes);
        if (read.SetApartCount > 0) {
            read.SetApart =
                ReadAttempts(connection, serial, bounds.SetApart, false, bounds.TextBytes);
        }
        transaction.Commit();
    } catch (const StoreError&) {
        RethrowUnreadable(connection, version);
    }
    return read;
}

} // namespace kzd

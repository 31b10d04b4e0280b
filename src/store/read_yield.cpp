/*
 * Reads what a yield page needs from a line's database: boards and attempts grouped by day,
 * station and variant, failing checks, retested boards, attempts without a verdict, and attempts
 * at times outside the calendar. ReadYieldRows readies the session and runs one statement for each
 * of these inside a single read-only transaction, so the figures agree with each other. The
 * scope's values are bound once as $1 to $4, and the statements that need more append theirs after
 * them. Only the set-apart attempts have a numbering of their own. Texts are cut by the server, so
 * grouping and matching of rows must allow for cut values.
 */
#include "store/read_yield.h"

#include "store/read_session.h"

#include <initializer_list>
#include <string_view>

namespace kzd {

namespace {

// The scope's four values are $1 to $4 of every statement that takes them: NULL where
// not given, so that the condition holds for every row.
constexpr const char* kBoardsInScope =
    "($1::date IS NULL OR first_time >= $1::date) AND ($2::date IS NULL OR first_time < $2::date "
    "+ 1) AND ($3::text IS NULL OR station = $3) AND ($4::text IS NULL OR variant = $4)";
// The last day is taken whole: an Until of 2024-05-01 gives a.time < 2024-05-02. The days begin at
// midnight in the session's time zone, which PrepareToRead has set. This condition needs the
// attempts under the alias a, and its calendar test keeps times like infinity away from the casts
// to bigint.
constexpr const char* kAttemptsInScope =
    "kzd_time_shown(a.time) AND ($1::date IS NULL OR a.time >= $1::date) AND ($2::date IS NULL "
    "OR a.time < $2::date + 1) AND ($3::text IS NULL OR a.station = $3) AND ($4::text IS NULL OR "
    "a.variant = $4)";

// The parts are views, so a caller may pass the temporary strings of CutText: they live until the
// end of the full expression, which includes this call. The same holds for the c_str() of the
// result inside a call of Exec.
std::string Sql(std::initializer_list<std::string_view> parts) {
    std::string sql;
    for (const std::string_view part : parts) {
        sql += part;
    }
    return sql;
}

// The order here is what gives $1 to $4 their meaning in both scope conditions; changing it means
// changing both.
PgParams ScopeParams(const DatabaseScope& scope) {
    return {scope.Since, scope.Until, scope.Station, scope.Variant};
}

// The columns ListedAt reads, each text cut by the server, and the attempt's order.
std::string ListedColumns(const YieldReadBounds& bounds) {
    // The last three columns are not read by ListedAt. They are there uncut so that an outer
    // SELECT can sort by them after the inner one has applied its LIMIT.
    return Sql({"floor(extract(epoch FROM a.time))::bigint AS seconds, ",
                CutText("a.serial", bounds.TextBytes), " AS serial, ",
                CutText("a.station", bounds.TextBytes), " AS station, ",
                CutText("a.variant", bounds.TextBytes), " AS variant, a.verdict, ",
                CutText("a.reason", bounds.TextBytes),
                " AS reason, a.time, a.received, a.attempt_id"});
}

// The values are matched to the row's fields by position, so their order has to follow the
// struct's.
ListedAttemptRow ListedAt(const NamedRows& rows, int row) {
    return {rows.Seconds(row, "seconds"), rows.Text(row, "serial"),     rows.Text(row, "station"),
            rows.Text(row, "variant"),    rows.Verdict(row, "verdict"), rows.Text(row, "reason")};
}

// The boards begun in each day, station and variant: counted on the boards' rows the
// database keeps.
std::vector<BoardGroupRow> ReadBoards(PgConnection& connection, const PgParams& scope,
                                      const YieldReadBounds& bounds) {
    // A board counts on the day of its first_time. One with attempts 2, judged 2, first_verdict
    // FAIL and last_verdict PASS adds 1 to judged, final_pass and retested, and nothing to
    // first_pass or unjudged. GROUP BY 1, 2, 3 means the output columns, so stations that differ
    // only beyond the cut fall into one group.
    const NamedRows rows(
        connection.Exec(
            "counting the boards",
            Sql({"SELECT first_time::date::text AS day, ", CutText("station", bounds.TextBytes),
                 " AS station, ", CutText("variant", bounds.TextBytes),
                 " AS variant, count(*) FILTER (WHERE judged > 0) AS judged, count(*) FILTER "
                 "(WHERE judged > 0 AND first_verdict = 'PASS') AS first_pass, count(*) FILTER "
                 "(WHERE last_verdict = 'PASS') AS final_pass, count(*) FILTER (WHERE judged = "
                 "0) AS unjudged, count(*) FILTER (WHERE attempts > 1) AS retested FROM boards "
                 "WHERE ",
                 kBoardsInScope, " GROUP BY 1, 2, 3"})
                .c_str(),
            scope),
        "counting the boards");
    std::vector<BoardGroupRow> groups;
    for (int row = 0; row < rows.Count(); ++row) {
        groups.push_back({rows.Text(row, "day"), rows.Text(row, "station"),
                          rows.Text(row, "variant"), rows.Count(row, "judged"),
                          rows.Count(row, "first_pass"), rows.Count(row, "final_pass"),
                          rows.Count(row, "unjudged"), rows.Count(row, "retested")});
    }
    return groups;
}

// The attempts made in each day, station and variant, by verdict, with the first and last
// of their times.
std::vector<AttemptGroupRow> ReadAttempts(PgConnection& connection, const PgParams& scope,
                                          const YieldReadBounds& bounds) {
    // The verdict is the fourth grouping column: 30 PASS and 2 FAIL attempts of one day, station
    // and variant come back as two rows. A group exists only where it has an attempt, so min and
    // max are not NULL here.
    const NamedRows rows(
        connection.Exec(
            "counting the attempts",
            Sql({"SELECT a.time::date::text AS day, ", CutText("a.station", bounds.TextBytes),
                 " AS station, ", CutText("a.variant", bounds.TextBytes),
                 " AS variant, a.verdict, count(*) AS attempts, "
                 "floor(extract(epoch FROM min(a.time)))::bigint AS first, "
                 "floor(extract(epoch FROM max(a.time)))::bigint AS last FROM "
                 "attempts a WHERE ",
                 kAttemptsInScope, " GROUP BY 1, 2, 3, 4"})
                .c_str(),
            scope),
        "counting the attempts");
    std::vector<AttemptGroupRow> groups;
    for (int row = 0; row < rows.Count(); ++row) {
        groups.push_back({rows.Text(row, "day"), rows.Text(row, "station"),
                          rows.Text(row, "variant"), rows.Verdict(row, "verdict"),
                          rows.Count(row, "attempts"), rows.Seconds(row, "first"),
                          rows.Seconds(row, "last")});
    }
    return groups;
}

// The checks that failed in FAIL attempts, each with how often.
std::vector<FailingCheckRow> ReadFailingChecks(PgConnection& connection, const PgParams& scope,
                                               const YieldReadBounds& bounds) {
    // Counts checks, not attempts: a FAIL attempt with three failed checks adds 1 to each of three
    // keys, so the failures can add up to more than the attempts. A failed check in an attempt
    // with another verdict is left out. The statement sets no order for its rows.
    const NamedRows rows(
        connection.Exec("counting the failing checks",
                        Sql({"SELECT ", CutText("c.key", bounds.TextBytes),
                             " AS key, count(*) AS failures FROM checks c JOIN attempts a USING "
                             "(attempt_id) WHERE c.verdict = 'FAIL' AND a.verdict = 'FAIL' AND ",
                             kAttemptsInScope, " GROUP BY 1"})
                            .c_str(),
                        scope),
        "counting the failing checks");
    std::vector<FailingCheckRow> checks;
    for (int row = 0; row < rows.Count(); ++row) {
        checks.push_back({rows.Text(row, "key"), rows.Count(row, "failures")});
    }
    return checks;
}

// The boards tested again most recently, each with its latest attempts (wherever they were
// made: a board's history is whole), by serial as bytes sort. One statement, whatever the
// number of boards: a serial is fetched cut, so it could not name its board in another.
std::vector<RetestedBoardRow> ReadRetested(PgConnection& connection, const PgParams& scope,
                                           const YieldReadBounds& bounds) {
    // A copy, so the caller's four values stay as they are for the next statement. The two bounds
    // become $5 and $6 by the order in which they are appended.
    PgParams params = scope;
    params.emplace_back(std::to_string(bounds.RetestedBoards));
    params.emplace_back(std::to_string(bounds.AttemptsPerBoard));
    // From the inside out: the $5 boards with the newest latest are picked, then numbered by
    // serial, then the LATERAL part takes up to $6 newest attempts of each, and the last ORDER BY
    // turns those oldest first. The scope chooses boards, not attempts. board_attempts is the
    // board's full count: with 12 attempts and a bound of 5 it says 12 beside five rows. A board
    // with no attempt in the calendar yields no row.
    const NamedRows rows(
        connection.Exec(
            "listing the retested boards",
            Sql({"SELECT b.n AS board, ", CutText("b.serial", bounds.TextBytes),
                 " AS board_serial, b.attempts AS board_attempts, r.* FROM (SELECT serial, "
                 "attempts, row_number() OVER (ORDER BY serial COLLATE \"C\") AS n FROM (SELECT "
                 "serial, attempts FROM boards WHERE attempts > 1 AND ",
                 kBoardsInScope,
                 " ORDER BY latest DESC, serial DESC LIMIT $5) latest) b CROSS JOIN LATERAL "
                 "(SELECT ",
                 ListedColumns(bounds),
                 " FROM attempts a WHERE a.serial = b.serial AND kzd_time_shown(a.time) ORDER BY "
                 "a.time DESC, a.received DESC, a.attempt_id DESC LIMIT $6) r ORDER BY b.n, "
                 "r.time, r.received, r.attempt_id"})
                .c_str(),
            params),
        "listing the retested boards");
    std::vector<RetestedBoardRow> boards;
    std::string board;
    for (int row = 0; row < rows.Count(); ++row) {
        // Rows of one board stand together because the statement sorts by b.n first, so a changed
        // number starts a new board. The number is compared and not the serial, since two long
        // serials may look the same once cut.
        if (boards.empty() || rows.Text(row, "board") != board) {
            board = rows.Text(row, "board");
            boards.push_back(
                {rows.Text(row, "board_serial"), rows.Count(row, "board_attempts"), {}});
        }
        boards.back().Latest.push_back(ListedAt(rows, row));
    }
    return boards;
}

// The latest attempts whose verdict judges no board, in time order.
std::vector<ListedAttemptRow> ReadWithoutVerdict(PgConnection& connection, const PgParams& scope,
                                                 const YieldReadBounds& bounds,
                                                 const std::vector<CheckVerdict>& judged) {
    // The elements are optional because ArrayLiteral is given a list that may hold NULLs; here
    // every one is a word.
    std::vector<std::optional<std::string>> words;
    for (const CheckVerdict verdict : judged) {
        words.emplace_back(VerdictWord(verdict));
    }
    PgParams params = scope;
    // Appended first and so $5, although the statement uses $6 before it: the numbers follow the
    // order of appending, not of use.
    params.emplace_back(std::to_string(bounds.WithoutVerdict));
    params.emplace_back(ArrayLiteral(words));
    // The inner SELECT takes the newest, the outer one turns them round: with a bound of 2 and
    // attempts at 10:00, 11:00 and 12:00, it picks 12:00 and 11:00 and lists 11:00 first. A
    // comparison <> ALL with an empty array holds for every row, so an empty `judged` would list
    // attempts of any verdict.
    const NamedRows rows(
        connection.Exec(
            "listing the attempts without a verdict",
            Sql({"SELECT * FROM (SELECT ", ListedColumns(bounds),
                 " FROM attempts a WHERE a.verdict <> ALL ($6::text[]) AND ", kAttemptsInScope,
                 " ORDER BY a.time DESC, a.received DESC, a.attempt_id DESC LIMIT $5) latest "
                 "ORDER BY time, received, attempt_id"})
                .c_str(),
            params),
        "listing the attempts without a verdict");
    std::vector<ListedAttemptRow> listed;
    for (int row = 0; row < rows.Count(); ++row) {
        listed.push_back(ListedAt(rows, row));
    }
    return listed;
}

// The attempts at times the pages cannot show, the earliest, with how many there are. A
// scope of days takes none of them: they are on no day.
void ReadSetApart(PgConnection& connection, const DatabaseScope& scope,
                  const YieldReadBounds& bounds, YieldRows& read) {
    // Leaves the list and its count in `read` untouched.
    if (scope.Since || scope.Until) {
        return;
    }
    // These are numbered afresh, $1 the station, $2 the variant, $3 the limit. The shared
    // condition cannot be used here, as it demands a time in the calendar.
    const PgParams params{scope.Station, scope.Variant, std::to_string(bounds.SetApart)};
    // count(*) OVER () is worked out before LIMIT cuts the rows: with 50 matching attempts and a
    // bound of 20, each of the 20 rows carries 50.
    const NamedRows rows(
        connection.Exec(
            "listing the attempts at times a page cannot show",
            Sql({"SELECT ", CutText("a.attempt_id", bounds.TextBytes), " AS attempt_id, ",
                 CutText("a.serial", bounds.TextBytes), " AS serial, ",
                 CutText("a.station", bounds.TextBytes), " AS station, a.verdict, ", kStoredTimeSql,
                 " AS stored_time, count(*) OVER () AS set_apart FROM attempts a WHERE NOT "
                 "kzd_time_shown(a.time) AND ($1::text IS NULL OR a.station = $1) AND ($2::text "
                 "IS NULL OR a.variant = $2) ORDER BY a.time, a.attempt_id LIMIT $3"})
                .c_str(),
            params),
        "listing the attempts at times a page cannot show");
    for (int row = 0; row < rows.Count(); ++row) {
        read.SetApart.push_back({rows.Text(row, "attempt_id"), rows.Text(row, "serial"),
                                 rows.Text(row, "station"), rows.Verdict(row, "verdict"),
                                 rows.Text(row, "stored_time")});
    }
    // The total travels on the rows themselves, so an answer without rows has none to read and
    // counts as 0.
    read.SetApartCount = rows.Count() > 0 ? rows.Count(0, "set_apart") : 0;
}

} // namespace

YieldRows ReadYieldRows(PgConnection& connection, const DatabaseScope& scope,
                        const YieldReadBounds& bounds, const std::vector<CheckVerdict>& judged,
                        const std::string& zone) {
    // Runs before the try, so a schema too old or an unknown zone is reported in its own words.
    // The version is kept for the catch block.
    const int version = PrepareToRead(connection, zone);
    YieldRows read;
    try {
        // The jit setting below is made with SET LOCAL and ends with this transaction, so the
        // session's own setting comes back afterwards.
        PgTransaction transaction(connection);
        // First in the transaction, as the isolation level cannot change after a query. From then
        // on, an attempt a station stores between two statements shows up in neither.
        ReadOneMoment(connection);
        // A page's statements are short: compiling them costs more than it saves.
        connection.Exec("reading the database", "SET LOCAL jit = off");
        const PgParams params = ScopeParams(scope);
        read.Boards = ReadBoards(connection, params, bounds);
        read.Attempts = ReadAttempts(connection, params, bounds);
        read.FailingChecks = ReadFailingChecks(connection, params, bounds);
        read.Retested = ReadRetested(connection, params, bounds);
        read.WithoutVerdict = ReadWithoutVerdict(connection, params, bounds, judged);
        // Takes the scope itself instead of `params`, because it has to see whether days were
        // given and binds only station and variant.
        ReadSetApart(connection, scope, bounds, read);
        transaction.Commit();
    } catch (const StoreError&) {
        // Does not return, so rows read before a failure never reach the caller as if they were
        // complete.
        RethrowUnreadable(connection, version);
    }
    return read;
}

} // namespace kzd

#include "database_yield.h"

#include "limits/limits.h"
#include "results/text_escapes.h"
#include "results/verdict.h"
#include "store/schema.h"
#include "yield_text.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace kzd {

namespace {

// The version whose boards' rows follow every change of the attempts and count only
// attempts in the calendar the page shows.
constexpr int kReadableSchema = 4;

// The scope's four values are $1 to $4 of every statement that takes them: NULL where
// not given, so that the condition holds for every row.
constexpr const char* kBoardsInScope =
    "($1::date IS NULL OR first_time >= $1::date) AND ($2::date IS NULL OR first_time < $2::date "
    "+ 1) AND ($3::text IS NULL OR station = $3) AND ($4::text IS NULL OR variant = $4)";
constexpr const char* kAttemptsInScope =
    "kzd_time_shown(a.time) AND ($1::date IS NULL OR a.time >= $1::date) AND ($2::date IS NULL "
    "OR a.time < $2::date + 1) AND ($3::text IS NULL OR a.station = $3) AND ($4::text IS NULL OR "
    "a.variant = $4)";

std::string Sql(std::initializer_list<std::string_view> parts) {
    std::string sql;
    for (const std::string_view part : parts) {
        sql += part;
    }
    return sql;
}

// `column` as the server cuts it: one character more than a row shows, so that RowText
// cuts it where it cuts the whole text, and a row's size changes nothing beyond that.
std::string CutText(std::string_view column, const ListBounds& bounds) {
    return Sql({"left(", column, ", ", std::to_string(bounds.TextBytes + 1), ")"});
}

PgParams ScopeParams(const DatabaseScope& scope) {
    return {scope.Since, scope.Until, scope.Station, scope.Variant};
}

int Count(const PgResult& result, int row, int column) {
    return static_cast<int>(IntegerAt(result, row, column));
}

std::chrono::system_clock::time_point Seconds(const PgResult& result, int row, int column) {
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(IntegerAt(result, row, column)));
}

// An attempt's row of a list from the columns time (whole seconds since the epoch),
// serial, station, variant, verdict, reason from `column` on.
AttemptRow RowAt(const PgResult& result, int row, int column, const ListBounds& bounds) {
    LocalTime local = LocalTimeOf(Seconds(result, row, column));
    return {std::move(local.Time),
            std::move(local.Day),
            RowText(CellText(result, row, column + 1), bounds.TextBytes),
            RowText(CellText(result, row, column + 2), bounds.TextBytes),
            RowText(CellText(result, row, column + 3), bounds.TextBytes),
            VerdictAt(result, row, column + 4),
            RowText(CellText(result, row, column + 5), bounds.TextBytes)};
}

// The columns RowAt reads, each text cut by the server to what the page shows of it.
std::string RowColumns(const ListBounds& bounds) {
    return Sql({"floor(extract(epoch FROM a.time))::bigint, ", CutText("a.serial", bounds), ", ",
                CutText("a.station", bounds), ", ", CutText("a.variant", bounds), ", a.verdict, ",
                CutText("a.reason", bounds)});
}

// Groups by their names, which sort as bytes do, as the record files' groups.
using GroupMap = std::map<std::string, YieldGroup, std::less<>>;

std::vector<YieldGroup> Listed(const GroupMap& groups, const ListBounds& bounds) {
    std::vector<YieldGroup> list;
    for (const auto& [name, group] : groups) {
        list.push_back(group);
        list.back().Name = RowText(name, bounds.TextBytes);
    }
    return list;
}

// The boards begun in each group: counted on the boards' rows the database keeps.
void AddBoards(PgConnection& connection, const PgParams& scope, const ListBounds& bounds,
               YieldFigures& figures, GroupMap& days, GroupMap& stations, GroupMap& variants) {
    const PgResult result = connection.Exec(
        "counting the boards",
        Sql({"SELECT first_time::date::text, ", CutText("station", bounds), ", ",
             CutText("variant", bounds),
             ", count(*) FILTER (WHERE judged > 0), count(*) FILTER (WHERE judged > 0 AND "
             "first_verdict = 'PASS'), count(*) FILTER (WHERE last_verdict = 'PASS'), count(*) "
             "FILTER (WHERE judged = 0), count(*) FILTER (WHERE attempts > 1) FROM boards WHERE ",
             kBoardsInScope, " GROUP BY 1, 2, 3"})
            .c_str(),
        scope);
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        figures.UnjudgedBoards += Count(result, row, 6);
        figures.RetestedCount += Count(result, row, 7);
        const int boards = Count(result, row, 3);
        if (boards == 0) {
            continue;
        }
        for (YieldGroup* group :
             {&figures.All, &days[CellText(result, row, 0)], &stations[CellText(result, row, 1)],
              &variants[CellText(result, row, 2)]}) {
            group->Boards += boards;
            group->FirstPass += Count(result, row, 4);
            group->FinalPass += Count(result, row, 5);
        }
    }
}

// The attempts made in each group, by verdict; and the time zone's names for the days'
// first and last attempts, checked against the server's idea of the day.
void AddAttempts(PgConnection& connection, const PgParams& scope, const ListBounds& bounds,
                 YieldFigures& figures, GroupMap& days, GroupMap& stations, GroupMap& variants) {
    const PgResult result = connection.Exec(
        "counting the attempts",
        Sql({"SELECT a.time::date::text, ", CutText("a.station", bounds), ", ",
             CutText("a.variant", bounds),
             ", a.verdict, count(*), "
             "floor(extract(epoch FROM min(a.time)))::bigint, floor(extract(epoch FROM "
             "max(a.time)))::bigint FROM attempts a WHERE ",
             kAttemptsInScope, " GROUP BY 1, 2, 3, 4"})
            .c_str(),
        scope);
    std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> zones;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        const std::string day = CellText(result, row, 0);
        const CheckVerdict verdict = VerdictAt(result, row, 3);
        const int attempts = Count(result, row, 4);
        for (YieldGroup* group : {&figures.All, &days[day], &stations[CellText(result, row, 1)],
                                  &variants[CellText(result, row, 2)]}) {
            group->Attempts[VerdictIndex(verdict)] += attempts;
        }
        for (const int column : {5, 6}) {
            const auto time = Seconds(result, row, column);
            LocalTime local = LocalTimeOf(time);
            if (local.Day != day) {
                throw DatabaseReadError("the database " + connection.Name() +
                                        " puts an attempt of " + local.Time + " on " + day +
                                        ": its time zone " + LocalZoneName() +
                                        " is not this machine's (set TZ to a zone both know)");
            }
            zones.emplace_back(time, std::move(local.Zone));
        }
        if (verdict != CheckVerdict::Pass && verdict != CheckVerdict::Fail) {
            figures.WithoutVerdictCount += attempts;
        }
    }
    std::sort(zones.begin(), zones.end());
    std::vector<std::string> names;
    for (auto& [time, zone] : zones) {
        if (std::find(names.begin(), names.end(), zone) == names.end()) {
            names.push_back(std::move(zone));
        }
    }
    if (names.empty()) {
        names.push_back(LocalTimeOf(std::chrono::system_clock::now()).Zone);
    }
    figures.TimeZone = ZoneText(names);
}

// The checks that failed in FAIL attempts, most failures first; checks failing equally
// often in the order the panel shows them.
void AddPareto(PgConnection& connection, const PgParams& scope, const ListBounds& bounds,
               YieldFigures& figures) {
    const PgResult result = connection.Exec(
        "counting the failing checks",
        Sql({"SELECT ", CutText("c.key", bounds),
             ", count(*) FROM checks c JOIN attempts a USING (attempt_id) WHERE c.verdict = "
             "'FAIL' AND a.verdict = 'FAIL' AND ",
             kAttemptsInScope, " GROUP BY 1"})
            .c_str(),
        scope);
    struct Failures {
        std::size_t Order;
        std::string Key;
        int Count;
    };
    std::vector<Failures> checks;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        std::string key = CellText(result, row, 0);
        std::size_t order = kCheckCount;
        for (std::size_t i = 0; i < kCheckCount; ++i) {
            if (NameOfCheck(i).Key == key) {
                order = i;
            }
        }
        checks.push_back({order, std::move(key), Count(result, row, 1)});
    }
    std::sort(checks.begin(), checks.end(), [](const Failures& a, const Failures& b) {
        return std::tie(b.Count, a.Order, a.Key) < std::tie(a.Count, b.Order, b.Key);
    });
    const int total = std::accumulate(checks.begin(), checks.end(), 0,
                                      [](int sum, const Failures& f) { return sum + f.Count; });
    int running = 0;
    for (const Failures& check : checks) {
        running += check.Count;
        figures.Pareto.push_back({RowText(check.Key, bounds.TextBytes),
                                  RowText(CheckLabel(check.Key), bounds.TextBytes), check.Count,
                                  Percent(running, total)});
    }
}

// The boards tested again most recently, each with its latest attempts (wherever they were
// made: a board's history is whole), by serial as bytes sort. One statement: a serial is
// fetched cut, so it cannot name its board in another.
void AddRetested(PgConnection& connection, const PgParams& scope, const ListBounds& bounds,
                 YieldFigures& figures) {
    PgParams params = scope;
    params.emplace_back(std::to_string(bounds.RetestedBoards));
    params.emplace_back(std::to_string(bounds.AttemptsPerBoard));
    const PgResult rows = connection.Exec(
        "listing the retested boards",
        Sql({"SELECT b.n, ", CutText("b.serial", bounds),
             ", b.attempts, r.* FROM (SELECT "
             "serial, attempts, row_number() OVER (ORDER BY serial COLLATE \"C\") AS n FROM "
             "(SELECT serial, attempts FROM boards WHERE attempts > 1 AND ",
             kBoardsInScope,
             " ORDER BY latest DESC, serial DESC LIMIT $5) latest) b CROSS JOIN LATERAL (SELECT ",
             RowColumns(bounds),
             ", a.time, a.received, a.attempt_id FROM attempts a WHERE a.serial = b.serial AND "
             "kzd_time_shown(a.time) ORDER BY a.time DESC, a.received DESC, a.attempt_id DESC "
             "LIMIT $6) r ORDER BY b.n, r.time, r.received, r.attempt_id"})
            .c_str(),
        params);
    std::string board;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        if (figures.Retested.empty() || CellText(rows, row, 0) != board) {
            board = CellText(rows, row, 0);
            figures.Retested.push_back(
                {RowText(CellText(rows, row, 1), bounds.TextBytes), {}, Count(rows, row, 2)});
        }
        figures.Retested.back().Attempts.push_back(RowAt(rows, row, 3, bounds));
    }
}

void AddWithoutVerdict(PgConnection& connection, const PgParams& scope, const ListBounds& bounds,
                       YieldFigures& figures) {
    PgParams params = scope;
    params.emplace_back(std::to_string(bounds.WithoutVerdict));
    const PgResult rows = connection.Exec(
        "listing the attempts without a verdict",
        Sql({"SELECT * FROM (SELECT ", RowColumns(bounds),
             ", a.time, a.received, a.attempt_id FROM attempts a WHERE a.verdict NOT IN ('PASS', "
             "'FAIL') AND ",
             kAttemptsInScope,
             " ORDER BY a.time DESC, a.received DESC, a.attempt_id DESC LIMIT $5) latest ORDER "
             "BY 7, 8, 9"})
            .c_str(),
        params);
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        figures.WithoutVerdict.push_back(RowAt(rows, row, 0, bounds));
    }
}

// How many of the attempts set apart are named, one note each.
constexpr int kSetApartNamed = 20;

// The attempts at times the page cannot show (a database upgraded with them holds them
// still): left out of every figure, each named in a note with its time as stored, the
// rest counted. A scope of days takes none of them: they are on no day.
void AddSetApart(PgConnection& connection, const DatabaseScope& scope, const ListBounds& bounds,
                 YieldFigures& figures) {
    if (scope.Since || scope.Until) {
        return;
    }
    const std::string where = "NOT kzd_time_shown(a.time) AND ($1::text IS NULL OR a.station = "
                              "$1) AND ($2::text IS NULL OR a.variant = $2)";
    const PgParams params{scope.Station, scope.Variant, std::to_string(kSetApartNamed)};
    const PgResult rows = connection.Exec(
        "listing the attempts at times a page cannot show",
        Sql({"SELECT ", CutText("a.attempt_id", bounds), ", ", CutText("a.serial", bounds), ", ",
             CutText("a.station", bounds), ", a.verdict, ", kStoredTime,
             ", count(*) OVER () FROM attempts a WHERE ", where,
             " ORDER BY a.time, a.attempt_id LIMIT $3"})
            .c_str(),
        params);
    const int count = PQntuples(rows.get());
    for (int row = 0; row < count; ++row) {
        figures.Notes.push_back({"attempt " + RowText(CellText(rows, row, 0), bounds.TextBytes), 0,
                                 "serial " + RowText(CellText(rows, row, 1), bounds.TextBytes) +
                                     ", station " +
                                     RowText(CellText(rows, row, 2), bounds.TextBytes) + ", " +
                                     CellText(rows, row, 3) + ", at " + CellText(rows, row, 4) +
                                     ": a time outside the calendar this page shows (" +
                                     kShownCalendar + "), so in no figure"});
    }
    if (count > 0 && Count(rows, 0, 5) > count) {
        figures.Notes.push_back({"the database", 0,
                                 std::to_string(Count(rows, 0, 5) - count) +
                                     " more attempts at such times (SELECT * FROM attempts WHERE "
                                     "NOT kzd_time_shown(time) lists them)"});
    }
}

// The schema a page needs; a newer one than this program knows is refused too.
void CheckReadableSchema(PgConnection& connection) {
    const int version = SchemaVersion(connection);
    if (version > KnownSchemaVersion()) {
        throw SchemaTooNewError(connection.Name(), version, KnownSchemaVersion());
    }
    if (version < kReadableSchema) {
        throw DatabaseReadError("the database " + connection.Name() + " holds schema version " +
                                std::to_string(version) + "; a page needs version " +
                                std::to_string(kReadableSchema) +
                                " or later (kzd-check --database ... --init brings it up to " +
                                std::to_string(KnownSchemaVersion()) + ")");
    }
}

// The session's days are this machine's, its dates in ISO's style.
void UseLocalTimeZone(PgConnection& connection) {
    std::string zone = LocalZoneName();
    if (zone.empty()) {
        zone = "UTC";
    }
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

CheckVerdict VerdictAt(const PgResult& result, int row, int column) {
    const std::string word = TextAt(result, row, column).value_or("");
    const std::optional<CheckVerdict> verdict = ParseVerdict(word);
    if (!verdict) {
        throw StoreError("the database holds a verdict \"" + word +
                         "\" this program does not know");
    }
    return *verdict;
}

bool IsDay(const std::string& day) {
    if (day.size() != 10 || day[4] != '-' || day[7] != '-') {
        return false;
    }
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (day[i] < '0' || day[i] > '9') {
            return false;
        }
    }
    const int year = std::stoi(day.substr(0, 4));
    const int month = std::stoi(day.substr(5, 2));
    const int date = std::stoi(day.substr(8, 2));
    const std::chrono::year_month_day ymd{std::chrono::year(year),
                                          std::chrono::month(static_cast<unsigned>(month)),
                                          std::chrono::day(static_cast<unsigned>(date))};
    return year >= 1 && ymd.ok();
}

std::string ScopeText(const DatabaseScope& scope) {
    std::string text;
    if (scope.Since) {
        text += " from " + *scope.Since;
    }
    if (scope.Until) {
        text += " to " + *scope.Until;
    }
    if (scope.Station) {
        text += " at station \"" + *scope.Station + "\"";
    }
    if (scope.Variant) {
        text += " of variant \"" + *scope.Variant + "\"";
    }
    return text.empty() ? "" : "boards begun and attempts made" + text;
}

void PrepareToRead(PgConnection& connection) {
    CheckReadableSchema(connection);
    UseLocalTimeZone(connection);
}

void ReadOneMoment(PgConnection& connection) {
    connection.Exec("reading one moment of the database",
                    "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
}

std::string CellText(const PgResult& result, int row, int column) {
    return TextAt(result, row, column).value_or("");
}

YieldFigures DatabaseYield(PgConnection& connection, const DatabaseScope& scope,
                           const ListBounds& bounds) {
    PrepareToRead(connection);
    PgTransaction transaction(connection);
    ReadOneMoment(connection);
    // A page's statements are short: compiling them costs more than it saves.
    connection.Exec("reading the database", "SET LOCAL jit = off");
    const PgParams params = ScopeParams(scope);
    YieldFigures figures;
    GroupMap days;
    GroupMap stations;
    GroupMap variants;
    AddBoards(connection, params, bounds, figures, days, stations, variants);
    AddAttempts(connection, params, bounds, figures, days, stations, variants);
    AddPareto(connection, params, bounds, figures);
    AddRetested(connection, params, bounds, figures);
    AddWithoutVerdict(connection, params, bounds, figures);
    AddSetApart(connection, scope, bounds, figures);
    transaction.Commit();
    figures.Days = Listed(days, bounds);
    figures.Stations = Listed(stations, bounds);
    figures.Variants = Listed(variants, bounds);
    figures.Source = "the database " + connection.Name();
    figures.Scope = ScopeText(scope);
    return figures;
}

} // namespace kzd

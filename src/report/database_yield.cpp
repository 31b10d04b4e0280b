/*
 * Builds the yield page's figures from rows that the database has already counted by group.
 * DatabaseYield reads them all in one call, then lets the Add functions sum them into the totals
 * and into maps by day, station and variant; the maps become lists only after both boards and
 * attempts are in. Boards and attempts are counted apart, so a group may have attempts and no
 * boards. Text from the database goes through RowText with the page's bound on its way out, while
 * grouping uses the names as read.
 */
#include "database_yield.h"

#include "check_names.h"
#include "yield_text.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <tuple>

namespace kzd {

namespace {

// Groups by their names, which sort as bytes do, as the record files' groups.
using GroupMap = std::map<std::string, YieldGroup, std::less<>>;

// Working state of one DatabaseYield call. Looking up a name creates its group with nothing
// counted, so a lookup must be made only for a group that should be listed.
struct Groups {
    GroupMap Days;
    GroupMap Stations;
    GroupMap Variants;
};

// The map's order becomes the list's order. Names are bounded here and not before, so two long
// names that come out alike still stay two groups.
std::vector<YieldGroup> Listed(const GroupMap& groups, const ListBounds& bounds) {
    std::vector<YieldGroup> list;
    for (const auto& [name, group] : groups) {
        list.push_back(group);
        list.back().Name = RowText(name, bounds.TextBytes);
    }
    return list;
}

// The fields are filled by position, so their order must be that of AttemptRow. The day and the
// time come from one conversion and so belong to the same time zone.
AttemptRow RowOf(const ListedAttemptRow& listed, const ListBounds& bounds) {
    LocalTime local = LocalTimeOf(listed.Time);
    return {std::move(local.Time),
            std::move(local.Day),
            RowText(listed.Serial, bounds.TextBytes),
            RowText(listed.Station, bounds.TextBytes),
            RowText(listed.Variant, bounds.TextBytes),
            listed.Verdict,
            RowText(listed.Reason, bounds.TextBytes)};
}

// The boards begun in each group.
void AddBoards(const std::vector<BoardGroupRow>& rows, YieldFigures& figures, Groups& groups) {
    for (const BoardGroupRow& row : rows) {
        // Counted before the test below, as a row may hold unjudged or retested boards and no
        // judged ones.
        figures.UnjudgedBoards += row.Unjudged;
        figures.RetestedCount += row.Retested;
        // Leaves before the lookups, so that a row without judged boards adds no empty day,
        // station or variant to the lists.
        if (row.Judged == 0) {
            continue;
        }
        // Each row is added to the total and to one group of each kind. The pointers stay good
        // while the other lookups insert, since a map does not move its elements.
        for (YieldGroup* group : {&figures.All, &groups.Days[row.Day],
                                  &groups.Stations[row.Station], &groups.Variants[row.Variant]}) {
            group->Boards += row.Judged;
            group->FirstPass += row.FirstPass;
            group->FinalPass += row.FinalPass;
        }
    }
}

// The attempts made in each group, by verdict; and the time zone's names for the days'
// first and last attempts, checked against the server's idea of the day.
void AddAttempts(const std::vector<AttemptGroupRow>& rows, const std::string& database,
                 YieldFigures& figures, Groups& groups) {
    std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> zones;
    for (const AttemptGroupRow& row : rows) {
        // Unlike in AddBoards nothing is skipped: a group whose attempts gave no verdict on the
        // board is still listed, with its attempts.
        for (YieldGroup* group : {&figures.All, &groups.Days[row.Day],
                                  &groups.Stations[row.Station], &groups.Variants[row.Variant]}) {
            group->Attempts[VerdictIndex(row.Verdict)] += row.Count;
        }
        // The first and last attempt stand for the whole row. If this machine puts either on
        // another day than the database did, the two use different time zones and the daily
        // figures can't be relied on, so the reading stops with an error.
        for (const auto time : {row.First, row.Last}) {
            LocalTime local = LocalTimeOf(time);
            if (local.Day != row.Day) {
                throw DatabaseReadError("the database " + database + " puts an attempt of " +
                                        local.Time + " on " + row.Day + ": its time zone " +
                                        LocalZoneName() +
                                        " is not this machine's (set TZ to a zone both know)");
            }
            zones.emplace_back(time, std::move(local.Zone));
        }
        // These attempts are in the counts by verdict as well; this sum goes with the separate
        // list of them, which may be shorter.
        if (!JudgesTheBoard(row.Verdict)) {
            figures.WithoutVerdictCount += row.Count;
        }
    }
    // Sorted by time, so the zone names are kept in the order they came into use, for example
    // winter time before summer time in a spring. Each name is kept once, where it first appears.
    std::sort(zones.begin(), zones.end());
    std::vector<std::string> names;
    for (auto& [time, zone] : zones) {
        if (std::find(names.begin(), names.end(), zone) == names.end()) {
            names.push_back(std::move(zone));
        }
    }
    // With no attempts there is no time to take a zone from, so the present one is named.
    if (names.empty()) {
        names.push_back(LocalTimeOf(std::chrono::system_clock::now()).Zone);
    }
    figures.TimeZone = ZoneText(names);
}

// The checks that failed in FAIL attempts, most failures first; checks failing equally
// often in the order the panel shows them.
void AddPareto(const std::vector<FailingCheckRow>& rows, const ListBounds& bounds,
               YieldFigures& figures) {
    // Points into the rows instead of copying them, so the rows must outlive this list. The sort
    // position is worked out once per check, not at each comparison.
    std::vector<std::pair<const FailingCheckRow*, std::pair<std::size_t, std::string>>> checks;
    for (const FailingCheckRow& row : rows) {
        checks.emplace_back(&row, CheckOrder(row.Key));
    }
    // The counts are compared crosswise, b before a, which puts the larger first; the positions
    // are compared straight, so equal counts fall back to the panel's order.
    std::sort(checks.begin(), checks.end(), [](const auto& a, const auto& b) {
        return std::tie(b.first->Count, a.second) < std::tie(a.first->Count, b.second);
    });
    const int total =
        std::accumulate(rows.begin(), rows.end(), 0,
                        [](int sum, const FailingCheckRow& row) { return sum + row.Count; });
    // Each check's share includes those before it. Counts of 6, 3 and 1 give 6, 9 and 10 out of
    // 10, so the last line reaches the whole.
    int running = 0;
    for (const auto& [row, order] : checks) {
        running += row->Count;
        figures.Pareto.push_back({RowText(row->Key, bounds.TextBytes),
                                  RowText(CheckLabel(row->Key), bounds.TextBytes), row->Count,
                                  Percent(running, total)});
    }
}

// The attempts at times the page cannot show (a database upgraded with them holds them
// still): left out of every figure, each named in a note with its time as stored, the
// rest counted.
void AddSetApart(const YieldRows& read, const ListBounds& bounds, YieldFigures& figures) {
    for (const SetApartRow& row : read.SetApart) {
        figures.Notes.push_back({"attempt " + RowText(row.Id, bounds.TextBytes), 0,
                                 "serial " + RowText(row.Serial, bounds.TextBytes) + ", station " +
                                     RowText(row.Station, bounds.TextBytes) + ", " +
                                     std::string(VerdictWord(row.Verdict)) + ", at " +
                                     row.StoredTime +
                                     ": a time outside the calendar this page shows (" +
                                     kShownCalendar + "), so in no figure"});
    }
    // Only some of these attempts are read by name, but all are counted. With 25 in the database
    // and 20 read, 20 notes are followed by one that speaks of 5 more.
    const int named = static_cast<int>(read.SetApart.size());
    if (read.SetApartCount > named) {
        figures.Notes.push_back({"the database", 0,
                                 std::to_string(read.SetApartCount - named) +
                                     " more attempts at such times (SELECT * FROM attempts WHERE "
                                     "NOT kzd_time_shown(time) lists them)"});
    }
}

} // namespace

bool IsDay(const std::string& day) {
    // The length and the dashes are checked first, so that the indexes below are in range and the
    // conversions see digits only and cannot throw.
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
    // Refuses dates that have the right shape but do not exist, such as 2023-02-29 or a month 13.
    // The year 0000 passes the calendar's own test and is refused separately.
    return year >= 1 && ymd.ok();
}

// Each part brings its own leading space, so any mix of them can follow the opening words. A scope
// with no limits gives an empty text, not the opening words alone.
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

YieldFigures DatabaseYield(PgConnection& connection, const DatabaseScope& scope,
                           const ListBounds& bounds) {
    // The limits are given by position and must keep their order. The zone's name goes along so
    // that the database can form its days by this machine's zone; AddAttempts checks the outcome.
    const YieldRows read = ReadYieldRows(connection, scope,
                                         {bounds.RetestedBoards, bounds.AttemptsPerBoard,
                                          bounds.WithoutVerdict, kSetApartNamed, bounds.TextBytes},
                                         JudgingVerdicts(), LocalZoneName());
    YieldFigures figures;
    Groups groups;
    AddBoards(read.Boards, figures, groups);
    AddAttempts(read.Attempts, connection.Name(), figures, groups);
    AddPareto(read.FailingChecks, bounds, figures);
    for (const RetestedBoardRow& board : read.Retested) {
        RetestedBoard& shown = figures.Retested.emplace_back();
        shown.Serial = RowText(board.Serial, bounds.TextBytes);
        // The number of all the board's attempts, which can be more than the latest ones listed
        // below it.
        shown.AttemptCount = board.Attempts;
        for (const ListedAttemptRow& row : board.Latest) {
            shown.Attempts.push_back(RowOf(row, bounds));
        }
    }
    for (const ListedAttemptRow& row : read.WithoutVerdict) {
        figures.WithoutVerdict.push_back(RowOf(row, bounds));
    }
    AddSetApart(read, bounds, figures);
    // Must follow AddBoards and AddAttempts, because Listed copies the groups and later additions
    // would not show.
    figures.Days = Listed(groups.Days, bounds);
    figures.Stations = Listed(groups.Stations, bounds);
    figures.Variants = Listed(groups.Variants, bounds);
    figures.Source = "the database " + connection.Name();
    figures.Scope = ScopeText(scope);
    return figures;
}

} // namespace kzd

#include "board_history.h"

#include "database_yield.h"
#include "limits/limits.h"
#include "yield_page.h"
#include "yield_text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace kzd {

namespace {

// The attempts a page lists, as a subquery, each numbered n: $1 the serial, $2 how many;
// the latest of those in the calendar ($3 true), or the earliest of those outside it.
constexpr const char* kListed =
    "SELECT a.*, row_number() OVER (ORDER BY time, received, attempt_id) AS n FROM (SELECT * "
    "FROM attempts WHERE serial = $1 AND kzd_time_shown(time) = $3 ORDER BY CASE WHEN $3 THEN "
    "time END DESC, CASE WHEN NOT $3 THEN time END, received DESC, attempt_id DESC LIMIT $2) a";

// A text of the attempt `a` as the server cuts it: one character more than the page shows.
std::string Cut(const char* column) {
    return std::string("left(") + column + ", " + std::to_string(kHistoryTextBytes + 1) + ")";
}

std::string Text(const PgResult& result, int row, int column) {
    return RowText(CellText(result, row, column), kHistoryTextBytes);
}

// The attempts of the serial in the calendar ($3 true) or outside it, as listed, each
// with its checks.
std::vector<HistoryAttempt> ReadAttempts(PgConnection& connection, const PgParams& params,
                                         bool shown) {
    const PgResult rows = connection.Exec(
        "reading the board's attempts",
        ("SELECT a.n, " + Cut("a.attempt_id") +
         ", a.kind, CASE WHEN kzd_time_shown(a.time) THEN floor(extract(epoch FROM "
         "a.time))::bigint END, " +
         kStoredTime + ", " + Cut("a.station") + ", " + Cut("a.operator") + ", " +
         Cut("a.program_version") + ", " + Cut("a.port") + ", " + Cut("a.variant") + ", " +
         Cut("a.limits_version") + ", a.verdict, " + Cut("a.reason") + ", a.frames, " +
         Cut("coalesce(a.ended_by, '')") + ", " + Cut("coalesce(a.log_name, '')") + " FROM (" +
         kListed + ") a ORDER BY a.time, a.received, a.attempt_id")
            .c_str(),
        params);
    std::vector<HistoryAttempt> attempts;
    std::map<std::string, std::size_t> byNumber;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        HistoryAttempt attempt;
        attempt.Id = Text(rows, row, 1);
        attempt.Kind = CellText(rows, row, 2) == "watch" ? AttemptKind::Watch : AttemptKind::Check;
        attempt.Time = shown ? LocalTimeOf(std::chrono::system_clock::time_point(
                                               std::chrono::seconds(IntegerAt(rows, row, 3))))
                                   .Time
                             : CellText(rows, row, 4);
        attempt.Station = Text(rows, row, 5);
        attempt.Operator = Text(rows, row, 6);
        attempt.ProgramVersion = Text(rows, row, 7);
        attempt.Port = Text(rows, row, 8);
        attempt.Variant = Text(rows, row, 9);
        attempt.LimitsVersion = Text(rows, row, 10);
        attempt.Verdict = VerdictAt(rows, row, 11);
        attempt.Reason = Text(rows, row, 12);
        attempt.Frames = static_cast<int>(IntegerAt(rows, row, 13));
        attempt.EndedBy = Text(rows, row, 14);
        attempt.LogName = Text(rows, row, 15);
        byNumber.emplace(CellText(rows, row, 0), attempts.size());
        attempts.push_back(std::move(attempt));
    }
    const PgResult checks =
        connection.Exec("reading the board's checks",
                        ("SELECT a.n, " + Cut("c.key") +
                         ", c.reading, c.window_min, c.window_max, c.verdict FROM checks c JOIN (" +
                         kListed + ") a USING (attempt_id) ORDER BY a.n, c.key")
                            .c_str(),
                        params);
    for (int row = 0; row < PQntuples(checks.get()); ++row) {
        const auto at = byNumber.find(CellText(checks, row, 0));
        if (at == byNumber.end()) {
            continue;
        }
        attempts[at->second].Checks.push_back({Text(checks, row, 1), NumberAt(checks, row, 2),
                                               NumberAt(checks, row, 3), NumberAt(checks, row, 4),
                                               CellText(checks, row, 5) == "PASS"});
    }
    return attempts;
}

std::string Shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string ReadingText(const StoredCheck& check) {
    if (!check.Reading) {
        return check.Passed ? "PASS" : "FAIL";
    }
    std::string text = Shown(*check.Reading);
    if (check.WindowMin || check.WindowMax) {
        text += " (" + (check.WindowMin ? Shown(*check.WindowMin) : std::string()) +
                "\xE2\x80\x93" + (check.WindowMax ? Shown(*check.WindowMax) : std::string()) + ")";
    }
    return text;
}

// Where a check stands in the panel's order; unknown keys after, by key.
std::pair<std::size_t, std::string> CheckOrder(const std::string& key) {
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        if (NameOfCheck(i).Key == key) {
            return {i, key};
        }
    }
    return {kCheckCount, key};
}

std::string Cell(const char* figure, const std::string& text) {
    return std::string("<td data-figure=\"") + figure + "\">" + HtmlText(text) + "</td>";
}

const HistoryAttempt* Judged(const BoardHistory& history, bool first) {
    const auto judged = [](const HistoryAttempt& attempt) {
        return attempt.Verdict == CheckVerdict::Pass || attempt.Verdict == CheckVerdict::Fail;
    };
    if (first) {
        const auto at = std::find_if(history.Attempts.begin(), history.Attempts.end(), judged);
        return at == history.Attempts.end() ? nullptr : &*at;
    }
    const auto at = std::find_if(history.Attempts.rbegin(), history.Attempts.rend(), judged);
    return at == history.Attempts.rend() ? nullptr : &*at;
}

PageSection SummarySection(const BoardHistory& history) {
    PageSection section;
    std::string& html = section.Html;
    html = "<style>td[data-figure=time], td[data-figure=verdict] { white-space: nowrap; "
           "}</style>\n<h1>Board <span id=\"serial\">" +
           HtmlText(history.Serial) + "</span></h1>\n<p>";
    if (history.AttemptCount == 0) {
        html += "<span data-figure=\"attempts\">0</span> attempts: no attempt of this serial is "
                "in <span id=\"source\">" +
                HtmlText(history.Source) + "</span>.</p>\n";
        return section;
    }
    std::set<std::string> stations;
    for (const HistoryAttempt& attempt : history.Attempts) {
        stations.insert(attempt.Station);
    }
    html += "<span data-figure=\"attempts\">" + std::to_string(history.AttemptCount) + "</span> " +
            (history.AttemptCount == 1 ? "attempt" : "attempts") + " in <span id=\"source\">" +
            HtmlText(history.Source) + "</span>";
    if (static_cast<std::size_t>(history.AttemptCount) > history.Attempts.size()) {
        html += "; listed are the latest <span data-figure=\"attempts-shown\">" +
                std::to_string(history.Attempts.size()) + "</span>";
    }
    html += ", at " + Plural(stations.size(), "station", "stations");
    html += ". Times are local, in the time zone <span id=\"time-zone\">" +
            HtmlText(history.TimeZone) + "</span>.</p>\n";
    const HistoryAttempt* first = Judged(history, true);
    const HistoryAttempt* last = Judged(history, false);
    if (first == nullptr) {
        html += "<p>Never judged: no attempt listed ended in PASS or FAIL.</p>\n";
        return section;
    }
    const bool whole = static_cast<std::size_t>(history.AttemptCount) == history.Attempts.size();
    html += "<p>" + std::string(whole ? "First" : "First listed") +
            " judged attempt: <span data-figure=\"first-verdict\">" +
            std::string(VerdictWord(first->Verdict)) + "</span> (" + HtmlText(first->Time) +
            ", station " + HtmlText(first->Station) +
            "). Last judged attempt: <span data-figure=\"final-verdict\">" +
            std::string(VerdictWord(last->Verdict)) + "</span> (" + HtmlText(last->Time) +
            ", station " + HtmlText(last->Station) + ").</p>\n";
    return section;
}

// The attempts as a table, one row each.
std::string AttemptTable(const char* id, const std::vector<HistoryAttempt>& attempts) {
    std::string html =
        std::string("<table id=\"") + id +
        "\">\n<tr><th>Time</th><th>Kind</th><th>Station</th><th>Operator</th><th>Variant</"
        "th><th>Limits</th><th>Verdict</th><th>Reason</th><th>Frames</th><th>Ended by</"
        "th><th>Log</th></tr>\n";
    for (const HistoryAttempt& attempt : attempts) {
        html += "<tr data-name=\"" + HtmlText(attempt.Id) + "\">" + Cell("time", attempt.Time) +
                Cell("kind", std::string(AttemptKindWord(attempt.Kind))) +
                Cell("station", attempt.Station) + Cell("operator", attempt.Operator) +
                Cell("variant", attempt.Variant) + Cell("limits-version", attempt.LimitsVersion) +
                VerdictCell(attempt.Verdict) + Cell("reason", attempt.Reason) +
                "<td class=\"number\" data-figure=\"frames\">" + std::to_string(attempt.Frames) +
                "</td>" + Cell("ended-by", attempt.EndedBy) + Cell("log", attempt.LogName) +
                "</tr>\n";
    }
    return html + "</table>\n";
}

PageSection AttemptsSection(const BoardHistory& history) {
    PageSection section;
    if (!history.Attempts.empty()) {
        section.Html = "<h2>Attempts</h2>\n" + AttemptTable("history", history.Attempts);
    }
    return section;
}

// The attempts whose times the page cannot show, with their times as stored: apart from
// the others, in none of the summary's verdicts, never put on a day of the calendar.
PageSection SetApartSection(const BoardHistory& history) {
    PageSection section;
    if (history.SetApartCount == 0) {
        return section;
    }
    section.Html = "<h2>Attempts at times this page cannot show</h2>\n<p><span "
                   "data-figure=\"set-apart\">" +
                   std::to_string(history.SetApartCount) + "</span> " +
                   (history.SetApartCount == 1 ? "attempt has a time" : "attempts have times") +
                   " outside the calendar the page shows (" + kShownCalendar +
                   "): a station's clock gone wrong, or a row made by hand. In no verdict above; "
                   "the times are as stored";
    if (static_cast<std::size_t>(history.SetApartCount) > history.SetApart.size()) {
        section.Html += ", the earliest " + std::to_string(history.SetApart.size()) + " listed";
    }
    section.Html += ".</p>\n" + AttemptTable("set-apart", history.SetApart);
    return section;
}

// Every attempt's readings, a column per check: the reading and, in brackets, the window
// it was judged by; a flag's PASS or FAIL. A failed check is marked.
PageSection ReadingsSection(const BoardHistory& history) {
    std::set<std::pair<std::size_t, std::string>> keys;
    for (const HistoryAttempt& attempt : history.Attempts) {
        for (const StoredCheck& check : attempt.Checks) {
            keys.insert(CheckOrder(check.Key));
        }
    }
    PageSection section;
    if (keys.empty()) {
        return section;
    }
    std::string& html = section.Html;
    html = "<h2>Readings</h2>\n<p>Each judged check of each attempt: the reading and the window "
           "it was judged by, a flag's verdict.</p>\n<table id=\"readings\">\n<tr><th>Time</th>";
    for (const auto& [order, key] : keys) {
        html += "<th>" + HtmlText(CheckLabel(key)) + "</th>";
    }
    html += "</tr>\n";
    for (const HistoryAttempt& attempt : history.Attempts) {
        if (attempt.Checks.empty()) {
            continue;
        }
        html += "<tr data-name=\"" + HtmlText(attempt.Id) + "\">" + Cell("time", attempt.Time);
        for (const auto& [order, key] : keys) {
            const auto check =
                std::find_if(attempt.Checks.begin(), attempt.Checks.end(),
                             [&key = key](const StoredCheck& c) { return c.Key == key; });
            if (check == attempt.Checks.end()) {
                html += "<td data-check=\"" + HtmlText(key) + "\"></td>";
                continue;
            }
            html += "<td class=\"" + std::string(check->Passed ? "number" : "number fail") +
                    "\" data-check=\"" + HtmlText(key) + "\">" + HtmlText(ReadingText(*check)) +
                    "</td>";
        }
        html += "</tr>\n";
    }
    html += "</table>\n";
    return section;
}

} // namespace

BoardHistory ReadBoardHistory(PgConnection& connection, const std::string& serial,
                              std::size_t shown) {
    PrepareToRead(connection);
    PgTransaction transaction(connection);
    ReadOneMoment(connection);
    BoardHistory history;
    history.Serial = serial;
    history.Source = "the database " + connection.Name();
    history.TimeZone = LocalZoneName();
    const PgResult count = connection.Exec(
        "counting the board's attempts",
        "SELECT count(*) FILTER (WHERE kzd_time_shown(time)), count(*) FILTER (WHERE NOT "
        "kzd_time_shown(time)) FROM attempts WHERE serial = $1",
        {serial});
    history.AttemptCount = static_cast<int>(IntegerAt(count, 0, 0));
    history.SetApartCount = static_cast<int>(IntegerAt(count, 0, 1));
    history.Attempts = ReadAttempts(connection, {serial, std::to_string(shown), "true"}, true);
    if (history.SetApartCount > 0) {
        history.SetApart =
            ReadAttempts(connection, {serial, std::to_string(kHistorySetApart), "false"}, false);
    }
    transaction.Commit();
    return history;
}

std::string BoardHistoryTitle(const BoardHistory& history) {
    return "Board " + history.Serial;
}

std::vector<PageSection> BoardHistorySections(const BoardHistory& history) {
    return {SummarySection(history), AttemptsSection(history), ReadingsSection(history),
            SetApartSection(history)};
}

} // namespace kzd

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

// The latest attempts of the serial, as a subquery: $1 the serial, $2 how many.
constexpr const char* kLatest =
    "SELECT * FROM attempts WHERE serial = $1 ORDER BY time DESC, received DESC, attempt_id "
    "DESC LIMIT $2";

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

PageSection AttemptsSection(const BoardHistory& history) {
    PageSection section;
    if (history.Attempts.empty()) {
        return section;
    }
    std::string& html = section.Html;
    html = "<h2>Attempts</h2>\n<table id=\"history\">\n<tr><th>Time</th><th>Kind</th><th>"
           "Station</th><th>Operator</th><th>Variant</th><th>Limits</th><th>Verdict</th><th>"
           "Reason</th><th>Frames</th><th>Ended by</th><th>Log</th></tr>\n";
    for (const HistoryAttempt& attempt : history.Attempts) {
        html += "<tr data-name=\"" + HtmlText(attempt.Id) + "\">" + Cell("time", attempt.Time) +
                Cell("kind", std::string(AttemptKindWord(attempt.Kind))) +
                Cell("station", attempt.Station) + Cell("operator", attempt.Operator) +
                Cell("variant", attempt.Variant) + Cell("limits-version", attempt.LimitsVersion) +
                VerdictCell(attempt.Verdict) + Cell("reason", attempt.Reason) +
                "<td class=\"number\" data-figure=\"frames\">" + std::to_string(attempt.Frames) +
                "</td>" + Cell("ended-by", attempt.EndedBy) + Cell("log", attempt.LogName) +
                "</tr>\n";
    }
    html += "</table>\n";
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
    const PgResult count =
        connection.Exec("counting the board's attempts",
                        "SELECT count(*) FROM attempts WHERE serial = $1", {serial});
    history.AttemptCount = static_cast<int>(IntegerAt(count, 0, 0));
    const PgParams params{serial, std::to_string(shown)};
    const PgResult rows = connection.Exec(
        "reading the board's attempts",
        (std::string("SELECT attempt_id, kind, floor(extract(epoch FROM time))::bigint, station, "
                     "operator, program_version, port, variant, limits_version, verdict, reason, "
                     "frames, coalesce(ended_by, ''), coalesce(log_name, '') FROM (") +
         kLatest + ") latest ORDER BY time, received, attempt_id")
            .c_str(),
        params);
    std::map<std::string, std::size_t> byId;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        HistoryAttempt attempt;
        attempt.Id = CellText(rows, row, 0);
        attempt.Kind = CellText(rows, row, 1) == "watch" ? AttemptKind::Watch : AttemptKind::Check;
        attempt.Time = LocalTimeOf(std::chrono::system_clock::time_point(
                                       std::chrono::seconds(IntegerAt(rows, row, 2))))
                           .Time;
        attempt.Station = CellText(rows, row, 3);
        attempt.Operator = CellText(rows, row, 4);
        attempt.ProgramVersion = CellText(rows, row, 5);
        attempt.Port = CellText(rows, row, 6);
        attempt.Variant = CellText(rows, row, 7);
        attempt.LimitsVersion = CellText(rows, row, 8);
        attempt.Verdict = VerdictAt(rows, row, 9);
        attempt.Reason = CellText(rows, row, 10);
        attempt.Frames = static_cast<int>(IntegerAt(rows, row, 11));
        attempt.EndedBy = CellText(rows, row, 12);
        attempt.LogName = CellText(rows, row, 13);
        byId.emplace(attempt.Id, history.Attempts.size());
        history.Attempts.push_back(std::move(attempt));
    }
    const PgResult checks = connection.Exec(
        "reading the board's checks",
        (std::string("SELECT c.attempt_id, c.key, c.reading, c.window_min, c.window_max, "
                     "c.verdict FROM checks c JOIN (") +
         kLatest + ") latest USING (attempt_id) ORDER BY c.attempt_id, c.key")
            .c_str(),
        params);
    for (int row = 0; row < PQntuples(checks.get()); ++row) {
        const auto at = byId.find(CellText(checks, row, 0));
        if (at == byId.end()) {
            continue;
        }
        history.Attempts[at->second].Checks.push_back(
            {CellText(checks, row, 1), NumberAt(checks, row, 2), NumberAt(checks, row, 3),
             NumberAt(checks, row, 4), CellText(checks, row, 5) == "PASS"});
    }
    transaction.Commit();
    return history;
}

std::string BoardHistoryTitle(const BoardHistory& history) {
    return "Board " + history.Serial;
}

std::vector<PageSection> BoardHistorySections(const BoardHistory& history) {
    return {SummarySection(history), AttemptsSection(history), ReadingsSection(history)};
}

} // namespace kzd

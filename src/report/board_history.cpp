/*
 * Reads one board's attempts and renders them as the sections of an HTML page. ReadBoardHistory
 * comes first: it makes the times local and the texts short, and the section functions then work
 * from the BoardHistory alone, without the database. The two counts in it are totals while the two
 * lists may hold fewer attempts, and the sections compare them to say when a list is cut. Stored
 * texts stay unescaped in BoardHistory and are escaped as they are written into the HTML. A
 * section with nothing to show is returned empty.
 */
#include "board_history.h"

#include "check_names.h"
#include "store/read_board.h"
#include "store/read_session.h"
#include "yield_figures.h"
#include "yield_page.h"
#include "yield_text.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace kzd {

namespace {

// Six significant digits without trailing zeros: 4.9500000001 gives 4.95 and 12.0 gives 12. The
// longest result, with sign and exponent, fits well within the buffer.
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
    // Either bound may be absent, and its side of the dash then stays blank: a reading of 5 with
    // only a minimum of 4.5 gives "5 (4.5–)". With neither bound there are no brackets.
    if (check.WindowMin || check.WindowMax) {
        text += " (" + (check.WindowMin ? Shown(*check.WindowMin) : std::string()) +
                "\xE2\x80\x93" + (check.WindowMax ? Shown(*check.WindowMax) : std::string()) + ")";
    }
    return text;
}

// The figure name goes into the attribute as it stands, so callers pass fixed words; only the text
// is escaped.
std::string Cell(const char* figure, const std::string& text) {
    return std::string("<td data-figure=\"") + figure + "\">" + HtmlText(text) + "</td>";
}

// The earliest or the latest attempt whose verdict judges the board, found by searching the
// time-ordered list from its front or its back. The pointer leads into history.Attempts, so it
// holds only while that list is unchanged; it is null when no listed attempt qualifies.
const HistoryAttempt* Judged(const BoardHistory& history, bool first) {
    const auto judged = [](const HistoryAttempt& attempt) {
        return JudgesTheBoard(attempt.Verdict);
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
    // The set counts each station name once, over the listed attempts.
    std::set<std::string> stations;
    for (const HistoryAttempt& attempt : history.Attempts) {
        stations.insert(attempt.Station);
    }
    html += "<span data-figure=\"attempts\">" + std::to_string(history.AttemptCount) + "</span> " +
            (history.AttemptCount == 1 ? "attempt" : "attempts") + " in <span id=\"source\">" +
            HtmlText(history.Source) + "</span>";
    // AttemptCount is the total, so 1500 attempts with 1000 listed add the note here; equal
    // numbers add nothing.
    if (static_cast<std::size_t>(history.AttemptCount) > history.Attempts.size()) {
        html += "; listed are the latest <span data-figure=\"attempts-shown\">" +
                std::to_string(history.Attempts.size()) + "</span>";
    }
    html += ", at " + Plural(stations.size(), "station", "stations");
    html += ". Times are local, in the time zone <span id=\"time-zone\">" +
            HtmlText(history.TimeZone) + "</span>.</p>\n";
    const HistoryAttempt* first = Judged(history, true);
    const HistoryAttempt* last = Judged(history, false);
    // Both searches use the same test on the same list, so last is null exactly when first is, and
    // this one check covers both. With a single judged attempt they point at the same one.
    if (first == nullptr) {
        html += "<p>Never judged: no attempt listed ended in PASS or FAIL.</p>\n";
        return section;
    }
    // When older attempts were left out, the first judged one in the list need not be the board's
    // first, so the wording changes to "First listed".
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
    // The headings and the cells in the loop are matched by position alone: a column added, moved
    // or removed must change in both. The id comes from the caller because two of these tables can
    // stand on one page.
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
    // With 25 attempts set apart and 20 of them listed, the sentence gains ", the earliest 20
    // listed".
    if (static_cast<std::size_t>(history.SetApartCount) > history.SetApart.size()) {
        section.Html += ", the earliest " + std::to_string(history.SetApart.size()) + " listed";
    }
    section.Html += ".</p>\n" + AttemptTable("set-apart", history.SetApart);
    return section;
}

// Every attempt's readings, a column per check: the reading and, in brackets, the window
// it was judged by; a flag's PASS or FAIL. A failed check is marked.
PageSection ReadingsSection(const BoardHistory& history) {
    // The columns are the union of the checks of all listed attempts, so a check found in just one
    // attempt still gets its column. The set drops repeats and sorts by the order number from
    // CheckOrder, then by key where the numbers are equal.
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
    html = "<h2>Readings</h2>\n<p>Each judged check of each attempt: its worst reading (a "
           "supply's furthest from its window, a clip count's highest; an older kzd-check stored "
           "a supply's last) and the window it was judged by, a flag's verdict. The record files "
           "give each check's last reading.</p>\n"
           "<table id=\"readings\">\n<tr><th>Time</th>";
    for (const auto& [order, key] : keys) {
        html += "<th>" + HtmlText(CheckLabel(key)) + "</th>";
    }
    html += "</tr>\n";
    for (const HistoryAttempt& attempt : history.Attempts) {
        // An attempt without stored checks gets no row here, though it still has one in the
        // attempts table.
        if (attempt.Checks.empty()) {
            continue;
        }
        html += "<tr data-name=\"" + HtmlText(attempt.Id) + "\">" + Cell("time", attempt.Time);
        for (const auto& [order, key] : keys) {
            // The row is filled by looking up each column's key, so the order of an attempt's own
            // checks does not matter. If a key occurs twice in one attempt, the first is shown.
            const auto check =
                std::find_if(attempt.Checks.begin(), attempt.Checks.end(),
                             [&key = key](const StoredCheck& c) { return c.Key == key; });
            // An empty cell is still written: without it, the later readings of this row would
            // slide under the wrong headings.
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

// The page's attempt of a row read: its time local, its texts valid UTF-8 and cut.
HistoryAttempt HistoryOf(BoardAttemptRow&& row) {
    const auto text = [](const std::string& cell) { return RowText(cell, kHistoryTextBytes); };
    HistoryAttempt attempt;
    attempt.Id = text(row.Id);
    attempt.Kind = row.Kind;
    // A row without a parsed time keeps its stored text unconverted, which is how the attempts set
    // apart show their times as stored.
    attempt.Time = row.Time ? LocalTimeOf(*row.Time).Time : row.StoredTime;
    attempt.Station = text(row.Station);
    attempt.Operator = text(row.Operator);
    attempt.ProgramVersion = text(row.ProgramVersion);
    attempt.Port = text(row.Port);
    attempt.Variant = text(row.Variant);
    attempt.LimitsVersion = text(row.LimitsVersion);
    attempt.Verdict = row.Verdict;
    attempt.Reason = text(row.Reason);
    attempt.Frames = row.Frames;
    attempt.EndedBy = text(row.EndedBy);
    attempt.LogName = text(row.LogName);
    attempt.Checks = std::move(row.Checks);
    // The keys are shortened here, before any column is built from them, so the headings and the
    // lookup in ReadingsSection work on the same text. The list was moved out of the row, which
    // must not be used for its checks afterwards.
    for (StoredCheck& check : attempt.Checks) {
        check.Key = text(check.Key);
    }
    return attempt;
}

// Keeps the order of the rows, on which the search for the first and last verdict depends. The
// rows are used up: their checks move into the attempts.
std::vector<HistoryAttempt> HistoryOf(std::vector<BoardAttemptRow>&& rows) {
    std::vector<HistoryAttempt> attempts;
    for (BoardAttemptRow& row : rows) {
        attempts.push_back(HistoryOf(std::move(row)));
    }
    return attempts;
}

} // namespace

BoardHistory ReadBoardHistory(PgConnection& connection, const std::string& serial,
                              std::size_t shown) {
    // One call brings both lists and both totals, with separate limits for the regular attempts
    // and those set apart. A StoreError is not caught here and reaches the caller before any
    // history is built.
    BoardRows read = ReadBoardRows(connection, serial, {shown, kHistorySetApart, kHistoryTextBytes},
                                   LocalZoneName());
    BoardHistory history;
    history.Serial = serial;
    history.Source = "the database " + connection.Name();
    history.TimeZone = LocalZoneName();
    // This counts the attempts within the page's calendar and not the rows returned, so it can
    // exceed the size of Attempts, which the shown argument limits.
    history.AttemptCount = read.ShownCount;
    history.SetApartCount = read.SetApartCount;
    history.Attempts = HistoryOf(std::move(read.Attempts));
    history.SetApart = HistoryOf(std::move(read.SetApart));
    return history;
}

std::string BoardHistoryTitle(const BoardHistory& history) {
    // This is plain text and not HTML: the serial is put in without escaping.
    return "Board " + history.Serial;
}

std::vector<PageSection> BoardHistorySections(const BoardHistory& history) {
    // The attempts set apart must come after the summary, because their text says they are in no
    // verdict above. Four sections are returned whatever the board has, some of them possibly
    // empty.
    return {SummarySection(history), AttemptsSection(history), ReadingsSection(history),
            SetApartSection(history)};
}

} // namespace kzd

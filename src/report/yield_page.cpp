/*
 * Turns finished YieldFigures into the sections of a yield page: HTML text for each and, where
 * there is something to chart, a script that draws it with Chart.js. YieldSections calls one
 * builder per section; each reads the figures without changing them, so the builders depend on one
 * another only through the page they share. A group's rows are first cut to a bounded number, then
 * the same rows feed both the table and the chart. Percentages are rounded alike for both, so a
 * bar and its cell agree. Texts from the records go through HtmlText on their way into the markup,
 * and chart data through ScriptJson.
 */
#include "yield_page.h"

#include "yield_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace kzd {

namespace {

using Json = nlohmann::json;

// What a page lists of what grows with the records: every day of two years, the stations
// and variants with the most attempts, the first notes and files. The lists of attempts
// are bounded where they are made (ListBounds).
constexpr std::size_t kShownDays = 731;
// For stations and variants; days have their own, larger limit above.
constexpr std::size_t kShownGroups = 100;
constexpr std::size_t kShownNotes = 50;
constexpr std::size_t kShownFiles = 200;
// The checks that failed most: the panel has a dozen, a record's header may name any
// number, each as long as a line.
constexpr std::size_t kShownChecks = 50;
// Bounds the labels and keys of the failing checks, which are cut on this page. It is the default
// of ListBounds, so a tally made with another TextBytes does not change it.
constexpr std::size_t kShownTextBytes = ListBounds{}.TextBytes;

// Adds up the attempts of all verdicts in kVerdictRows, so a group with no judged board can still
// have attempts here.
int AttemptsIn(const YieldGroup& group) {
    int attempts = 0;
    for (const VerdictRow& row : kVerdictRows) {
        attempts += group.AttemptsOf(row.Verdict);
    }
    return attempts;
}

// The groups a table shows, in their order: the latest days (`days`), else those with the
// most attempts; and a line on those left out, or "".
std::pair<std::vector<YieldGroup>, std::string>
ShownGroups(const std::vector<YieldGroup>& groups, bool days, const char* one, const char* many) {
    // A table of exactly `limit` groups is still shown whole, without a line on what is left out.
    const std::size_t limit = days ? kShownDays : kShownGroups;
    if (groups.size() <= limit) {
        return {groups, ""};
    }
    // The choice is made on indices rather than on the groups, so that the table's own order can
    // be restored after sorting by attempts.
    std::vector<std::size_t> order(groups.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    if (days) {
        // Relies on the days coming in date order: the latest are at the end, so the front is
        // dropped. The early return above makes sure there are more than `limit` entries to take
        // from.
        order.erase(order.begin(), order.end() - static_cast<std::ptrdiff_t>(limit));
    } else {
        // Stable, so of two groups with equally many attempts the one earlier in the table wins
        // the last place, and the same records give the same page.
        std::stable_sort(order.begin(), order.end(), [&groups](std::size_t a, std::size_t b) {
            return AttemptsIn(groups[a]) > AttemptsIn(groups[b]);
        });
        order.resize(limit);
        // Back to ascending indices: the table keeps its order by name, and the loop below finds
        // the chosen groups only when they ascend.
        std::sort(order.begin(), order.end());
    }
    std::vector<YieldGroup> shown;
    YieldGroup others;
    // Walks the groups and the chosen indices side by side. With order {1, 3} of five groups, 1
    // and 3 are copied to `shown`, while 0, 2 and 4 are added to `others`.
    for (std::size_t i = 0, next = 0; i < groups.size(); ++i) {
        if (next < order.size() && order[next] == i) {
            shown.push_back(groups[i]);
            ++next;
            continue;
        }
        // Only boards and attempts are added up, as the line below names nothing else; the passes
        // of `others` stay 0. The boards may be summed because a board is counted in one group of
        // a table only.
        others.Boards += groups[i].Boards;
        for (const VerdictRow& row : kVerdictRows) {
            others.Attempts[VerdictIndex(row.Verdict)] += groups[i].AttemptsOf(row.Verdict);
        }
    }
    // At least 1 here, since tables within the limit have returned already.
    const std::size_t hidden = groups.size() - limit;
    const std::string which =
        days ? "the latest " + std::to_string(limit) + " days are shown"
             : "the " + std::to_string(limit) + " with the most attempts are shown";
    return {shown, "<p class=\"muted\" data-figure=\"groups-not-shown\">" + which + "; " +
                       std::to_string(hidden) + " more " + (hidden == 1 ? one : many) + ", with " +
                       Plural(static_cast<std::size_t>(AttemptsIn(others)), "attempt", "attempts") +
                       " of " + Plural(static_cast<std::size_t>(others.Boards), "board", "boards") +
                       ", are not (the overall yield above counts them).</p>\n"};
}

// "no-answer" of "NO-ANSWER": the verdict as a data-figure name.
std::string FigureName(CheckVerdict verdict) {
    // Gives the cells of the verdict columns their names, so a changed verdict word changes the
    // data-figure too.
    return LowerCase(VerdictWord(verdict));
}

// Takes plain text and passes it through HtmlText itself, so callers must not escape it first.
// `figure` goes into the attribute as it is and has to be a name that needs no escaping.
std::string Cell(std::string_view figure, const std::string& text, bool number = false) {
    return "<td" + std::string(number ? " class=\"number\"" : "") + " data-figure=\"" +
           std::string(figure) + "\">" + HtmlText(text) + "</td>";
}

std::string NumberCell(std::string_view figure, int value) {
    return Cell(figure, std::to_string(value), true);
}

// A percentage to the one decimal the tables show, for the charts.
double Tenths(double percent) {
    // Rounds halves away from zero: 66.666 becomes 666.66, then 667, then 66.7.
    return std::round(percent * 10.0) / 10.0;
}

// A percentage as a table shows it: "66.7 %".
std::string Shown(double percent) {
    // The longest percentage expected, "100.0 %", takes 7 characters; snprintf would cut a longer
    // text at the buffer's end rather than write past it.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", percent);
    return text;
}

// A percentage as the charts take it: as the tables show it; null where there is no
// whole.
Json ChartPercent(int part, int whole) {
    // A group may have attempts but no judged board, such as a day of NO-ANSWER only. Null leaves
    // its place in the chart without a bar, where 0 would claim that all its boards failed.
    if (whole == 0) {
        return nullptr;
    }
    return Tenths(Percent(part, whole));
}

// For display only: the row's data-name keeps the empty name.
std::string VariantName(const std::string& name) {
    return name.empty() ? "(none)" : name;
}

// A section's start: its heading and what it shows, or `none` when it has nothing to show.
PageSection Headed(const std::string& heading, const std::string& intro, bool empty,
                   const char* none) {
    // The heading is plain text, but `intro` and `none` are put in as markup, so they must be HTML
    // already. The script stays empty; a section with a chart sets it afterwards.
    std::string html = "<h2>" + HtmlText(heading) + "</h2>\n" + intro;
    if (empty) {
        html += std::string("<p class=\"muted\">") + none + "</p>\n";
    }
    return {html, {}};
}

// One table of groups: a row each, the yield and the attempts by verdict.
std::string GroupTable(const std::string& id, const std::string& nameHeading,
                       const std::vector<YieldGroup>& groups, bool variants) {
    std::string html = "<table id=\"" + id + "\">\n<tr><th>" + HtmlText(nameHeading) +
                       "</th><th class=\"number\">Boards</th><th class=\"number\">First "
                       "pass</th><th class=\"number\">First-pass yield</th><th "
                       "class=\"number\">Final pass</th><th class=\"number\">Final yield</th>";
    // The header and the rows below both loop over kVerdictRows, which keeps each count under its
    // own verdict.
    for (const VerdictRow& row : kVerdictRows) {
        html += "<th class=\"number\">" + std::string(row.Word) + "</th>";
    }
    html += "</tr>\n";
    for (const YieldGroup& group : groups) {
        const std::string name = variants ? VariantName(group.Name) : group.Name;
        // data-name holds the name as recorded, so the row of an unnamed variant can be told from
        // one really called "(none)". Both yields are shares of the judged boards, not of the
        // attempts: 2 first passes of 3 boards show as 66.7 %, however often the boards were
        // tested.
        html += "<tr data-name=\"" + HtmlText(group.Name) + "\">" + Cell("name", name) +
                NumberCell("boards", group.Boards) + NumberCell("first-pass", group.FirstPass) +
                Cell("first-pass-yield", PercentText(group.FirstPass, group.Boards), true) +
                NumberCell("final-pass", group.FinalPass) +
                Cell("final-yield", PercentText(group.FinalPass, group.Boards), true);
        for (const VerdictRow& row : kVerdictRows) {
            html += NumberCell(FigureName(row.Verdict), group.AttemptsOf(row.Verdict));
        }
        html += "</tr>\n";
    }
    return html + "</table>\n";
}

std::string Canvas(const std::string& id, const std::string& label) {
    // A responsive Chart.js chart takes its size from the element around the canvas, which must be
    // positioned relatively and hold nothing else; hence a div for each canvas.
    return "<div class=\"chart\" id=\"" + id +
           "-area\" style=\"position: relative\"><canvas id=\"" + id +
           "\" role=\"img\" aria-label=\"" + HtmlText(label) + "\"></canvas></div>\n";
}

// Draws `config` (a Chart.js configuration without its data) with `data` into the canvas
// `id`, and marks the canvas drawn with the values the chart holds.
std::string ChartScript(const std::string& id, const Json& data, const std::string& config) {
    // Wrapped in a function of its own so that the constants of several charts on one page do not
    // clash. The canvas is marked as the last step, after the chart has been constructed: if the
    // constructor throws, the mark is missing. `config` is pasted in as a JavaScript expression,
    // whereas the data goes through ScriptJson because it holds names from the records.
    return "(function () {\n  const canvas = document.getElementById(\"" + id +
           "\");\n  const data = " + ScriptJson(data) + ";\n  const config = " + config +
           ";\n  config.data = data;\n  const chart = new Chart(canvas, config);\n"
           "  canvas.dataset.values = JSON.stringify(chart.data.datasets.map(set => set.data));\n"
           "  canvas.dataset.chart = \"drawn\";\n})();";
}

// The axis is fixed at 0 to 100 so that the day, station and variant charts can be compared by
// eye. Without animation a chart has its final look at once, and without a kept aspect ratio it
// fills the height of its div.
constexpr const char* kYieldBarsConfig = R"js({
    type: "bar",
    options: {
      animation: false, responsive: true, maintainAspectRatio: false,
      scales: { y: { min: 0, max: 100, title: { display: true, text: "yield, %" } } },
      plugins: { legend: { position: "bottom" } }
    }
  })js";

// A group's section: its heading, a bar chart of both yields and the table.
PageSection GroupSection(const std::string& key, const std::string& heading,
                         const std::string& nameHeading, const std::vector<YieldGroup>& all,
                         bool variants, const char* one, const char* many) {
    // Without groups the section ends with its "No attempts." line and an empty script, so no
    // script looks for a canvas that was not written.
    PageSection section = Headed(heading, "", all.empty(), "No attempts.");
    if (all.empty()) {
        return section;
    }
    // The key also picks the rule for cutting: "days" keeps the latest, any other key those with
    // the most attempts. Chart and table below both use the cut list.
    const auto [groups, hidden] = ShownGroups(all, key == "days", one, many);
    Json labels = Json::array();
    Json first = Json::array();
    Json final = Json::array();
    for (const YieldGroup& group : groups) {
        // The three arrays run in parallel: entry i of each belongs to group i, so each must get
        // one entry per group, null included.
        labels.push_back(variants ? VariantName(group.Name) : group.Name);
        first.push_back(ChartPercent(group.FirstPass, group.Boards));
        final.push_back(ChartPercent(group.FinalPass, group.Boards));
    }
    // In nlohmann::json a braced list whose elements are all pairs starting with a string becomes
    // an object, and other lists become arrays. That makes `datasets` an array of two objects; the
    // nesting of the braces matters.
    const Json data{
        {"labels", labels},
        {"datasets",
         {{{"label", "First-pass yield"}, {"data", first}, {"backgroundColor", "#4e79a7"}},
          {{"label", "Final yield"}, {"data", final}, {"backgroundColor", "#59a14f"}}}}};
    // The key names both elements: "days" gives the canvas "chart-days" and the table
    // "yield-days". It therefore has to differ from section to section.
    const std::string chart = "chart-" + key;
    section.Html +=
        Canvas(chart, heading) + hidden + GroupTable("yield-" + key, nameHeading, groups, variants);
    section.Script = ChartScript(chart, data, kYieldBarsConfig);
    return section;
}

// Two vertical axes: counts on the left with whole-number ticks, the running share on the right.
// The right one draws no grid, as its lines would fall between those of the left. The datasets
// refer to the axes by the names `y` and `share`.
constexpr const char* kParetoConfig = R"js({
    type: "bar",
    options: {
      animation: false, responsive: true, maintainAspectRatio: false,
      scales: {
        y: { beginAtZero: true, ticks: { precision: 0 },
             title: { display: true, text: "failed attempts" } },
        share: { position: "right", min: 0, max: 100, grid: { drawOnChartArea: false },
                 title: { display: true, text: "cumulative share, %" } }
      },
      plugins: { legend: { position: "bottom" } }
    }
  })js";

PageSection ParetoSection(const YieldFigures& figures) {
    PageSection section = Headed("Failing checks", "", figures.Pareto.empty(), "No check failed.");
    if (figures.Pareto.empty()) {
        return section;
    }
    // Summed over all checks, including those beyond kShownChecks, as the cumulative shares are of
    // all failures too. With counts 5, 3 and 2 the total is 10 and the shares run 50, 80, 100 %.
    // An attempt in which two checks failed counts once for each, so the total can exceed the
    // number of FAIL attempts.
    int total = 0;
    for (const CheckFailures& check : figures.Pareto) {
        total += check.Count;
    }
    section.Html += "<p>How often each check failed in the FAIL attempts, most first, and "
                    "their running share of all " +
                    std::to_string(total) + " check failures.</p>\n";
    Json labels = Json::array();
    Json counts = Json::array();
    Json shares = Json::array();
    std::string rows;
    const std::size_t shown = std::min(figures.Pareto.size(), kShownChecks);
    for (std::size_t i = 0; i < shown; ++i) {
        const CheckFailures& check = figures.Pareto[i];
        // Cut before it is escaped, as escaping first could let the cut fall inside an HTML
        // entity. The chart takes the same cut label unescaped, since it goes into the script as
        // JSON.
        const std::string label = RowText(check.Label, kShownTextBytes);
        labels.push_back(label);
        counts.push_back(check.Count);
        shares.push_back(Tenths(check.CumulativePercent));
        rows += "<tr data-name=\"" + HtmlText(RowText(check.Key, kShownTextBytes)) + "\">" +
                Cell("check", label) + NumberCell("failures", check.Count) +
                Cell("cumulative-share", Shown(check.CumulativePercent), true) + "</tr>\n";
    }
    // With 53 failing checks this row speaks for the last 3, which failed least. The last share
    // listed then stays below 100 %, and this row accounts for the rest. Its colspan has to match
    // the table's three columns.
    if (shown < figures.Pareto.size()) {
        int hidden = 0;
        for (std::size_t i = shown; i < figures.Pareto.size(); ++i) {
            hidden += figures.Pareto[i].Count;
        }
        rows += "<tr><td colspan=\"3\" class=\"muted\" data-figure=\"checks-not-shown\">" +
                Plural(figures.Pareto.size() - shown, "more check", "more checks") + " failed, " +
                Plural(static_cast<std::size_t>(hidden), "time", "times") +
                " in all: not shown.</td></tr>\n";
    }
    // Chart.js draws the dataset with the lower `order` on top, so the line runs in front of the
    // bars. Each yAxisID must name a scale of kParetoConfig.
    const Json data{{"labels", labels},
                    {"datasets",
                     {{{"type", "bar"},
                       {"label", "Failed attempts"},
                       {"data", counts},
                       {"yAxisID", "y"},
                       {"backgroundColor", "#e15759"},
                       {"order", 2}},
                      {{"type", "line"},
                       {"label", "Cumulative share"},
                       {"data", shares},
                       {"yAxisID", "share"},
                       {"borderColor", "#333333"},
                       {"backgroundColor", "#333333"},
                       {"order", 1}}}}};
    section.Html += Canvas("chart-pareto", "Failing checks") +
                    "<table id=\"failing-checks\">\n<tr><th>Check</th><th "
                    "class=\"number\">Failed attempts</th><th class=\"number\">Cumulative "
                    "share</th></tr>\n" +
                    rows + "</table>\n";
    section.Script = ChartScript("chart-pareto", data, kParetoConfig);
    return section;
}

// The cells shared by the two attempt tables. Their order must match the headings Time, Station,
// Variant, Verdict, Reason that both tables write themselves.
std::string AttemptCells(const AttemptRow& row) {
    return Cell("time", row.Time) + Cell("station", row.Station) +
           Cell("variant", VariantName(row.Variant)) + VerdictCell(row.Verdict) +
           Cell("reason", row.Reason);
}

// Where every attempt of a board is to be seen, when a list shows some.
std::string WhereAll(const YieldFigures& figures) {
    // Both texts begin with a space because they are appended to a finished sentence.
    return figures.Source.empty()
               ? " Every attempt is in the record files: look for a board's serial there."
               : " Every attempt is in the database: kzd-report --database ... --serial SERIAL "
                 "makes a board's page.";
}

PageSection RetestSection(const YieldFigures& figures) {
    PageSection section =
        Headed("Boards tested more than once", "", figures.Retested.empty(), "None.");
    if (figures.Retested.empty()) {
        return section;
    }
    // The count is taken as no smaller than the list, so the unsigned subtractions below cannot
    // wrap around.
    const std::size_t total =
        std::max(static_cast<std::size_t>(figures.RetestedCount), figures.Retested.size());
    // Separate from the limit on boards: all boards may be listed while one of them has more
    // attempts than rows.
    const bool cut = std::any_of(
        figures.Retested.begin(), figures.Retested.end(), [](const RetestedBoard& board) {
            return static_cast<std::size_t>(board.AttemptCount) > board.Attempts.size();
        });
    section.Html += "<p><span data-figure=\"retested-boards\">" + std::to_string(total) +
                    "</span> " + (total == 1 ? "board was" : "boards were") +
                    " tested more than once.";
    // With 130 boards and 100 listed, the text names 100 as shown and 30 as not shown.
    if (total > figures.Retested.size()) {
        section.Html += " Listed, by serial, are the " + std::to_string(figures.Retested.size()) +
                        " tested again most recently, as those are what a line looks into "
                        "first; <span data-figure=\"retested-not-shown\">" +
                        std::to_string(total - figures.Retested.size()) + "</span> " +
                        (total - figures.Retested.size() == 1 ? "board is" : "boards are") +
                        " not shown.";
    }
    if (cut) {
        section.Html += " A board tested many times shows its latest attempts, numbered from its "
                        "first.";
    }
    // Said only when something is left out, whether boards or attempts of a listed board.
    if (total > figures.Retested.size() || cut) {
        section.Html += WhereAll(figures);
    }
    section.Html += "</p>\n";
    section.Html += "<table id=\"retested\">\n<tr><th>Serial</th><th "
                    "class=\"number\">Attempt</th><th>Time</th><th>Station</th><th>Variant</"
                    "th><th>Verdict</th><th>Reason</th></tr>\n";
    for (const RetestedBoard& board : figures.Retested) {
        // The rows are the board's latest attempts.
        const std::size_t before =
            std::max(static_cast<std::size_t>(board.AttemptCount), board.Attempts.size()) -
            board.Attempts.size();
        // Rows are numbered by the board's whole history: of 25 attempts with 10 rows, `before` is
        // 15 and the rows run from 16 to 25. When no attempt is left out, `before` is 0 and they
        // start at 1.
        for (std::size_t i = 0; i < board.Attempts.size(); ++i) {
            section.Html += "<tr data-name=\"" + HtmlText(board.Serial) + "\">" +
                            Cell("serial", board.Serial) +
                            NumberCell("attempt", static_cast<int>(before + i + 1)) +
                            AttemptCells(board.Attempts[i]) + "</tr>\n";
        }
    }
    section.Html += "</table>\n";
    return section;
}

PageSection WithoutVerdictSection(const YieldFigures& figures) {
    PageSection section =
        Headed("Attempts without a verdict",
               "<p>NO-ANSWER (no board, or no status frame), PORT-ERROR (the port would not open, "
               "or went away) and STOPPED (stopped by a signal): counted apart from failures, "
               "judging no board.</p>\n",
               figures.WithoutVerdict.empty(), "None.");
    if (figures.WithoutVerdict.empty()) {
        return section;
    }
    // At least the length of the list, as for the retested boards, so that the difference below
    // cannot wrap.
    const std::size_t total = std::max(static_cast<std::size_t>(figures.WithoutVerdictCount),
                                       figures.WithoutVerdict.size());
    section.Html += "<p><span data-figure=\"without-verdict-attempts\">" + std::to_string(total) +
                    "</span> " + (total == 1 ? "attempt" : "attempts") + " without a verdict.";
    // The rows are in time order with the oldest dropped, which is why those left out can be
    // called earlier ones.
    if (total > figures.WithoutVerdict.size()) {
        section.Html += " Listed are the latest " + std::to_string(figures.WithoutVerdict.size()) +
                        ", as a port or a fixture that fails now is what matters; "
                        "<span data-figure=\"without-verdict-not-shown\">" +
                        std::to_string(total - figures.WithoutVerdict.size()) +
                        "</span> earlier ones are not shown." + WhereAll(figures);
    }
    section.Html += "</p>\n<table id=\"without-verdict\">\n<tr><th>Serial</th><th>Time</"
                    "th><th>Station</th><th>Variant</th><th>Verdict</th><th>Reason</th></tr>\n";
    for (const AttemptRow& row : figures.WithoutVerdict) {
        section.Html += "<tr data-name=\"" + HtmlText(row.Serial) + "\">" +
                        Cell("serial", row.Serial) + AttemptCells(row) + "</tr>\n";
    }
    section.Html += "</table>\n";
    return section;
}

PageSection SummarySection(const YieldFigures& figures) {
    const YieldGroup& all = figures.All;
    // Counts the attempts of all verdicts, so it can be above zero while no board is judged.
    int attempts = 0;
    for (const VerdictRow& row : kVerdictRows) {
        attempts += all.AttemptsOf(row.Verdict);
    }
    PageSection section;
    std::string& html = section.Html;
    // The style rule is not bound to this section: it keeps times and verdicts on one line in the
    // attempt tables further down the page as well.
    html =
        "<style>td[data-figure=time], td[data-figure=verdict] { white-space: nowrap; "
        "}</style>\n<h1>Yield</h1>\n<p>" +
        std::to_string(attempts) + " attempts of <span data-figure=\"judged-boards\">" +
        std::to_string(all.Boards) +
        "</span> judged boards and <span data-figure=\"unjudged-boards\">" +
        std::to_string(figures.UnjudgedBoards) +
        "</span> never judged (only NO-ANSWER, PORT-ERROR or STOPPED), from " +
        (figures.Source.empty() ? std::to_string(figures.Files.size()) +
                                      (figures.Files.size() == 1 ? " record file" : " record files")
                                : "<span id=\"source\">" + HtmlText(figures.Source) + "</span>") +
        ". Days and times are local, in the time zone <span id=\"time-zone\">" +
        HtmlText(figures.TimeZone) + "</span>.</p>\n";
    if (!figures.Scope.empty()) {
        html += "<p>Only <span id=\"scope\">" + HtmlText(figures.Scope) +
                "</span>; a board's final verdict is that of its last judged attempt, "
                "whenever it was made.</p>\n";
    }
    if (figures.Repeats > 0) {
        html += "<p><span data-figure=\"repeats\">" + std::to_string(figures.Repeats) +
                "</span> repeated " + (figures.Repeats == 1 ? "attempt" : "attempts") +
                " left out: the same attempt id (or, in older records, the same time, "
                "serial, station and verdict) as one read before (a copy of a record file "
                "beside it?).</p>\n";
    }
    // A copy, as the figures are const and the row needs a name of its own. The table is the same
    // as for any group, so its columns match those of the sections below.
    YieldGroup total = all;
    total.Name = "All";
    html += GroupTable("yield-all", "", {total}, false);
    html += "<p class=\"muted\">A board is its serial number. Only PASS and FAIL attempts judge "
            "a board, a burn-in's as a check's: the first-pass yield is the share of boards whose "
            "first judged attempt "
            "passed, the final yield the share whose last judged attempt passed. A board is "
            "counted on the day, at the station and under the variant of its first judged "
            "attempt; the attempts are counted on the day and at the station they were "
            "made.</p>\n";
    if (!figures.Notes.empty()) {
        html += "<p>Left out of the figures:</p>\n<ul id=\"read-notes\">\n";
        for (std::size_t i = 0; i < std::min(figures.Notes.size(), kShownNotes); ++i) {
            const ReadNote& note = figures.Notes[i];
            // A line number of 0 means the note concerns the file as a whole, and it is then left
            // out: "name:12: what" becomes "name: what".
            html += "<li>" +
                    HtmlText(note.File + (note.Line != 0 ? ":" + std::to_string(note.Line) : "") +
                             ": " + note.What) +
                    "</li>\n";
        }
        html += "</ul>\n";
        if (figures.Notes.size() > kShownNotes) {
            html += "<p data-figure=\"notes-not-shown\">and " +
                    std::to_string(figures.Notes.size() - kShownNotes) +
                    " more, said on standard error as the report was made.</p>\n";
        }
    }
    // Figures with a Source did not come from record files, so there is no list of files to add.
    if (!figures.Source.empty()) {
        return section;
    }
    // Folded by default, so that up to 200 names do not push the charts down the page.
    html += "<details><summary>Record files read</summary>\n<ul id=\"record-files\">\n";
    for (std::size_t i = 0; i < std::min(figures.Files.size(), kShownFiles); ++i) {
        html += "<li>" + HtmlText(figures.Files[i]) + "</li>\n";
    }
    html += "</ul>\n";
    if (figures.Files.size() > kShownFiles) {
        html += "<p data-figure=\"files-not-shown\">and " +
                std::to_string(figures.Files.size() - kShownFiles) + " more.</p>\n";
    }
    html += "</details>\n";
    return section;
}

} // namespace

// The class sets the look: every verdict other than Pass and Fail is muted, including one added to
// the enum later. The word goes in without HtmlText, so verdict words must stay free of markup
// characters.
std::string VerdictCell(CheckVerdict verdict) {
    const char* look = verdict == CheckVerdict::Pass   ? "pass"
                       : verdict == CheckVerdict::Fail ? "fail"
                                                       : "muted";
    return "<td class=\"" + std::string(look) + "\" data-figure=\"verdict\">" +
           std::string(VerdictWord(verdict)) + "</td>";
}

// A group without judged boards gets a sign instead of a number, since "0.0 %" would read as if
// every board had failed. The charts make the same distinction with null.
std::string PercentText(int part, int whole) {
    if (whole == 0) {
        return "\xE2\x80\x93";
    }
    return Shown(Percent(part, whole));
}

// Relies on Days being in date order: the first and last name give the span, as in "Yield,
// 2024-05-01 to 2024-05-03". One day stands alone, and without days the title is just "Yield". The
// names are not escaped here.
std::string YieldTitle(const YieldFigures& figures) {
    std::string title = "Yield";
    if (!figures.Days.empty()) {
        title += ", " + figures.Days.front().Name;
        if (figures.Days.size() > 1) {
            title += " to " + figures.Days.back().Name;
        }
    }
    return title;
}

// The order of the list is the order of the sections. The summary has to come first, as the text
// on hidden groups refers to the overall yield above. Only the variants pass true, which shows an
// empty name as "(none)".
std::vector<PageSection> YieldSections(const YieldFigures& figures) {
    return {SummarySection(figures),
            GroupSection("days", "Yield per day", "Day", figures.Days, false, "day", "days"),
            GroupSection("stations", "Yield per station", "Station", figures.Stations, false,
                         "station", "stations"),
            GroupSection("variants", "Yield per variant", "Variant", figures.Variants, true,
                         "variant", "variants"),
            ParetoSection(figures),
            RetestSection(figures),
            WithoutVerdictSection(figures)};
}

} // namespace kzd

/*
 * Turns a burn-in log and the figures worked out from it into the HTML sections of one page.
 * BurnInSections is the way in: it calls one builder per table, and Charts, which writes empty
 * chart elements and a JSON block from ChartData for kChartScript to draw from. Markup and script
 * meet through names alone, such as the element ids, the data-zoom attributes of table rows and
 * the keys of the JSON, so a name changed on one side must change on the other. Points in time
 * passed to the script are milliseconds from the log's start; only the start itself is absolute.
 */
#include "burn_in_page.h"

#include "link/protocol.h"
#include "results/iso_time.h"
#include "results/verdict.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace kzd {

namespace {

using Json = nlohmann::json;

// Formats into a fixed buffer, so a result of 128 bytes or more is cut to 127 characters. The
// values go through C varargs: each must match its conversion in the format, which is why callers
// cast 64-bit numbers to long long, and a std::string cannot be passed.
std::string Printf(const char* format, auto... values) {
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Three decimals keep a single millivolt visible in the tables.
std::string Volts(std::int32_t mv) {
    return Printf("%.3f", ToVolts(mv));
}

// A cell holding one figure, named for scripts and tests.
std::string Figure(std::string_view name, const std::string& text, const char* tag = "td",
                   std::string_view cssClass = {}) {
    // The name and the text are escaped here, so callers pass them raw; escaping them beforehand
    // would show the escapes. The tag and the class go in as they are and must be plain words from
    // the code, never text from the log.
    std::string html = "<" + std::string(tag) + " data-figure=\"" + HtmlText(name) + "\"";
    if (!cssClass.empty()) {
        html += " class=\"" + std::string(cssClass) + "\"";
    }
    return html + ">" + HtmlText(text) + "</" + tag + ">";
}

// How the start line's columns are shown; others by their column name.
std::string StartLabel(const std::string& column) {
    // Built once, on the first call, and searched from the top; the order of the entries has no
    // effect on the table, which follows the log's own columns.
    static const std::pair<const char*, const char*> labels[] = {
        {"serial", "Serial number"},
        {"station", "Station"},
        {"operator", "Operator"},
        {"version", "kzd-check version"},
        {"port", "Port"},
        {"port_by_id", "Port by id"},
        {"variant", "Variant"},
        {"limits_version", "Limits version"},
        {"limits_sha256", "Limits file SHA-256"},
        {"reset_held", "Amplifier chips held in reset"},
        {"bass_db", "Bass level (dB)"},
        {"mid_db", "Mid/treble level (dB)"},
        {"store", "Store EEPROM sent"},
        {"clear_clips", "Clear clip counts sent"},
        {"clips_b_max", "Most bass clips allowed"},
        {"clips_mt_max", "Most mid/treble clips allowed"},
    };
    for (const auto& [name, label] : labels) {
        if (column == name) {
            return label;
        }
    }
    // A column without an entry still gets its row, under its raw name.
    return column;
}

// Changes only the words shown. The raw kind goes to the script in ChartData, where it picks the
// shade, so these labels can be reworded without touching the charts.
std::string SpanLabel(const std::string& kind) {
    if (kind == "away") {
        return "away (unplugged)";
    }
    if (kind == "gap") {
        return "gap between frames";
    }
    return kind;
}

// A time in the log with its offset from the start: "13:29:30.534Z (+1:02:03.4)".
std::string TimeCell(std::string_view name, std::int64_t ms, std::int64_t startMs) {
    // The cell carries the full time in data-time, while its text leaves out the date to stay
    // short.
    const std::string iso = LogTime(ms);
    const std::int64_t offset = ms - startMs;
    // Cut to tenths, not rounded, so the offset never runs ahead of the time beside it. An offset
    // of 3723456 ms gives 37234 tenths: 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds and 4
    // tenths. The hours are not wrapped at 24, so a run of several days counts on. The time must
    // not lie before the start, or the parts would come out with minus signs.
    const std::int64_t tenths = offset / 100;
    const std::string elapsed = Printf("+%lld:%02lld:%02lld.%lld", (long long)(tenths / 36000),
                                       (long long)(tenths / 600 % 60),
                                       (long long)(tenths / 10 % 60), (long long)(tenths % 10));
    // The first 11 characters are the date and the T after it; the rest is the time of day with
    // its milliseconds and Z.
    return "<td data-figure=\"" + HtmlText(name) + "\" data-time=\"" + iso + "\">" +
           HtmlText(iso.substr(11)) + " <span class=\"muted\">" + elapsed + "</span></td>";
}

// Any word but the passing one is shown as a failure, so an unfinished or unknown verdict can't
// appear in the colour of a pass.
std::string VerdictClass(const std::string& verdict) {
    return verdict == VerdictWord(CheckVerdict::Pass) ? "pass" : "fail";
}

// Puts the verdict first, then what ended the run, its two ends and the time without frames. The
// log's warnings follow the table, outside it, so that they need no row label.
std::string Summary(const BurnInLog& log, const BurnInFigures& f) {
    std::string html = "<h2>Result</h2>\n<table class=\"summary\">\n";
    html += "<tr><th>Verdict</th>" + Figure("verdict", f.Verdict, "td", VerdictClass(f.Verdict)) +
            "</tr>\n";
    // Only a finished log has a reason and an ender to show. Without an end line the Why row is
    // left out and the Ended by row says so, under the same figure name, so a script finds that
    // cell in both cases.
    if (f.Finished) {
        html +=
            "<tr><th>Why</th>" + Figure("reason", f.Reason.empty() ? "-" : f.Reason) + "</tr>\n";
        html += "<tr><th>Ended by</th>" + Figure("ended-by", f.EndedBy) + "</tr>\n";
    } else {
        html += "<tr><th>Ended by</th><td data-figure=\"ended-by\">nothing: the log has no end "
                "line</td></tr>\n";
    }
    // The start is measured against itself and so reads +0:00:00.0, in the same form as the end
    // below it.
    html += "<tr><th>From</th>" + TimeCell("start", f.StartMs, f.StartMs) + "</tr>\n";
    html += "<tr><th>To</th>" + TimeCell("end", f.EndMs, f.StartMs) + "</tr>\n";
    html += "<tr><th>Frames</th>" + Figure("frames", std::to_string(f.Frames), "td", "number") +
            "</tr>\n";
    // The words here become figure names by adding -ms, for example away-ms. This array and the
    // labels below run in parallel, and the loop's bound of 3 must grow with both.
    const std::pair<const char*, std::int64_t> quiet[] = {
        {"silent", f.SilentMs}, {"away", f.AwayMs}, {"gaps", f.GapMs}};
    const char* labels[] = {"Silent or unreadable", "Away (unplugged)", "Gaps between frames"};
    for (std::size_t i = 0; i < 3; ++i) {
        // The attribute holds the exact milliseconds and the cell the rounded length, so a script
        // need not parse words such as min and s.
        html += std::string("<tr><th>") + labels[i] + "</th><td class=\"number\" data-figure=\"" +
                quiet[i].first + "-ms\" data-ms=\"" + std::to_string(quiet[i].second) + "\">" +
                Duration(quiet[i].second) + "</td></tr>\n";
    }
    html += "</table>\n";
    for (const std::string& warning : log.Warnings) {
        html += "<p class=\"fail\">" + HtmlText(warning) + "</p>\n";
    }
    return html;
}

// Keeps the order in which the log gives its columns. The figure name uses the raw column, as in
// start.serial, so a change of label in StartLabel leaves the names that scripts use alone.
std::string StartTable(const BurnInLog& log) {
    std::string html = "<h2>Board and settings</h2>\n<table class=\"start\">\n";
    for (const auto& [column, text] : log.Start) {
        html += "<tr><th>" + HtmlText(StartLabel(column)) + "</th>" +
                Figure("start." + column, text) + "</tr>\n";
    }
    return html + "</table>\n";
}

std::string SupplyTable(const BurnInFigures& f) {
    std::string html = "<h2>Supplies</h2>\n<table class=\"supplies\">\n<tr><th>Supply</th>"
                       "<th>Window (V)</th><th class=\"number\">Min (V)</th>"
                       "<th class=\"number\">Mean (V)</th><th class=\"number\">Max (V)</th>"
                       "<th class=\"number\">Frames out of window</th></tr>\n";
    // The index s means the same supply in kSupplyNames, in the figures and in each frame's
    // SupplyMv, so the three must stay in one order.
    for (std::size_t s = 0; s < kSupplyReportCount; ++s) {
        const SupplyFigures& supply = f.Supplies[s];
        const std::string key = "supply." + std::string(kSupplyNames[s].Key);
        html += "<tr data-label=\"" + HtmlText(kSupplyNames[s].Label) + "\"><th>" +
                HtmlText(kSupplyNames[s].Label) + "</th>";
        // The window is optional: a supply without one is still measured and listed, but has no
        // limits to show.
        html += Figure(key + ".window", supply.Window ? Volts(supply.Window->LowMv) + " to " +
                                                            Volts(supply.Window->HighMv)
                                                      : "not judged");
        // With no frames there is no lowest, mean or highest reading, so one cell spans the four
        // remaining columns. The row is closed here because the continue skips the common ending.
        if (supply.Frames == 0) {
            html += "<td colspan=\"4\" class=\"muted\">no frames</td></tr>\n";
            continue;
        }
        html += Figure(key + ".min", Volts(supply.MinMv), "td", "number");
        // Divided here instead of going through Volts, whose whole-millivolt parameter would cut
        // off any fraction before the rounding to three decimals.
        html += Figure(key + ".mean", Printf("%.3f", supply.MeanMv / 1000.0), "td", "number");
        html += Figure(key + ".max", Volts(supply.MaxMv), "td", "number");
        // Check is the number of the check that judges this supply, used as an index into the
        // figures' checks. A supply without one gets a dash and not 0, which would read as judged
        // and never out of its window.
        html += supply.Check
                    ? Figure(key + ".failed", std::to_string(f.Checks[*supply.Check].FailedFrames),
                             "td", "number")
                    : std::string("<td class=\"muted\">-</td>");
        html += "</tr>\n";
    }
    return html + "</table>\n";
}

// Writes one block of rows per check: the first three cells span the block, and each listed run
// adds its own three cells. The first run shares the row that holds the spanning cells, so it must
// not open a row of its own.
std::string ChecksTable(const BurnInLog& log, const BurnInFigures& f) {
    std::string html = "<h2>Failed frames per check</h2>\n<table class=\"checks\">\n<tr>"
                       "<th>Check</th><th class=\"number\">Failed frames</th>"
                       "<th class=\"number\">Runs</th><th>Run from</th><th>to</th>"
                       "<th class=\"number\">Frames</th></tr>\n";
    for (std::size_t c = 0; c < log.Checks.size(); ++c) {
        const LogCheck& check = log.Checks[c];
        const CheckFigures& figures = f.Checks[c];
        const std::string key = "check." + check.Key;
        // A long log can hold very many runs, so the table stops at kTableRows while the count
        // beside it still gives them all.
        const std::size_t shown = std::min(figures.Runs.size(), kTableRows);
        // The block needs a row per listed run, one more for the closing note when runs are left
        // out, and at least one when there are none. With 60 runs and a limit of 50 that is 51
        // rows; with no runs it is 1, and no rowspan is written.
        const std::size_t rows = std::max<std::size_t>(1, shown + (figures.Runs.size() > shown));
        const std::string span = rows > 1 ? " rowspan=\"" + std::to_string(rows) + "\"" : "";
        // A run's row zooms the charts to it when clicked.
        const auto row = [&](std::size_t r) {
            // Reached for a check without runs, where row(0) is called while nothing is shown. The
            // test keeps Runs[0] from being read in an empty list and leaves the row without a
            // click target.
            if (r >= shown) {
                return std::string("<tr>");
            }
            return "<tr class=\"zoom\" data-zoom-from=\"" +
                   std::to_string(figures.Runs[r].FirstMs - f.StartMs) + "\" data-zoom-to=\"" +
                   std::to_string(figures.Runs[r].LastMs - f.StartMs) + "\">";
        };
        html += row(0) + "<th" + span + " data-label=\"" + HtmlText(check.Label) + "\">" +
                HtmlText(check.Label) + "</th>";
        // The colour follows the count alone: a single failed frame marks the check as failed
        // here, whatever the verdict of the whole run was.
        html += "<td" + span + " class=\"number " + (figures.FailedFrames > 0 ? "fail" : "pass") +
                "\" data-figure=\"" + HtmlText(key) + ".failed\">" +
                std::to_string(figures.FailedFrames) + "</td>";
        html += "<td" + span + " class=\"number\" data-figure=\"" + HtmlText(key) + ".runs\">" +
                std::to_string(figures.Runs.size()) + "</td>";
        // The dash fills the three run columns, and the row is closed here since the loop below
        // would add nothing.
        if (figures.Runs.empty()) {
            html += "<td colspan=\"3\" class=\"muted\">-</td></tr>\n";
            continue;
        }
        for (std::size_t r = 0; r < shown; ++r) {
            const FailingRun& run = figures.Runs[r];
            // Numbered from 1 in the figure names, so the first run of a check v50 has
            // check.v50.run1.first.
            const std::string name = key + ".run" + std::to_string(r + 1);
            // Run 0 continues the row opened above with the check's name; later runs open their
            // own.
            html += (r > 0 ? row(r) : std::string()) +
                    TimeCell(name + ".first", run.FirstMs, f.StartMs) +
                    TimeCell(name + ".last", run.LastMs, f.StartMs) +
                    Figure(name + ".frames", std::to_string(run.Frames), "td", "number") +
                    "</tr>\n";
        }
        // This row lies under the spanning cells, so it fills only the last three of the six
        // columns. It is the extra row counted in the rowspan above.
        if (figures.Runs.size() > shown) {
            html += "<tr><td colspan=\"3\" class=\"muted\">and " +
                    std::to_string(figures.Runs.size() - shown) +
                    " more runs, all drawn in the charts</td></tr>\n";
        }
    }
    return html + "</table>\n";
}

std::string SpansTable(const BurnInFigures& f) {
    std::string html = "<h2>Silent, away and gaps</h2>\n";
    // The count is written as 0 here too, so a script can read data-count from the same figure
    // whether or not there were quiet stretches.
    if (f.Spans.empty()) {
        return html + "<p data-figure=\"spans\" data-count=\"0\">None: a frame came every "
                      "poll.</p>\n";
    }
    html += "<p data-figure=\"spans\" data-count=\"" + std::to_string(f.Spans.size()) + "\">" +
            std::to_string(f.Spans.size()) + (f.Spans.size() == 1 ? " stretch" : " stretches") +
            " without frames.</p>\n<table class=\"spans\">\n<tr><th>What</th><th>From</th>"
            "<th>To</th><th class=\"number\">Length</th><th>Why</th></tr>\n";
    // The sentence above the table gives the full count; only the listing is limited.
    const std::size_t shown = std::min(f.Spans.size(), kTableRows);
    for (std::size_t i = 0; i < shown; ++i) {
        const QuietSpan& span = f.Spans[i];
        const std::string name = "span" + std::to_string(i + 1);
        // The zoom attributes hold offsets from the start, as the script adds the start back,
        // while the cells show the time of day. A stretch still open when the log ends is marked
        // as such beside its length.
        html += "<tr class=\"zoom\" data-zoom-from=\"" + std::to_string(span.StartMs - f.StartMs) +
                "\" data-zoom-to=\"" + std::to_string(span.EndMs - f.StartMs) + "\">" +
                Figure(name + ".kind", SpanLabel(span.Kind)) +
                TimeCell(name + ".from", span.StartMs, f.StartMs) +
                TimeCell(name + ".to", span.EndMs, f.StartMs) +
                "<td class=\"number\" data-figure=\"" + name + ".ms\" data-ms=\"" +
                std::to_string(span.LengthMs()) + "\">" + Duration(span.LengthMs()) +
                (span.Open ? " (still, when the log ends)" : "") + "</td><td>" +
                HtmlText(span.Reason) + "</td></tr>\n";
    }
    if (f.Spans.size() > shown) {
        html += "<tr><td colspan=\"5\" class=\"muted\">and " +
                std::to_string(f.Spans.size() - shown) +
                " more, all shaded in the charts</td></tr>\n";
    }
    return html + "</table>\n";
}

// Gathers what the script needs in one object. Times are offsets from the start and readings stay
// in whole millivolts, both to keep the text short; the script divides by 1000 when it draws. The
// lists of runs and spans are complete here, unlike those in the tables.
Json ChartData(const BurnInLog& log, const BurnInFigures& f) {
    // One flag per frame, true where the line must not be joined to the frame before it. Worked
    // out once and shared by all the supplies.
    const std::vector<bool> breaks = ChartBreaks(log);
    const auto relative = [&](std::int64_t ms) { return ms - f.StartMs; };
    Json supplies = Json::array();
    for (std::size_t s = 0; s < kSupplyReportCount; ++s) {
        // Picks the frames worth drawing for this supply, as indexes into log.Frames in rising
        // order. The choice differs from supply to supply, which is why each one has its own list
        // of times.
        const SupplyPoints points = ChartPoints(log, breaks, s, kChartColumns, kExactFailingFrames);
        const std::optional<std::size_t> check = f.Supplies[s].Check;
        Json t = Json::array();
        Json v = Json::array();
        Json failing = Json::array();
        std::size_t previous = 0;
        for (std::size_t i = 0; i < points.Frames.size(); ++i) {
            const std::size_t k = points.Frames[i];
            const LogFrame& frame = log.Frames[k];
            // Frames between two chosen points may have been dropped, and the break may sit on one
            // of those, so the flags from previous + 1 up to and including k are searched. With
            // chosen frames 4 and 7 that means flags 5, 6 and 7; looking at 7 alone would draw a
            // line across a break at 5. The first point has nothing before it to be joined to.
            if (i > 0 && std::find(breaks.begin() + static_cast<std::ptrdiff_t>(previous) + 1,
                                   breaks.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                   true) != breaks.begin() + static_cast<std::ptrdiff_t>(k) + 1) {
                // No line across a break: a point without a value between the two frames.
                t.push_back(relative((log.Frames[previous].TimeMs + frame.TimeMs) / 2));
                // Pushed together with the time above, since t and v are read by the same index.
                // The supply charts do not connect across a null, so the line stops here.
                v.push_back(nullptr);
            }
            // Failing is a set of bits, one per check, with bit 0 for the first. With check 3, a
            // value of 8 shifted right by 3 leaves 1, so the frame failed it.
            if (check && ((frame.Failing >> *check) & 1U) != 0) {
                // Taken before the point is added, so it is the index the point is about to get,
                // and after any empty point put in for a break. With two readings and one empty
                // point already there it is 3. A frame index would not do, as the script looks
                // these up among the points.
                failing.push_back(t.size());
            }
            t.push_back(relative(frame.TimeMs));
            v.push_back(frame.SupplyMv[s]);
            previous = k;
        }
        // Stays null for a supply that is not judged; the script tests for that before it draws
        // the green band.
        Json window = nullptr;
        if (const auto& w = f.Supplies[s].Window) {
            window = Json::array({w->LowMv, w->HighMv});
        }
        Json runs = Json::array();
        // A supply's red stretches are the runs of its check, taken whole from the figures, so
        // they stay exact even when the points are reduced.
        if (check) {
            for (const FailingRun& run : f.Checks[*check].Runs) {
                runs.push_back(Json::array({relative(run.FirstMs), relative(run.LastMs)}));
            }
        }
        // A braced list of pairs that each begin with a string becomes a JSON object. The names
        // are the ones the script reads, so both must be changed together.
        supplies.push_back({{"key", kSupplyNames[s].Key},
                            {"label", kSupplyNames[s].Label},
                            {"window", window},
                            {"t", std::move(t)},
                            {"v", std::move(v)},
                            {"fail", std::move(failing)},
                            {"reduced", points.ReducedFailing},
                            {"runs", std::move(runs)}});
    }
    // In the log's order of checks, which the timeline keeps from the top, so its rows match those
    // of the table.
    Json checks = Json::array();
    for (std::size_t c = 0; c < log.Checks.size(); ++c) {
        Json runs = Json::array();
        for (const FailingRun& run : f.Checks[c].Runs) {
            runs.push_back(Json::array({relative(run.FirstMs), relative(run.LastMs)}));
        }
        checks.push_back(
            {{"key", log.Checks[c].Key}, {"label", log.Checks[c].Label}, {"runs", runs}});
    }
    Json spans = Json::array();
    for (const QuietSpan& span : f.Spans) {
        spans.push_back(
            {{"kind", span.Kind}, {"from", relative(span.StartMs)}, {"to", relative(span.EndMs)}});
    }
    // The start is the one absolute time here; the script adds it to the other times to get dates.
    return {{"start", f.StartMs},
            {"end", relative(f.EndMs)},
            {"supplies", std::move(supplies)},
            {"checks", std::move(checks)},
            {"spans", std::move(spans)}};
}

// Draws the charts from the page's data: each supply against time with its window as a
// band, its failing frames as red points over red stretches, the quiet spans shaded; the
// checks' failing runs as a timeline. Zooming one chart zooms them all.
constexpr const char* kChartScript = R"js(
(function () {
  const data = JSON.parse(document.getElementById("burn-in-data").textContent);
  const start = data.start;
  // Text as markup that shows it, for what dygraphs puts into the page as markup (axis
  // labels, values in the legend): a check's name comes from the log's columns.
  const text = s => String(s).replace(/[&<>"']/g, c => "&#" + c.charCodeAt(0) + ";");
  const shades = {silent: "rgba(110,110,110,0.28)", unreadable: "rgba(140,80,190,0.28)",
                  away: "rgba(240,140,0,0.30)", gap: "rgba(0,110,240,0.25)"};
  const charts = [];
  let syncing = false;

  // A stretch of time shaded over the whole plot, at least a pixel wide; false when out of view.
  function shade(ctx, area, g, from, to, colour) {
    const left = g.toDomXCoord(start + from), right = g.toDomXCoord(start + to);
    if (right < area.x || left > area.x + area.w) return false;
    const x = Math.max(area.x, left);
    ctx.fillStyle = colour;
    ctx.fillRect(x, area.y, Math.max(1, Math.min(area.x + area.w, right) - x), area.h);
    return true;
  }
  function drawSpans(ctx, area, g) {
    let drawn = 0;
    data.spans.forEach(s => { if (shade(ctx, area, g, s.from, s.to, shades[s.kind])) drawn++; });
    return drawn;
  }
  // Zooming or panning one chart moves the others to the same stretch of time.
  function follow(me, initial) {
    if (initial || syncing) return;
    syncing = true;
    const range = me.xAxisRange();
    charts.forEach(g => {
      const other = g.xAxisRange();
      if (g !== me && (other[0] !== range[0] || other[1] !== range[1])) {
        g.updateOptions({dateWindow: range});
      }
    });
    syncing = false;
  }
  // Every chart spans the whole log, whatever its data covers.
  function ends(rows, width) {
    const empty = new Array(width).fill(null);
    rows.unshift([new Date(start)].concat(empty));
    rows.push([new Date(start + data.end)].concat(empty));
    return rows;
  }
  // One width for every y axis, so that a time is at the same place in every chart.
  // What a chart shows, on its element after every drawing: the stretch of time (ms from
  // the start) and how many of its points with a value lie in it.
  function shown(g, div) {
    const range = g.xAxisRange();
    let points = 0;
    for (let row = 0; row < g.numRows(); row++) {
      const t = g.getValue(row, 0);
      if (t >= range[0] && t <= range[1] && g.getValue(row, 1) !== null) points++;
    }
    div.dataset.shownFrom = Math.round(range[0] - start);
    div.dataset.shownTo = Math.round(range[1] - start);
    div.dataset.shownPoints = points;
  }
  // Times in UTC as the log has them, to the millisecond when zoomed in that far.
  function timeLabel(date, granularity) {
    const iso = date.toISOString();
    if (granularity >= Dygraph.Granularity.DAILY) return iso.slice(0, 10);
    if (granularity < Dygraph.Granularity.SECONDLY) return iso.slice(11, 23);
    return iso.slice(11, granularity < Dygraph.Granularity.MINUTELY ? 19 : 16);
  }
  const x = {axisLabelFormatter: timeLabel, axisLabelWidth: 95, pixelsPerLabel: 110,
             valueFormatter: ms => new Date(ms).toISOString().slice(11, 23)};
  // One width for every y axis, so that a time is at the same place in every chart.
  const options = div => ({
    labelsUTC: true, connectSeparatedPoints: false, animatedZooms: false,
    axes: {x: x, y: {axisLabelWidth: 90}},
    drawCallback: (g, initial) => { shown(g, div); follow(g, initial); }
  });

  data.supplies.forEach(s => {
    const div = document.getElementById("chart-" + s.key);
    const failing = new Set(s.fail);
    const rows = [];
    let low = Infinity, high = -Infinity;
    for (let i = 0; i < s.t.length; i++) {
      const volts = s.v[i] === null ? null : s.v[i] / 1000;
      if (volts !== null) { low = Math.min(low, volts); high = Math.max(high, volts); }
      rows.push([new Date(start + s.t[i]), volts, failing.has(i) ? volts : null]);
    }
    if (s.window) { low = Math.min(low, s.window[0] / 1000); high = Math.max(high, s.window[1] / 1000); }
    if (!isFinite(low)) { low = 0; high = 1; }
    const margin = Math.max((high - low) * 0.08, 0.01);
    const g = new Dygraph(div, ends(rows, 2), Object.assign(options(div), {
      labels: ["time", s.label, s.label + " out of window"],
      colors: ["#1f5fa8", "#d00000"],
      valueRange: [low - margin, high + margin],
      digitsAfterDecimal: 3,
      series: {[s.label + " out of window"]: {strokeWidth: 0, drawPoints: true, pointSize: 3}},
      underlayCallback: (ctx, area, g) => {
        if (s.window) {
          const top = g.toDomYCoord(s.window[1] / 1000), bottom = g.toDomYCoord(s.window[0] / 1000);
          ctx.fillStyle = "rgba(40,170,60,0.16)";
          ctx.fillRect(area.x, top, area.w, Math.max(1, bottom - top));
        }
        let runs = 0;
        s.runs.forEach(r => { if (shade(ctx, area, g, r[0], r[1], "rgba(220,0,0,0.22)")) runs++; });
        div.dataset.runsDrawn = runs;
        div.dataset.spansDrawn = drawSpans(ctx, area, g);
      }
    }));
    div.dataset.points = s.t.length;
    charts.push(g);
  });

  // The checks' failing runs: one row per check, in the tables' order from the top, a bar
  // from the first to the last frame of each run, a point for a run of one frame. Other
  // checks' rows between the two ends of a bar are skipped over; NaN ends it.
  const div = document.getElementById("chart-checks");
  const width = data.checks.length;
  const rows = [];
  data.checks.forEach((c, i) => c.runs.forEach(r => {
    const row = (t, value) => { const cells = new Array(width).fill(null); cells[i] = value;
                                 rows.push([new Date(start + t)].concat(cells)); };
    row(r[0], width - i); row(r[1], width - i); row(r[1] + 1, NaN);
  }));
  rows.sort((a, b) => a[0] - b[0]);
  const names = data.checks.map(c => c.label);
  const g = new Dygraph(div, ends(rows, width), Object.assign(options(div), {
    labels: ["time"].concat(names),
    colors: names.map(() => "#d00000"),
    strokeWidth: 7, drawPoints: true, pointSize: 4,
    valueRange: [0.4, width + 0.6],
    connectSeparatedPoints: true,
    showLabelsOnHighlight: false,
    axes: {x: x, y: {ticker: () => names.map((n, i) => ({v: width - i, label: text(n)})),
               axisLabelWidth: 90, valueFormatter: v => text(names[width - v] || "")}},
    underlayCallback: (ctx, area, g) => { div.dataset.spansDrawn = drawSpans(ctx, area, g); }
  }));
  div.dataset.runs = data.checks.reduce((n, c) => n + c.runs.length, 0);
  charts.push(g);

  // A row of a table with a stretch of time zooms every chart to it, with some room around.
  document.querySelectorAll("[data-zoom-from]").forEach(row => row.addEventListener("click", () => {
    const from = Number(row.dataset.zoomFrom), to = Number(row.dataset.zoomTo);
    const room = Math.max(2000, (to - from) * 0.5);
    charts[0].updateOptions({dateWindow: [start + from - room, start + to + room]});
    follow(charts[0], false);
  }));
  // A link to the page may name a stretch to show: #t=FROM,TO in ms from the start.
  const wanted = /^#t=(-?\d+),(-?\d+)$/.exec(location.hash);
  if (wanted && Number(wanted[1]) < Number(wanted[2])) {
    charts[0].updateOptions({dateWindow: [start + Number(wanted[1]), start + Number(wanted[2])]});
    follow(charts[0], false);
  }
  window.kzdCharts = charts;
})();
)js";

// The colours of the quiet kinds repeat the shades in kChartScript by hand, so that the key above
// the charts matches what is drawn. A changed colour must be changed in both.
constexpr const char* kChartStyle = R"css(
.key { padding: 0 0.4em; border-radius: 3px; }
.key.silent { background: rgba(110,110,110,0.28); }
.key.unreadable { background: rgba(140,80,190,0.28); }
.key.away { background: rgba(240,140,0,0.30); }
.key.gap { background: rgba(0,110,240,0.25); }
.key.failing { background: rgba(220,0,0,0.22); }
tr.zoom { cursor: zoom-in; }
tr.zoom:hover { background: #f3f6fb; }
h3 { font-size: 1em; margin: 1em 0 0; }
.side-by-side { display: flex; flex-wrap: wrap; gap: 0 2.5em; align-items: flex-start; }
.summary td { max-width: 30em; }
.chart { height: 200px; }
)css";

// Writes the places for the charts and their data, not the drawing itself. The elements stay empty
// until the script finds them by id.
std::string Charts(const BurnInLog& log, const BurnInFigures& f) {
    std::string html = std::string("<style>") + kChartStyle + "</style>\n";
    html += "<h2>Against time</h2>\n<p class=\"muted\">Drag across a chart to zoom "
            "(all charts follow), shift-drag to move, double-click to see the whole "
            "run. Shaded: <span class=\"key silent\">silent</span> <span class=\"key "
            "unreadable\">unreadable</span> <span class=\"key away\">away</span> "
            "<span class=\"key gap\">gap between frames</span> <span class=\"key "
            "failing\">failing</span>; green: the window.</p>\n";
    // The height grows with the number of checks so that each timeline row keeps about 22 pixels:
    // 10 checks give 80 + 220 = 300. It is set on the element because the style sheet gives the
    // charts one fixed height.
    html += "<h3>Failing checks</h3>\n<div class=\"chart timeline\" id=\"chart-checks\" "
            "style=\"height:" +
            std::to_string(80 + 22 * log.Checks.size()) + "px\"></div>\n";
    for (std::size_t s = 0; s < kSupplyReportCount; ++s) {
        const std::string key(kSupplyNames[s].Key);
        html += "<h3>" + HtmlText(kSupplyNames[s].Label) + ", volts</h3>\n";
        // The limit is the one ChartData passes to ChartPoints, so the note and the reduction go
        // together. Exactly kExactFailingFrames failing frames bring no note. The check is tested
        // first, as it may be absent.
        if (f.Supplies[s].Check &&
            f.Checks[*f.Supplies[s].Check].FailedFrames > kExactFailingFrames) {
            html += "<p class=\"muted\">More than " + std::to_string(kExactFailingFrames) +
                    " frames out of window: these too are drawn as their lowest and highest "
                    "reading per pixel.</p>\n";
        }
        // The script looks for an element for each supply in the data, so this loop must cover the
        // same supplies as ChartData, those without frames included.
        html += "<div class=\"chart\" id=\"chart-" + HtmlText(key) + "\"></div>\n";
    }
    // The type keeps the browser from running the block as code. The script parses it as soon as
    // it runs, so the block must be in the page by then.
    html += "<script type=\"application/json\" id=\"burn-in-data\">" +
            ScriptJson(ChartData(log, f)) + "</script>\n";
    return html;
}

} // namespace

// Takes milliseconds since 1970 in UTC, the epoch of the system clock.
std::string LogTime(std::int64_t ms) {
    return IsoTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

// Rounds to the nearest tenth before it picks the form, so that no length reads 60.0 s: 59960 ms
// becomes 600 tenths and is shown as 1 min 00.0 s.
std::string Duration(std::int64_t ms) {
    const std::int64_t tenths = (ms + 50) / 100;
    if (tenths < 600) {
        return Printf("%.1f s", static_cast<double>(tenths) / 10.0);
    }
    if (tenths < 36000) {
        // The width of 4 counts the point and the decimal, so 3 seconds are padded to 03.0.
        return Printf("%lld min %04.1f s", (long long)(tenths / 600),
                      static_cast<double>(tenths % 600) / 10.0);
    }
    // Rounded again from the milliseconds, since rounding the tenths would round twice. 7503450 ms
    // is 75035 tenths, which would go up to 7504 seconds; taken directly it is 7503, or 2 h 05 min
    // 03 s.
    const std::int64_t seconds = (ms + 500) / 1000;
    return Printf("%lld h %02lld min %02lld s", (long long)(seconds / 3600),
                  (long long)(seconds / 60 % 60), (long long)(seconds % 60));
}

std::string BurnInTitle(const BurnInLog& log) {
    for (const auto& [column, text] : log.Start) {
        // The first such column wins, even when its text is empty; the file's name is used only
        // when the log has no serial column.
        if (column == "serial") {
            return text;
        }
    }
    // Keeps what follows the last slash, so logs/a.csv gives a.csv; a name without a slash is used
    // whole.
    const std::size_t slash = log.File.rfind('/');
    return slash == std::string::npos ? log.File : log.File.substr(slash + 1);
}

std::vector<PageSection> BurnInSections(const BurnInLog& log, const BurnInFigures& figures) {
    // What a reader looks for first, then the pictures, then the details.
    std::vector<PageSection> sections;
    // The result and the settings share one section so that they can stand side by side in its
    // flexible box. The title and the path come from the log and are escaped; the parts from
    // Summary and StartTable are markup already and must not be.
    sections.push_back({"<h1>Burn-in of " + HtmlText(BurnInTitle(log)) +
                            "</h1>\n<p class=\"muted\">" + HtmlText(log.File) + ", " +
                            (log.Json ? "JSON Lines" : "CSV") +
                            "</p>\n<div class=\"side-by-side\">\n<div>" + Summary(log, figures) +
                            "</div>\n<div>" + StartTable(log) + "</div>\n</div>",
                        {}});
    // The script attaches its click handlers to the rows it finds when it runs, and those rows are
    // in the sections added below. It therefore has to run after the markup of all the sections.
    sections.push_back({Charts(log, figures), kChartScript});
    sections.push_back({SupplyTable(figures), {}});
    sections.push_back({ChecksTable(log, figures), {}});
    sections.push_back({SpansTable(figures), {}});
    return sections;
}

} // namespace kzd

#!/usr/bin/env python3
"""Checks a kzd-report page as the browser left it (its DOM after the scripts ran).

  page_check.py drawn DOM
      the page's scripts ran to their end without an error, and every chart drew;
  page_check.py burn-in DOM LOG SUMMARY
      the figures shown are those of the log: kzd-check's own summary of the watch
      (its standard error) and the log read with Python's csv module; every failing run
      and every span without frames is drawn;
  page_check.py zoom DOM LOG FROM TO
      the charts show FROM to TO (ms from the log's start), with every frame the log
      has there;
  page_check.py hostile DOM TITLE NAME WHERE
      a page made from inputs with NAME, markup that would run script, in them: the title
      is TITLE (any title without "pwned" when TITLE is empty), no element the markup would
      make (img) is in the DOM, and NAME is shown as text inside an element whose class or
      id holds WHERE;
  page_check.py blocked DOM TITLE
      a page with such markup put into it raw: it is in the DOM, but what it would run did
      not (the title is TITLE), and the page's error box says only what the browser blocked;
  page_check.py yield DOM RECORDS PPM
      the yield page of the record set test_report_browser.sh makes (RECORDS, its folder)
      shows that set's figures, draws its charts from them, and the picture of it (PPM,
      binary netpbm) has each chart's bars.

Prints what it checked; exits 1 with the reasons when something differs.
"""

import csv
import datetime
import html.parser
import json
import re
import sys

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
    return condition


class Page(html.parser.HTMLParser):
    """The figures (elements with data-figure), the charts and the error box of a page."""

    def __init__(self, path):
        super().__init__()
        self.figures = {}  # name -> {"text": ..., "label": ..., attributes}
        self.charts = {}  # id -> attributes, plus "canvases"
        self.errors = None
        self.drawn = None
        self._open = []  # [name, text] of figures being read
        self._in_errors = False
        self._chart = None
        self._row_label = None
        with open(path, encoding="utf-8") as dom:
            self.feed(dom.read())

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "body":
            self.drawn = a.get("data-drawn")
        if tag == "tr":
            self._row_label = a.get("data-label")
        if "data-label" in a:
            self._row_label = a["data-label"]
        if a.get("id") == "page-errors":
            self.errors = ""
            self._in_errors = True
        if "chart" in (a.get("class") or "").split():
            self._chart = a.get("id")
            self.charts[self._chart] = dict(a, canvases=0)
        if tag == "canvas" and self._chart is not None:
            self.charts[self._chart]["canvases"] += 1
        if "data-figure" in a:
            figure = dict(a, text="", label=self._row_label)
            self.figures[a["data-figure"]] = figure
            self._open.append(figure)

    def handle_endtag(self, tag):
        if tag in ("td", "th", "p") and self._open:
            self._open.pop()
        if tag == "pre":
            self._in_errors = False

    def handle_data(self, data):
        for figure in self._open:
            figure["text"] += data
        if self._in_errors:
            self.errors += data


def drawn(page):
    check(page.drawn == "yes", "the page's scripts did not run to their end")
    check(not (page.errors or "").strip(), "the page reports errors: %s" % page.errors)
    check(page.charts, "the page has no chart")
    for name, chart in page.charts.items():
        check(chart["canvases"] > 0, "%s: no canvas drawn" % name)
    print("ok - the scripts ran; %d charts drew: %s" % (len(page.charts), ", ".join(page.charts)))


def log_rows(path):
    with open(path, newline="", encoding="utf-8") as log:
        return list(csv.DictReader(log))


def ms_of(text):
    when = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")
    return round(when.replace(tzinfo=datetime.timezone.utc).timestamp() * 1000)


def burn_in(page, log_path, summary_path):
    with open(summary_path, encoding="utf-8") as file:
        summary = file.read()
    rows = log_rows(log_path)
    frames = [row for row in rows if row["event"] == "frame"]

    said = re.search(r"(\d+) frames; silent ([\d.]+) s; unreadable ([\d.]+) s; away ([\d.]+) s",
                     summary)
    check(said, "kzd-check's summary has no frames line: %r" % summary)
    shown = int(page.figures["frames"]["text"])
    check(shown == int(said.group(1)) == len(frames),
          "frames: the page shows %d, kzd-check said %s, the log has %d"
          % (shown, said.group(1), len(frames)))
    # kzd-check times silences with its own clock, the log with the times of its lines.
    # The page shows silent and unreadable stretches together.
    quiet = float(said.group(2)) + float(said.group(3))
    for name, seconds in (("silent-ms", quiet), ("away-ms", float(said.group(4)))):
        ms = int(page.figures[name]["data-ms"])
        check(abs(ms / 1000 - seconds) <= 0.15,
              "%s: the page shows %d ms, kzd-check said %.1f s" % (name, ms, seconds))

    listed = summary.split("failed frames: ")[1].split("\n")[0]
    failed_said = {} if listed == "none" else dict(
        (item.rsplit(" ", 1)[0], int(item.rsplit(" ", 1)[1])) for item in listed.split(", "))
    failed_shown = {}
    runs = 0
    for name, figure in page.figures.items():
        match = re.fullmatch(r"check\.(\w+)\.failed", name)
        if match:
            key = match.group(1)
            count = int(figure["text"])
            if count:
                failed_shown[figure["label"]] = count
            in_log = sum(1 for row in frames if row.get(key + "_verdict") == "FAIL")
            check(count == in_log, "%s: the page shows %d failed frames, the log has %d"
                  % (key, count, in_log))
            runs += int(page.figures["check.%s.runs" % key]["text"])
    check(failed_shown == failed_said, "failed frames: the page shows %s, kzd-check said %s"
          % (failed_shown, failed_said))

    ranges = dict((label, (low, high)) for label, low, high in
                  re.findall(r"([-+]\w+) (-?[\d.]+) to (-?[\d.]+) V", summary))
    for name, figure in page.figures.items():
        match = re.fullmatch(r"supply\.(\w+)\.min", name)
        if not match:
            continue
        key = match.group(1)
        low, high = page.figures[name]["text"], page.figures["supply.%s.max" % key]["text"]
        check((low, high) == ranges.get(figure["label"]),
              "%s: the page shows %s to %s, kzd-check said %s"
              % (figure["label"], low, high, ranges.get(figure["label"])))
        mean = sum(float(row[key]) for row in frames) / len(frames)
        shown_mean = float(page.figures["supply.%s.mean" % key]["text"])
        check(abs(shown_mean - mean) < 0.0006, "%s: the page shows a mean of %s, the log's is %.4f"
              % (key, shown_mean, mean))

    # Drawn: every failing run and every span without frames, in every chart.
    spans = int(page.figures["spans"]["data-count"])
    timeline = page.charts["chart-checks"]
    check(int(timeline["data-runs"]) == runs,
          "the timeline draws %s runs, the table lists %d" % (timeline["data-runs"], runs))
    for name, chart in page.charts.items():
        check(int(chart.get("data-spans-drawn", -1)) == spans,
              "%s shades %s spans, the page lists %d" % (name, chart.get("data-spans-drawn"), spans))
        if name != "chart-checks":
            key = name[len("chart-"):]
            check("data-runs-drawn" in chart, "%s draws no runs" % name)
            check(int(chart["data-points"]) > 0, "%s has no points" % name)
            figure = page.figures.get("supply.%s.failed" % key)
            if figure is not None:
                check(int(chart["data-runs-drawn"]) ==
                      int(page.figures["check.%s.runs" % key]["text"]),
                      "%s marks %s failing runs" % (name, chart["data-runs-drawn"]))
    print("ok - %d frames, failed frames %s, silent %s s, unreadable %s s and away %s s as "
          "kzd-check said; %d runs and %d spans drawn"
          % (shown, failed_shown or "none", said.group(2), said.group(3), said.group(4), runs,
             spans))


def zoom(page, log_path, start, end):
    rows = log_rows(log_path)
    first = ms_of(rows[0]["time"])
    in_view = sum(1 for row in rows
                  if row["event"] == "frame" and start <= ms_of(row["time"]) - first <= end)
    for name, chart in page.charts.items():
        check((int(chart["data-shown-from"]), int(chart["data-shown-to"])) == (start, end),
              "%s shows %s to %s, not %d to %d" % (name, chart["data-shown-from"],
                                                  chart["data-shown-to"], start, end))
        if name != "chart-checks":
            check(int(chart["data-shown-points"]) == in_view,
                  "%s shows %s points from %d to %d ms, the log has %d frames there"
                  % (name, chart["data-shown-points"], start, end, in_view))
    print("ok - every chart shows %d to %d ms, with the %d frames the log has there"
          % (start, end, in_view))


# The record set test_report_browser.sh makes, and its figures worked out by hand:
#   st-1: SN1 PASS; SN2 FAIL (Fault B); SN5 PORT-ERROR (no such port)
#   st-2: SN2 PASS (the retest); SN3 FAIL (every supply out); SN4 NO-ANSWER (silent)
# Three boards are judged (SN1, SN2, SN3): one passed first time, two in the end.
def yield_group(boards, first, first_yield, final, final_yield, passes, fails, no_answer="0",
                port_error="0"):
    return {"boards": boards, "first-pass": first, "first-pass-yield": first_yield,
            "final-pass": final, "final-yield": final_yield, "pass": passes, "fail": fails,
            "no-answer": no_answer, "port-error": port_error, "stopped": "0"}


YIELD_ALL = yield_group("3", "1", "33.3 %", "2", "66.7 %", "2", "2", no_answer="1", port_error="1")
YIELD_TABLES = {
    "yield-all": [("All", YIELD_ALL)],
    "yield-stations": [
        ("st-1", yield_group("2", "1", "50.0 %", "2", "100.0 %", "1", "1", port_error="1")),
        ("st-2", yield_group("1", "0", "0.0 %", "0", "0.0 %", "1", "1", no_answer="1")),
    ],
    "yield-variants": [("", YIELD_ALL)],
    "failing-checks": [
        ("v50", {"check": "+50V", "failures": "1", "cumulative-share": "20.0 %"}),
        ("v12", {"check": "+12V", "failures": "1", "cumulative-share": "40.0 %"}),
        ("v5a", {"check": "+5A", "failures": "1", "cumulative-share": "60.0 %"}),
        ("vmin5a", {"check": "-5A", "failures": "1", "cumulative-share": "80.0 %"}),
        ("fault_b", {"check": "Fault B", "failures": "1", "cumulative-share": "100.0 %"}),
    ],
    "retested": [
        ("SN2", {"attempt": "1", "station": "st-1", "verdict": "FAIL", "reason": "Fault B set"}),
        ("SN2", {"attempt": "2", "station": "st-2", "verdict": "PASS", "reason": ""}),
    ],
    "without-verdict": [
        ("SN4", {"station": "st-2", "verdict": "NO-ANSWER"}),
        ("SN5", {"station": "st-1", "verdict": "PORT-ERROR"}),
    ],
}
# What each chart drew, as Chart.js held it.
YIELD_CHARTS = {
    "chart-stations": [[50.0, 0.0], [100.0, 0.0]],
    "chart-variants": [[33.3], [66.7]],
    "chart-pareto": [[1, 1, 1, 1, 1], [20.0, 40.0, 60.0, 80.0, 100.0]],
}
# The colours of the bars: first-pass yield, final yield, failed attempts.
YIELD_COLOURS = {"first-pass bars": (0x4E, 0x79, 0xA7), "final bars": (0x59, 0xA1, 0x4F),
                 "failure bars": (0xE1, 0x57, 0x59)}


class YieldTables(html.parser.HTMLParser):
    """The rows of the page's tables (data-name, each cell's text by data-figure) and its
    canvases' attributes."""

    def __init__(self, path):
        super().__init__()
        self.tables, self.canvases = {}, {}
        self._table = self._row = self._cell = None
        with open(path, encoding="utf-8") as dom:
            self.feed(dom.read())

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "table" and a.get("id"):
            self._table = self.tables.setdefault(a["id"], [])
        elif tag == "tr" and self._table is not None and "data-name" in a:
            self._row = (a["data-name"], {})
            self._table.append(self._row)
        elif tag == "td" and self._row is not None and "data-figure" in a:
            self._cell = a["data-figure"]
            self._row[1][self._cell] = ""
        elif tag == "canvas":
            self.canvases[a.get("id")] = a

    def handle_endtag(self, tag):
        if tag == "table":
            self._table = None
        elif tag == "tr":
            self._row = None
        elif tag == "td":
            self._cell = None

    def handle_data(self, data):
        if self._cell is not None:
            self._row[1][self._cell] += data


def colour_counts(path):
    """How many pixels of each of YIELD_COLOURS a binary PPM has."""
    with open(path, "rb") as file:
        data = file.read()
    fields, at = [], 0
    while len(fields) < 4:  # P6, width, height, maximum
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    check(fields[0] == b"P6" and fields[3] == b"255", "%s: not a binary 8-bit PPM" % path)
    pixels = data[at + 1:]
    return {name: sum(1 for match in re.finditer(re.escape(bytes(colour)), pixels)
                      if match.start() % 3 == 0)
            for name, colour in YIELD_COLOURS.items()}


def yield_page(path, records, ppm):
    page = YieldTables(path)
    for table, expected in YIELD_TABLES.items():
        rows = page.tables.get(table)
        if not check(rows is not None, "no table %s" % table):
            continue
        names = [name for name, _ in rows]
        if table != "yield-all" and not check(
                names == [name for name, _ in expected],
                "%s: rows %s, not %s" % (table, names, [name for name, _ in expected])):
            continue
        for (name, cells), (_, wanted) in zip(rows, expected):
            for figure, value in wanted.items():
                check(cells.get(figure) == value, "%s %r %s: %r, not %r"
                      % (table, name, figure, cells.get(figure), value))
    # The attempts at each station by verdict, as Python's csv module reads the records.
    for name, cells in page.tables.get("yield-stations", []):
        with open("%s/%s.csv" % (records, name), newline="", encoding="utf-8") as file:
            verdicts = [row["verdict"] for row in csv.DictReader(file)]
        for verdict in ("PASS", "FAIL", "NO-ANSWER", "PORT-ERROR", "STOPPED"):
            check(cells.get(verdict.lower()) == str(verdicts.count(verdict)),
                  "%s: %s %s attempts, the record has %d"
                  % (name, cells.get(verdict.lower()), verdict, verdicts.count(verdict)))
    # Every board was begun on the day the test ran (two days if it ran over midnight).
    days = page.tables.get("yield-days", [])
    check(days and sum(int(cells["boards"]) for _, cells in days) == 3 and
          (len(days) > 1 or days[0][1]["final-yield"] == "66.7 %"), "yield-days: %s" % days)

    wanted = {"chart-days", "chart-stations", "chart-variants", "chart-pareto"}
    check(set(page.canvases) == wanted, "charts %s, not %s" % (sorted(page.canvases), sorted(wanted)))
    for name, canvas in page.canvases.items():
        check(canvas.get("data-chart") == "drawn" and int(canvas.get("width", "0")) > 0,
              "%s not drawn: %s" % (name, canvas))
        if name in YIELD_CHARTS:
            values = json.loads(canvas.get("data-values", "null"))
            check(values == YIELD_CHARTS[name],
                  "%s drew %s, not %s" % (name, values, YIELD_CHARTS[name]))
    for name, count in colour_counts(ppm).items():
        check(count >= 5000, "the picture has %d pixels of the %s: not drawn?" % (count, name))
    if not failures:
        print("ok - the yield page shows the records' figures in %d tables and %d charts"
              % (len(YIELD_TABLES), len(page.canvases)))


class Elements(html.parser.HTMLParser):
    """Every element's tag, the title, the error box, and where a text occurs."""

    def __init__(self, path, text):
        super().__init__()
        self.tags, self.title, self.errors, self.found_in = set(), "", "", []
        self._text, self._open = text, []
        with open(path, encoding="utf-8") as dom:
            self.feed(dom.read())

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.add(tag)
        if tag not in ("img", "br", "meta", "input", "hr", "link"):
            self._open.append((tag, (a.get("class") or "") + " " + (a.get("id") or "")))

    def handle_endtag(self, tag):
        while self._open and self._open.pop()[0] != tag:
            pass

    def handle_data(self, data):
        inside = [tag for tag, _ in self._open]
        if inside and inside[-1] == "title":
            self.title += data
        if any("page-errors" in names for _, names in self._open):
            self.errors += data
        if self._text and self._text in data:
            self.found_in.append(" ".join(names for _, names in self._open))


def hostile(path, title, name, where):
    page = Elements(path, name)
    check(title == page.title if title else "pwned" not in page.title,
          "the title is %r" % page.title)
    check("img" not in page.tags, "the markup made an element: the DOM has an img")
    check(any(where in names for names in page.found_in),
          "%r is not shown as text in %s (found in: %s)" % (name, where, page.found_in))
    check(not page.errors.strip(), "the page reports errors: %s" % page.errors)
    if not failures:
        print("ok - %r shown as text in %s; no element made; the title %r"
              % (name, where, page.title))


def blocked(path, title):
    page = Elements(path, "")
    check(page.title == title, "the title is %r, not %r: the markup ran" % (page.title, title))
    check("img" in page.tags, "the markup put in is not in the DOM")
    lines = [line for line in page.errors.splitlines() if line.strip()]
    check(lines and all(line.startswith("blocked: ") for line in lines),
          "the page's error box says %r, not only what was blocked" % page.errors)
    if not failures:
        print("ok - the markup put in ran nothing; the page says: %s" % "; ".join(lines))


def main(argv):
    if argv[1] in ("hostile", "blocked"):
        hostile(*argv[2:6]) if argv[1] == "hostile" else blocked(*argv[2:4])
        for failure in failures:
            print("FAIL: " + failure, file=sys.stderr)
        return 1 if failures else 0
    page = Page(argv[2])
    if argv[1] == "drawn":
        drawn(page)
    elif argv[1] == "burn-in":
        burn_in(page, argv[3], argv[4])
    elif argv[1] == "zoom":
        zoom(page, argv[3], int(argv[4]), int(argv[5]))
    elif argv[1] == "yield":
        yield_page(argv[2], argv[3], argv[4])
    else:
        sys.exit("page_check.py: unknown check %r" % argv[1])
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

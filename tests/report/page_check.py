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
      has there.

Prints what it checked; exits 1 with the reasons when something differs.
"""

import csv
import datetime
import html.parser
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

    said = re.search(r"(\d+) frames; silent ([\d.]+) s; away ([\d.]+) s", summary)
    check(said, "kzd-check's summary has no frames line: %r" % summary)
    shown = int(page.figures["frames"]["text"])
    check(shown == int(said.group(1)) == len(frames),
          "frames: the page shows %d, kzd-check said %s, the log has %d"
          % (shown, said.group(1), len(frames)))
    # kzd-check times silences with its own clock, the log with the times of its lines.
    for name, seconds in (("silent-ms", said.group(2)), ("away-ms", said.group(3))):
        ms = int(page.figures[name]["data-ms"])
        check(abs(ms / 1000 - float(seconds)) <= 0.15,
              "%s: the page shows %d ms, kzd-check said %s s" % (name, ms, seconds))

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
    print("ok - %d frames, failed frames %s, silent %s s and away %s s as kzd-check said; "
          "%d runs and %d spans drawn" % (shown, failed_shown or "none", said.group(2),
                                         said.group(3), runs, spans))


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


def main(argv):
    page = Page(argv[2])
    if argv[1] == "drawn":
        drawn(page)
    elif argv[1] == "burn-in":
        burn_in(page, argv[3], argv[4])
    elif argv[1] == "zoom":
        zoom(page, argv[3], int(argv[4]), int(argv[5]))
    else:
        sys.exit("page_check.py: unknown check %r" % argv[1])
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

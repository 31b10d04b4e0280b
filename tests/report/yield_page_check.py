#!/usr/bin/python3
"""Checks a yield page as headless Chromium rendered it, against the figures of the record
set that yield_browser_case.sh makes with kzd-check and the simulated board:

    st-1: SN1 PASS; SN2 FAIL (Fault B); SN5 PORT-ERROR (no such port)
    st-2: SN2 PASS (the retest); SN3 FAIL (every supply out); SN4 NO-ANSWER (silent)

    yield_page_check.py DOM PPM

DOM is the page as --dump-dom gave it once its scripts ran; PPM its screenshot (binary
netpbm). Prints each fault found and exits 1 if there is any.
"""
import json
import re
import sys
from html.parser import HTMLParser

NO_VERDICT = {"no-answer": "0", "port-error": "0", "stopped": "0"}


def group(boards, first, first_yield, final, final_yield, passes, fails, **others):
    row = {"boards": boards, "first-pass": first, "first-pass-yield": first_yield,
           "final-pass": final, "final-yield": final_yield, "pass": passes, "fail": fails}
    row.update(NO_VERDICT)
    row.update({name.replace("_", "-"): value for name, value in others.items()})
    return row


ALL = group("3", "1", "33.3 %", "2", "66.7 %", "2", "2", no_answer="1", port_error="1")
EXPECTED_TABLES = {
    "yield-all": [("All", ALL)],
    "yield-stations": [
        ("st-1", group("2", "1", "50.0 %", "2", "100.0 %", "1", "1", port_error="1")),
        ("st-2", group("1", "0", "0.0 %", "0", "0.0 %", "1", "1", no_answer="1")),
    ],
    "yield-variants": [("", ALL)],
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
EXPECTED_CHARTS = {
    "chart-stations": [[50.0, 0.0], [100.0, 0.0]],
    "chart-variants": [[33.3], [66.7]],
    "chart-pareto": [[1, 1, 1, 1, 1], [20.0, 40.0, 60.0, 80.0, 100.0]],
}
# Each chart's colours as Chart.js fills its bars: first pass, final, failures.
COLOURS = {"first-pass bars": (0x4E, 0x79, 0xA7), "final bars": (0x59, 0xA1, 0x4F),
           "failure bars": (0xE1, 0x57, 0x59)}


class Page(HTMLParser):
    """The rows of the tables (data-name, and each cell's text by data-figure), the
    canvases' attributes, and the error box."""

    def __init__(self):
        super().__init__()
        self.tables, self.canvases, self.body = {}, {}, {}
        self.errors_hidden, self.errors_text = None, ""
        self._table = self._row = self._cell = None
        self._in_errors = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "body":
            self.body = attrs
        elif tag == "table" and attrs.get("id"):
            self._table = self.tables.setdefault(attrs["id"], [])
        elif tag == "tr" and self._table is not None and "data-name" in attrs:
            self._row = (attrs["data-name"], {})
            self._table.append(self._row)
        elif tag == "td" and self._row is not None and "data-figure" in attrs:
            self._cell = attrs["data-figure"]
            self._row[1][self._cell] = ""
        elif tag == "canvas":
            self.canvases[attrs.get("id")] = attrs
        elif tag == "pre" and attrs.get("id") == "page-errors":
            self.errors_hidden = "hidden" in attrs
            self._in_errors = True

    def handle_endtag(self, tag):
        if tag == "table":
            self._table = None
        elif tag == "tr":
            self._row = None
        elif tag == "td":
            self._cell = None
        elif tag == "pre":
            self._in_errors = False

    def handle_data(self, data):
        if self._cell is not None:
            self._row[1][self._cell] += data
        if self._in_errors:
            self.errors_text += data


def colour_counts(path):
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
    if fields[0] != b"P6" or fields[3] != b"255":
        raise SystemExit(f"{path}: not a binary 8-bit PPM")
    pixels = data[at + 1:]
    counts = {}
    for name, colour in COLOURS.items():
        pattern = re.compile(re.escape(bytes(colour)))
        counts[name] = sum(1 for match in pattern.finditer(pixels) if match.start() % 3 == 0)
    return counts, len(pixels) // 3


def main():
    dom_path, ppm_path = sys.argv[1:3]
    page = Page()
    with open(dom_path, encoding="utf-8") as file:
        page.feed(file.read())
    faults = []
    if page.body.get("data-drawn") != "yes":
        faults.append("the page's scripts did not all run (no data-drawn on the body)")
    if page.errors_hidden is not True or page.errors_text.strip():
        faults.append(f"errors shown on the page: {page.errors_text.strip()!r}")

    for table, expected in EXPECTED_TABLES.items():
        rows = page.tables.get(table)
        if rows is None:
            faults.append(f"no table {table}")
            continue
        if [name for name, _ in rows] != [name for name, _ in expected] and table != "yield-all":
            faults.append(f"{table}: rows {[n for n, _ in rows]}, not {[n for n, _ in expected]}")
            continue
        for (name, cells), (_, wanted) in zip(rows, expected):
            for figure, value in wanted.items():
                if cells.get(figure) != value:
                    faults.append(f"{table} {name!r} {figure}: {cells.get(figure)!r}, not {value!r}")
    # Every board was begun on the day the test ran (two days if it ran over midnight).
    days = page.tables.get("yield-days", [])
    if not days or sum(int(cells["boards"]) for _, cells in days) != 3:
        faults.append(f"yield-days: {days}")
    elif len(days) == 1 and days[0][1]["final-yield"] != "66.7 %":
        faults.append(f"yield-days: {days}")

    wanted_charts = {"chart-days", "chart-stations", "chart-variants", "chart-pareto"}
    if set(page.canvases) != wanted_charts:
        faults.append(f"charts {sorted(page.canvases)}, not {sorted(wanted_charts)}")
    for name, canvas in page.canvases.items():
        if canvas.get("data-chart") != "drawn" or int(canvas.get("width", "0")) == 0:
            faults.append(f"{name} not drawn: {canvas}")
        if name in EXPECTED_CHARTS:
            values = json.loads(canvas.get("data-values", "null"))
            if values != EXPECTED_CHARTS[name]:
                faults.append(f"{name} drew {values}, not {EXPECTED_CHARTS[name]}")

    counts, total = colour_counts(ppm_path)
    for name, count in counts.items():
        if count < 5000:  # bars, not just a legend's box
            faults.append(f"screenshot: {count} pixels of the {name} of {total}")

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

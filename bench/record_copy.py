#!/usr/bin/env python3
"""Turns a folder of record files (*.csv, as kzd-check writes them) into the input of
PostgreSQL's COPY (text format) for the line database's tables, for bench/database_run:
one line per attempt for `attempts`, one per judged check for `checks`, in the columns
ATTEMPT_COLUMNS and CHECK_COLUMNS name.

The attempt's id is its attempt_id column; a line older than the column gets the file's
name and the line's number, which no other line has. A check is each `<key>_verdict`
column that holds PASS or FAIL, with its reading from the `<key>` column and its window
from `<key>_window_min` and `<key>_window_max` where the layout has them (the record has
the readings, not the windows). A reason is read without the apostrophe kzd-check puts
before text a spreadsheet would take for a formula, as kzd-report reads it.

Usage: bench/record_copy.py FOLDER ATTEMPTS-OUT CHECKS-OUT
Prints the number of attempts and checks written.
"""

import csv
import os
import sys

ATTEMPT_COLUMNS = ("attempt_id, kind, time, serial, station, operator, program_version, port,"
                   " port_by_id, variant, limits_version, limits_sha256, verdict, reason, frames,"
                   " watch_start, watch_end, ended_by, summary, log_name, log_sha256")
CHECK_COLUMNS = "attempt_id, key, reading, window_min, window_max, verdict"
NULL = "\\N"
ESCAPES = str.maketrans({"\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r"})


def text(value):
    return value.translate(ESCAPES)


def number(row, column):
    if column is None or row[column] == "":
        return NULL
    return row[column]


def convert(path, attempts_out, checks_out):
    stem = os.path.splitext(os.path.basename(path))[0]
    attempts = checks = 0
    with open(path, newline="") as records:
        reader = csv.reader(records)
        header = next(reader, None)
        if header is None:
            return 0, 0
        at = {name: i for i, name in enumerate(header)}
        for needed in ("time", "serial", "station", "verdict", "reason", "frames"):
            if needed not in at:
                sys.exit("record_copy: %s has no %s column" % (path, needed))
        keys = [name[:-len("_verdict")] for name in header
                if name.endswith("_verdict") and name != "verdict"]
        judged = [(key, at[key + "_verdict"], at.get(key), at.get(key + "_window_min"),
                   at.get(key + "_window_max")) for key in keys]

        def field(row, name):
            column = at.get(name)
            return row[column] if column is not None and column < len(row) else ""

        for number_in_file, row in enumerate(reader, start=2):
            if len(row) != len(header):
                sys.exit("record_copy: %s line %d: %d cells, the header has %d" %
                         (path, number_in_file, len(row), len(header)))
            attempt_id = field(row, "attempt_id") or "%s-%d" % (stem, number_in_file)
            kind = field(row, "kind") or "check"
            reason = field(row, "reason")
            if len(reason) > 1 and reason[0] == "'" and reason[1] in "=+-@":
                reason = reason[1:]
            verdict = field(row, "verdict")
            watch = [NULL] * 6
            if kind == "watch":
                summary = "%s frames, %s" % (field(row, "frames"), verdict)
                if reason:
                    summary += ": " + reason
                watch = [text(field(row, "started")), text(field(row, "time")),
                         text(field(row, "ended_by")), text(summary), text(field(row, "log")),
                         text(field(row, "log_sha256"))]
            attempts_out.write("\t".join(
                [text(attempt_id), kind] +
                [text(field(row, name)) for name in (
                    "time", "serial", "station", "operator", "version", "port", "port_by_id",
                    "variant", "limits_version", "limits_sha256")] +
                [verdict, text(reason), field(row, "frames")] + watch) + "\n")
            attempts += 1
            for key, verdict_at, reading_at, low_at, high_at in judged:
                check_verdict = row[verdict_at]
                if check_verdict in ("PASS", "FAIL"):
                    checks_out.write("%s\t%s\t%s\t%s\t%s\t%s\n" % (
                        text(attempt_id), key, number(row, reading_at), number(row, low_at),
                        number(row, high_at), check_verdict))
                    checks += 1
    return attempts, checks


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    folder, attempts_path, checks_path = sys.argv[1:]
    attempts = checks = 0
    with open(attempts_path, "w") as attempts_out, open(checks_path, "w") as checks_out:
        for name in sorted(os.listdir(folder)):
            if name.endswith(".csv"):
                a, c = convert(os.path.join(folder, name), attempts_out, checks_out)
                attempts += a
                checks += c
    print(attempts, checks)


if __name__ == "__main__":
    main()

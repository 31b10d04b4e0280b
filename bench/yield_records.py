#!/usr/bin/env python3
"""Writes a line's year of record files, as kzd-check writes them (the layout with the
limits file's columns, tests/results/layouts/record-2.csv), for bench/yield_run: ATTEMPTS attempts over 365 days at STATIONS
stations, one file each (st-01.csv ...), each file in time order. About 5 % of the
attempts are retests of a board tested before (most at the same station, some at
another, minutes to a day later); among first tests some FAIL (with a reason and the
failing checks) and some end with NO-ANSWER, PORT-ERROR or STOPPED. The same arguments
write the same bytes.

Usage: bench/yield_records.py FOLDER [ATTEMPTS] [STATIONS]
"""

import os
import random
import sys

# The header of the layout, as the tests keep a file of it.
LAYOUT_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "results",
                           "layouts", "record-2.csv")
with open(LAYOUT_FILE, newline="") as layout:
    HEADER = layout.readline().rstrip("\r\n")
CHECKS = ["v50", "v12", "v5a", "vmin5a", "mains_ok", "supplies_ok", "fault_b", "fault_mt",
          "otw_b", "otw_mt", "tpa_in_reset", "v5d", "clips_b", "clips_mt"]
REASONS = {
    "v50": "+50V out of its window: 51.942 V",
    "v12": "+12V out of its window: 11.204 V",
    "fault_b": "Fault B set",
    "otw_mt": "over-temperature warning, mid/treble",
    "clips_b": "bass clipped 3 times, at most 0",
}
WITHOUT = {
    "NO-ANSWER": "no status frame from /dev/ttyUSB0 for 3.0 s",
    "PORT-ERROR": "cannot open /dev/ttyUSB0: No such file or directory",
    "STOPPED": "stopped by SIGINT",
}
START = 1735689600  # 2025-01-01T00:00:00Z
SECONDS = 365 * 86400


def iso(seconds, millis):
    days, rest = divmod(seconds, 86400)
    # Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    z = days + 719468
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    day = doy - (153 * mp + 2) // 5 + 1
    month = mp + 3 if mp < 10 else mp - 9
    year = yoe + era * 400 + (1 if month <= 2 else 0)
    return "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ" % (
        year, month, day, rest // 3600, rest % 3600 // 60, rest % 60, millis)


def line(rng, when, serial, station, variant, verdict, failing):
    reason = ""
    if verdict == "FAIL":
        reason = REASONS.get(failing[0], failing[0] + " failed")
    elif verdict in WITHOUT:
        reason = WITHOUT[verdict]
    if reason and reason[0] in "+-=@":
        reason = "'" + reason  # as kzd-check writes a text a spreadsheet would take for a formula
    if any(c in reason for c in ',"\r\n'):
        reason = '"' + reason.replace('"', '""') + '"'
    measured = verdict in ("PASS", "FAIL")
    frames = "10" if measured else "0"
    values = []
    if measured:
        ref = rng.randint(500, 520)
        values += [str(ref), str(ref - 2), str(ref + 2)]
        for nominal in (50.0, 12.0, 5.0, -5.0, 5.0):
            v = nominal + rng.uniform(-0.2, 0.2)
            values += ["%.3f" % v, "%.3f" % (v - 0.01), "%.3f" % (v + 0.01)]
        values += ["0x%02X" % rng.choice((0x03, 0x03, 0x0B)), "0", "0"]
        verdicts = ["FAIL" if key in failing else "PASS" for key in CHECKS]
    else:
        values += [""] * 21
        verdicts = [""] * len(CHECKS)
    sha = "5f1d" * 16 if variant == "amp-4" else "a3c9" * 16
    fields = [iso(when // 1000, when % 1000), serial, station, "op" + station[-2:], "1.4.0",
              "/dev/ttyUSB0", "usb-FTDI_FT232R_USB_UART_A10K" + station[-2:] + "-if00-port0",
              variant, "3", sha, verdict, reason, frames] + values + verdicts + [
              "no", "0.0", "0.0", "no", "no"]
    return ",".join(fields) + "\n"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    attempts = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    stations = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    rng = random.Random(20250101)
    os.makedirs(folder, exist_ok=True)
    names = ["st-%02d" % (i + 1) for i in range(stations)]
    # Every attempt first, in time order (ms since the epoch), then written station by
    # station: each file stays in time order as kzd-check appends it.
    step = SECONDS * 1000 // attempts
    events = []  # (ms, serial, station, variant, verdict, failing)
    recent = []  # boards that may come back: (serial, station, variant)
    boards = 0
    now = START * 1000
    for _ in range(attempts):
        now += rng.randint(step // 2, step * 3 // 2)
        if recent and rng.random() < 0.05:
            serial, station, variant = recent.pop(rng.randrange(len(recent)))
            if rng.random() < 0.2:
                station = rng.choice(names)
            verdict = "PASS" if rng.random() < 0.85 else "FAIL"
        else:
            boards += 1
            serial = "KZD%07d" % boards
            station = rng.choice(names)
            variant = "amp-4" if rng.random() < 0.7 else "amp-8"
            draw = rng.random()
            verdict = ("PASS" if draw < 0.90 else "FAIL" if draw < 0.96 else
                       "NO-ANSWER" if draw < 0.98 else "PORT-ERROR" if draw < 0.99 else "STOPPED")
        failing = []
        if verdict == "FAIL":
            failing = [rng.choice(list(REASONS))]
        if verdict != "PASS":
            recent.append((serial, station, variant))
            if len(recent) > 2000:
                recent.pop(0)
        events.append((now, serial, station, variant, verdict, failing))
    if len(HEADER.split(",")) != 13 + 21 + len(CHECKS) + 5:
        sys.exit("yield_records: the layout's columns are not the ones this writes")
    for name in names:
        with open(os.path.join(folder, name + ".csv"), "w", newline="") as out:
            out.write(HEADER + "\n")
            for when, serial, station, variant, verdict, failing in events:
                if station == name:
                    out.write(line(rng, when, serial, station, variant, verdict, failing))


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# kzd-report's pages in a real browser, headless Chromium, as a reader opens them from a
# mail: the page loads with no message on the browser's console and no error of its own
# scripts, every chart draws (a canvas in each, and a picture of the page that is not
# blank), and the figures it shows are those of the input, checked against what made it.
#
# The burn-in page: a log kzd-check --watch writes against the simulated board with its
# supplies out of window, a fault flag set, a slow start (silent), an unplug and a replug.
# Its figures are checked against kzd-check's own summary of the watch and against the
# log read with Python's csv module; every failing run and every stretch without frames
# is drawn; zoomed to one second, the charts show every frame of it.
#
# The yield page: records kzd-check writes at two stations against simulated boards
# that pass, fail with faults, stay silent, and a port that is not there. Its figures are
# checked against those of that set, worked out by hand, and its attempts against the
# records read with Python's csv module; every chart is drawn from those figures, and
# its bars are in the picture.
#
# A page of another kind is one more case at the end: make it, OpenPage it, run
# page_check.py drawn on it, and a check of its own figures (page_check.py holds the
# checks).
#
# Usage: test_report_browser.sh KZD-REPORT KZD-CHECK KZD-BOARD-SIM
# Needs chromium and netpbm (scripts/setup test installs them). Every process it starts
# is ended on exit. KZD_REPORT_KEEP=1 keeps the work directory (pages, DOMs, pictures,
# the browser's logs); it is always kept when a check fails.
set -uo pipefail

report=${1:?usage: $0 KZD-REPORT KZD-CHECK KZD-BOARD-SIM}
check=${2:?usage: $0 KZD-REPORT KZD-CHECK KZD-BOARD-SIM}
sim=${3:?usage: $0 KZD-REPORT KZD-CHECK KZD-BOARD-SIM}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for tool in chromium pngtopnm ppmhist python3; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is missing (scripts/setup test installs it)" >&2
        exit 1
    }
done

# IsRunning, StopProcess, Fail, WaitUntil, EndWork, CleanUpOnExit
# shellcheck source=../support/script_helpers.sh
source "$here/../support/script_helpers.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/kzd-report-browser.XXXXXX") || exit 1
keep_work=${KZD_REPORT_KEEP:-0}
sim_pid=
boards=()
Cleanup() {
    StopProcess "$sim_pid"
    for pid in "${boards[@]}"; do
        StopProcess "$pid"
    done
    EndWork
}
CleanUpOnExit

# Chromium refuses to run as root inside its sandbox.
sandbox=()
[[ $(id -u) -ne 0 ]] || sandbox=(--no-sandbox)

# OpenPage PAGE NAME [FRAGMENT [ALLOWED]]: opens PAGE in a fresh headless Chromium (no
# network, no profile of anyone's) and gives the page's scripts 5 s of virtual time; leaves
# its DOM after them in $work/NAME.dom, a picture in $work/NAME.png and what the browser
# said in $work/NAME.log. Fails on any message the page left on the console; with ALLOWED
# (an extended regular expression), on any that does not match it, or on none at all.
OpenPage() {
    local page=$1 name=$2 fragment=${3:-} allowed=${4:-} url
    url="file://$page${fragment:+#$fragment}"
    local browser=(timeout 60 chromium "${sandbox[@]}" --headless --disable-gpu --no-first-run
        --disable-background-networking --disable-component-update --disable-sync
        --hide-scrollbars --virtual-time-budget=5000 --enable-logging=stderr --v=0)
    "${browser[@]}" --user-data-dir="$work/profile-$name" --window-size=1200,1800 \
        --screenshot="$work/$name.png" --dump-dom "$url" >"$work/$name.dom" 2>"$work/$name.log" ||
        Fail "$name: chromium could not open $url: $(tail -n 5 "$work/$name.log")"
    if [[ -n $allowed ]]; then
        grep -q 'CONSOLE' "$work/$name.log" ||
            Fail "$name: nothing on the browser's console, where it should say what it blocked"
        if grep 'CONSOLE' "$work/$name.log" | grep -Evq "$allowed"; then
            Fail "$name: the page wrote to the browser's console: $(grep 'CONSOLE' "$work/$name.log" | grep -Ev "$allowed")"
        fi
    elif grep -q 'CONSOLE' "$work/$name.log"; then
        Fail "$name: the page wrote to the browser's console: $(grep 'CONSOLE' "$work/$name.log")"
    fi
    [[ -s $work/$name.png ]] || Fail "$name: no picture"
    # A drawn page has text, tables, lines and shades: many colours, where a blank or
    # broken one has a handful.
    local colours
    colours=$(pngtopnm "$work/$name.png" | ppmhist -noheader | wc -l)
    ((colours >= 100)) || Fail "$name: the picture has $colours colours: blank?"
    echo "ok - $name: opened with nothing on the console; a picture of $colours colours"
}

# PageCheck ARGS...: page_check.py's checks, failing the test on any.
PageCheck() {
    python3 "$here/page_check.py" "$@" || Fail "page_check.py $1 on $2"
}

# --- the burn-in page ----------------------------------------------------------------

# The board is slow to start (1.5 s without an answer: silent), its supplies read out of
# window and Fault B is set throughout; it is unplugged 3 s after its start and replugged
# a second later, slow to start again.
"$sim" --link "$work/board" --supplies-out --flags 0x04 --quiet-start 1.5 \
    --unplug-after 3 --replug-after 1 >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
WaitUntil 10 test -L "$work/board" || Fail "the simulated board did not start: $(cat "$work/sim.log")"
"$check" --port "$work/board" --serial SN1041 --operator "night shift" --watch --reconnect \
    --duration 7 >"$work/burn-in.csv" 2>"$work/summary.txt"
status=$?
StopProcess "$sim_pid"
sim_pid=
((status == 1)) || Fail "kzd-check --watch ended with status $status: $(cat "$work/summary.txt")"
for event in silent unplugged reconnected; do
    grep -q ",$event," "$work/burn-in.csv" || Fail "the log has no $event line: $(cat "$work/burn-in.csv")"
done

"$report" "$work/burn-in.csv" -o "$work/burn-in.html" 2>"$work/report.err" ||
    Fail "kzd-report ended with status $?: $(cat "$work/report.err")"
[[ ! -s $work/report.err ]] || Fail "kzd-report said: $(cat "$work/report.err")"

OpenPage "$work/burn-in.html" burn-in
PageCheck drawn "$work/burn-in.dom"
PageCheck burn-in "$work/burn-in.dom" "$work/burn-in.csv" "$work/summary.txt"

# One second from the first frame after the replug: every frame of it is drawn.
from=$(python3 - "$work/burn-in.csv" <<'EOF'
import csv, datetime, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="")))
ms = lambda row: datetime.datetime.strptime(row["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
    tzinfo=datetime.timezone.utc).timestamp() * 1000
after = [i for i, row in enumerate(rows) if row["event"] == "reconnected"][0]
frame = next(row for row in rows[after:] if row["event"] == "frame")
print(round(ms(frame) - ms(rows[0])))
EOF
) || Fail "no frame after the replug in the log"
OpenPage "$work/burn-in.html" burn-in-zoomed "t=$from,$((from + 1000))"
PageCheck zoom "$work/burn-in-zoomed.dom" "$work/burn-in.csv" "$from" "$((from + 1000))"

# --- the yield page ------------------------------------------------------------------

# A line of two stations, each with its record file, checking boards on simulated ones:
#   st-1: SN1 passes; SN2 fails with a bass fault; SN5 on a port that is not there
#   st-2: SN2 passes (the retest); SN3 fails with every supply out; SN4 gets no answer
# page_check.py holds the figures this set must show.
mkdir -p "$work/records"
for board in "good" "fault --flags 0x04" "out --supplies-out" "silent --silent"; do
    # shellcheck disable=SC2086 # the board's name, then its options
    set -- $board
    "$sim" --link "$work/board-$1" "${@:2}" >/dev/null 2>>"$work/sim.log" &
    boards+=($!)
done
BoardsUp() { [[ -L $work/board-good && -L $work/board-fault && -L $work/board-out && -L $work/board-silent ]]; }
WaitUntil 10 BoardsUp || Fail "the simulated boards did not start: $(cat "$work/sim.log")"
# Record SERIAL STATION BOARD STATUS: one check, recorded at the station, ending in STATUS.
Record() {
    local status=0
    "$check" --frames 2 --timeout 1 --serial "$1" --station "$2" --port "$work/board-$3" \
        --record "$work/records/$2.csv" >/dev/null 2>&1 || status=$?
    ((status == $4)) || Fail "kzd-check of $1 at $2 ended with status $status, not $4"
}
Record SN1 st-1 good 0
Record SN2 st-1 fault 1
Record SN2 st-2 good 0
Record SN3 st-2 out 1
Record SN4 st-2 silent 4
Record SN5 st-1 none 3
for pid in "${boards[@]}"; do
    StopProcess "$pid"
done
boards=()

TZ=UTC0 "$report" "$work/records" -o "$work/yield.html" 2>"$work/yield.err" ||
    Fail "kzd-report on the records ended with status $?: $(cat "$work/yield.err")"
[[ ! -s $work/yield.err ]] || Fail "kzd-report said: $(cat "$work/yield.err")"
OpenPage "$work/yield.html" yield
PageCheck drawn "$work/yield.dom"
pngtopnm "$work/yield.png" >"$work/yield.ppm" || Fail "yield: the picture is no PNG"
PageCheck yield "$work/yield.dom" "$work/records" "$work/yield.ppm"

# --- hostile names -------------------------------------------------------------------

# A name that would run script if it reached the page as markup, in each kind of input:
# a CSV log's verdict column, a JSON Lines log's indicators key, a record's verdict
# column, station and serial. Each page loads with nothing on the console, its title and
# its DOM as they should be (no element the name would make), the name shown as text.
hostile='<img src=x onerror=document.title=/pwned/.source>'
python3 - "$work/burn-in.csv" "$hostile" "$work/hostile-log.csv" <<'EOF'
import csv, sys
source, name, target = sys.argv[1:]
rows = list(csv.DictReader(open(source, newline="")))
fields = list(rows[0].keys()) + [name + "_verdict"]
with open(target, "w", newline="") as out:
    writer = csv.DictWriter(out, fields, lineterminator="\n")
    writer.writeheader()
    for row in rows:
        row[name + "_verdict"] = "FAIL" if row["event"] == "frame" else ""
        writer.writerow(row)
EOF
python3 - "$hostile" "$work/hostile-log.jsonl" <<'EOF'
import json, sys
name, target = sys.argv[1:]
supplies = {"v50": 50.0, "v12": 12.0, "v5a": 5.0, "vmin5a": -5.0, "v5d": 5.0}
lines = [{"time": "2024-05-01T12:00:00.000Z", "event": "start", "serial": "SN1041"}]
for i in range(1, 6):
    lines.append({"time": "2024-05-01T12:00:0%d.000Z" % i, "event": "frame", "flags": 128,
                  "supplies_v": supplies, "indicators": {"v50": "pass", name: "fail"}})
with open(target, "w") as out:
    out.writelines(json.dumps(line) + "\n" for line in lines)
EOF
mkdir -p "$work/hostile-records"
python3 - "$work/records/st-1.csv" "$hostile" "$work/hostile-records/st-x.csv" <<'EOF'
import csv, sys
source, name, target = sys.argv[1:]
rows = list(csv.DictReader(open(source, newline="")))
fields = list(rows[0].keys()) + [name + "_verdict"]
with open(target, "w", newline="") as out:
    writer = csv.DictWriter(out, fields, lineterminator="\n")
    writer.writeheader()
    for row in rows:
        row[name + "_verdict"] = "FAIL" if row["verdict"] == "FAIL" else ""
        row["station"] = name
        row["serial"] = row["serial"] + name
        writer.writerow(row)
EOF
for kind in log.csv log.jsonl records; do
    input=$work/hostile-$kind
    TZ=UTC0 "$report" "$input" -o "$work/hostile-$kind.html" 2>"$work/hostile-$kind.err" ||
        Fail "kzd-report on $input ended with status $?: $(cat "$work/hostile-$kind.err")"
    OpenPage "$work/hostile-$kind.html" "hostile-$kind"
    PageCheck drawn "$work/hostile-$kind.dom"
done
PageCheck hostile "$work/hostile-log.csv.dom" "Burn-in of SN1041" "$hostile" dygraph-axis-label-y
PageCheck hostile "$work/hostile-log.jsonl.dom" "Burn-in of SN1041" "$hostile" dygraph-axis-label-y
PageCheck hostile "$work/hostile-records.dom" "" "$hostile" "failing-checks"

# The second wall: the same markup put into a page as if an escape had been missed. The
# page's policy lets none of it run: its title stays, and the browser says what it
# blocked, nothing else.
python3 - "$work/hostile-log.csv.html" "$hostile" "$work/unescaped.html" <<'EOF'
import sys
page, name, target = sys.argv[1:]
text = open(page, encoding="utf-8").read()
# In an element's text, where markup is markup (in an attribute's value it is not).
escaped = ">" + name.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
if escaped not in text:
    sys.exit("the page has no %r" % escaped)
open(target, "w", encoding="utf-8").write(text.replace(escaped, ">" + name, 1))
EOF
[[ -s $work/unescaped.html ]] || Fail "no page with the markup put in"
OpenPage "$work/unescaped.html" unescaped "" \
    "(Executing inline event handler|Loading the image).* violates the following Content Security Policy directive.*The action has been blocked"
PageCheck blocked "$work/unescaped.dom" "Burn-in of SN1041"

echo "ok - kzd-report's pages in a browser"

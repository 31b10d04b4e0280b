#!/usr/bin/env bash
# Runs kzd-station itself on a private Xvfb display under a real window manager, as at a
# station: two slots against two simulated boards (one good, one with its supplies out),
# each serial typed by xdotool as fast as a barcode scanner types (a few milliseconds a
# key, then Enter), and the verdicts read from the window's own pixels: the PASS slot
# shows the verdict's green, the FAIL slot its red. Then the window manager's close
# button ends the program with status 0, and the station's record holds both lines.
#
# Usage: test_x11_station.sh PATH-TO-kzd-station PATH-TO-kzd-board-sim [PICTURES-DIR]
# With PICTURES-DIR it also saves the window with one, two and four slots there
# (station-1.png, station-2.png, station-4.png; scripts/screenshot-station).
# Needs Xvfb, openbox, wmctrl, xdotool, xwininfo, xwd and netpbm (scripts/setup installs them).
set -uo pipefail

station=${1:?usage: $0 PATH-TO-kzd-station PATH-TO-kzd-board-sim [PICTURES-DIR]}
sim=${2:?usage: $0 PATH-TO-kzd-station PATH-TO-kzd-board-sim [PICTURES-DIR]}
pictures=${3:-}
readonly wait_seconds=60
for tool in Xvfb openbox wmctrl xdotool xwininfo xwd xwdtopnm python3; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is missing (scripts/setup installs it)" >&2
        exit 1
    }
done

# IsRunning, StopProcess, Fail, WaitUntil, StartXvfb, EndWork, CleanUpOnExit
# shellcheck source=../support/script_helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_helpers.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/kzd-x11-station.XXXXXX") || exit 1
keep_work=${KZD_X11_KEEP:-0}
xvfb_pid=
wm_pid=
station_pid=
sim_pids=()
Cleanup() {
    StopProcess "$station_pid"
    for pid in "${sim_pids[@]}"; do
        StopProcess "$pid"
    done
    StopProcess "$wm_pid"
    StopProcess "$xvfb_pid"
    EndWork
}
CleanUpOnExit

StartXvfb "$wait_seconds"
export DISPLAY=":$display_number"
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
# Without any address libdbus would try to launch a bus through the X display; a bus
# that is not there is what a station PC without a desktop session has.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!
export KZD_PANEL_ETC="$work/etc" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
mkdir -p "$work/etc" "$work/config" "$work/records"

# StartBoards NAME[:OPTION]...: one simulated board per slot, linked at $work/NAME, and the
# station file naming them all.
StartBoards() {
    printf 'station = "bench-x"\noperator = "Ann"\nrecord_folder = "%s"\n' "$work/records" \
        >"$work/etc/station.toml"
    local board name option
    for board in "$@"; do
        name=${board%%:*}
        option=
        [[ $board == *:* ]] && option=${board#*:}
        # shellcheck disable=SC2086 # the option is one word or none
        "$sim" --link "$work/$name" $option >"$work/$name.out" 2>"$work/$name.log" &
        sim_pids+=($!)
        printf '[[slot]]\nname = "%s"\nport = "%s"\n' "$name" "$work/$name" >>"$work/etc/station.toml"
    done
    for board in "$@"; do
        WaitUntil "$wait_seconds" test -s "$work/${board%%:*}.out" ||
            Fail "the simulated board ${board%%:*} did not start"
    done
}

StartStation() {
    "$station" >"$work/station.out" 2>"$work/station.err" &
    station_pid=$!
    window=$(timeout "$wait_seconds" xdotool search --sync --onlyvisible --name '^kzd-station$' | head -n 1) ||
        Fail "kzd-station's window did not appear: $(cat "$work/station.err")"
    # Maximised: as wide as the screen.
    WaitUntil "$wait_seconds" Wide || Fail "the window is not maximised: $(xwininfo -id "$window" | grep -E 'Width|Height')"
}
Wide() { [[ $(xwininfo -id "$window" | awk '/Width:/ {print $2}') -ge 1000 ]]; }

# Scan N SERIAL: the Nth slot's field focused by Tab from the first, the serial typed as
# a scanner types it.
Scan() {
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
    local tabs=$(($1 - 1))
    for _ in $(seq "$tabs"); do
        xdotool key --window "$window" Tab
    done
    xdotool type --delay 4 "$2"
    xdotool key Return
    for _ in $(seq "$tabs"); do
        xdotool key --window "$window" shift+Tab
    done
}

Lines() { [[ $(cat "$work/records/bench-x.csv" 2>/dev/null | wc -l) -ge $(($1 + 1)) ]]; }

# Pixels of the colour R G B in the window's picture.
Pixels() {
    xwd -silent -id "$window" | xwdtopnm 2>/dev/null >"$work/window.ppm"
    python3 - "$work/window.ppm" "$@" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    end = at
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[at:end])
    at = end
at += 1
pixels = data[at:]
want = bytes(int(v) for v in sys.argv[2:5])
print(sum(1 for i in range(0, len(pixels), 3) if pixels[i:i + 3] == want))
PY
}

StartBoards good bad:--supplies-out
StartStation
Scan 1 "SN-X11-GOOD"
Scan 2 "SN-X11-BAD"
WaitUntil "$wait_seconds" Lines 2 || Fail "no two record lines: $(cat "$work/records/bench-x.csv" 2>/dev/null)"
grep -q ',SN-X11-GOOD,.*,PASS,' "$work/records/bench-x.csv" || Fail "the good board's line: $(cat "$work/records/bench-x.csv")"
grep -q ',SN-X11-BAD,.*,FAIL,' "$work/records/bench-x.csv" || Fail "the bad board's line: $(cat "$work/records/bench-x.csv")"
# The verdicts as the window draws them: a verdict's field is thousands of pixels.
green=0 red=0
Drawn() {
    green=$(Pixels 27 127 42)
    red=$(Pixels 198 40 40)
    ((green > 5000 && red > 5000))
}
WaitUntil "$wait_seconds" Drawn || Fail "the window shows $green green and $red red pixels"
echo "ok - typed as a scanner types: PASS drawn in green ($green pixels), FAIL in red ($red)"
[[ -n $pictures ]] && xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >"$pictures/station-2.png"

# The window manager's close button: the program ends with status 0.
wmctrl -i -c "$window" || Fail "wmctrl could not send the close request"
Ended() { ! IsRunning "$station_pid"; }
WaitUntil "$wait_seconds" Ended || Fail "kzd-station did not end on close"
wait "$station_pid"
status=$?
station_pid=
((status == 0)) || Fail "kzd-station ended with status $status: $(cat "$work/station.err")"
echo "ok - closed by the window manager, status 0"

if [[ -n $pictures ]]; then
    for pid in "${sim_pids[@]}"; do
        StopProcess "$pid"
    done
    sim_pids=()
    rm -f "$work/records/bench-x.csv"
    StartBoards left
    StartStation
    Scan 1 "A2-0042"
    WaitUntil "$wait_seconds" Lines 1 || Fail "no record line"
    sleep 1
    xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >"$pictures/station-1.png"
    StopProcess "$station_pid"
    station_pid=
    for pid in "${sim_pids[@]}"; do
        StopProcess "$pid"
    done
    sim_pids=()
    rm -f "$work/records/bench-x.csv"
    StartBoards s1 s2:--supplies-out s3:--silent "s4:--period 1500"
    StartStation
    Scan 1 "A2-0101"
    Scan 2 "A2-0102"
    Scan 3 "A2-0103"
    Scan 4 "A2-0104"
    WaitUntil "$wait_seconds" Lines 3 || Fail "no three record lines"
    sleep 1
    xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >"$pictures/station-4.png"
    echo "ok - pictures saved in $pictures"
fi

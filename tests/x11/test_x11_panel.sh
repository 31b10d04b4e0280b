#!/usr/bin/env bash
# Runs kzd-panel itself on a private Xvfb display with a real window manager, as an
# operator would: the window appears with its caption, size and place, the level
# spinners take mouse clicks, the window manager's close button ends the program, and
# the settings file beside the executable holds what the operator left.
#
# Scenarios:
#   1. A normal run: settings loaded, the icon in all six sizes once the window is
#      drawn, two clicks up on bass, one down on mid, closed: exit status 0 and the
#      file holds the new levels, byte for byte.
#   2. Settings.txt is a symbolic link into a directory that does not exist: the save
#      at the end fails, exit status 1, "File not found" on standard error.
#   3. The executable's directory is a read-only bind mount (in a private mount
#      namespace; skipped where mounting is not permitted): the settings go to the
#      user's config folder, which standard error names; exit status 0, the file beside
#      the executable untouched.
#   4. The display dies while the panel runs: the levels the operator set are saved
#      all the same, and the exit status is not 0.
#
# Usage: test_x11_panel.sh PATH-TO-kzd-panel
# Needs Xvfb, openbox, wmctrl, xdotool, xwininfo and xprop (scripts/setup installs them).
# Every process it starts is ended on exit. Set KZD_X11_KEEP=1 to keep the work
# directory (logs, screenshots); it is always kept when a check fails.
set -uo pipefail

readonly caption="Quillbench KZD 2019-01-22"
readonly client_width=346
readonly client_height=279
# Within the client area: UDbas at (53, 2) and UDmid at (93, 2), each 33 x 56; the
# upper half is the up arrow, the lower half the down arrow.
readonly bass_up_x=$((53 + 16)) bass_up_y=$((2 + 14))
readonly mid_down_x=$((93 + 16)) mid_down_y=$((2 + 42))
# Generous: the sanitizer build starts slowly, and the machine is shared.
readonly wait_seconds=30

panel_source=${1:?usage: $0 PATH-TO-kzd-panel}
[[ -x $panel_source ]] || {
    echo "FAIL: $panel_source is not an executable" >&2
    exit 1
}
for tool in Xvfb openbox wmctrl xdotool xwininfo xprop; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is missing (scripts/setup installs it)" >&2
        exit 1
    }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kzd-x11.XXXXXX") || exit 1
keep_work=${KZD_X11_KEEP:-0}
xvfb_pid=
wm_pid=
panel_pid=

StopProcess() {
    local pid=$1
    [[ -n $pid ]] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        IsRunning "$pid" || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

Cleanup() {
    StopProcess "$panel_pid"
    StopProcess "$wm_pid"
    StopProcess "$xvfb_pid"
    if [[ $keep_work == 1 ]]; then
        echo "work directory kept: $work" >&2
    else
        rm -rf "$work"
    fi
}
trap Cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

Fail() {
    echo "FAIL: $*" >&2
    keep_work=1
    exit 1
}

# True while the process runs; a child that has ended but is not yet waited for is a
# zombie, which kill -0 would still find.
IsRunning() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    [[ ${stat##*) } != Z* ]]
}

# WaitUntil SECONDS COMMAND...: polls COMMAND until it succeeds, at most SECONDS.
WaitUntil() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# --- display and window manager ------------------------------------------------------

# -displayfd lets the server take the first free display number itself, so parallel
# runs never collide.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
    3>"$work/display-number" >"$work/xvfb.log" 2>&1 </dev/null &
xvfb_pid=$!
# The number is written once the server accepts connections.
DisplayAnnounced() { ! IsRunning "$xvfb_pid" || grep -qx '[0-9]\+' "$work/display-number" 2>/dev/null; }
if ! WaitUntil "$wait_seconds" DisplayAnnounced || ! IsRunning "$xvfb_pid"; then
    Fail "Xvfb did not start: $(cat "$work/xvfb.log")"
fi
display_number=$(cat "$work/display-number")
export DISPLAY=":$display_number"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$work/runtime"
export XDG_CONFIG_HOME="$work/config" # the window manager's defaults, not a user's
# A desktop session names its message bus; this one names a bus that is not there.
# Without any address libdbus would try to launch a bus through the X display (a
# process this script would not own) and, where that fails, leak a buffer that
# LeakSanitizer reports at the panel's exit.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"

# Openbox's own defaults, except that it puts a window it places itself at the top left
# rather than in the centre: a centred window is then the program's own doing.
mkdir "$XDG_CONFIG_HOME/openbox"
sed 's|<center>yes</center>|<center>no</center>|' /etc/xdg/openbox/rc.xml \
    >"$XDG_CONFIG_HOME/openbox/rc.xml" 2>/dev/null
grep -q '<center>no</center>' "$XDG_CONFIG_HOME/openbox/rc.xml" ||
    Fail "cannot make an openbox configuration from /etc/xdg/openbox/rc.xml"

openbox --sm-disable >"$work/openbox.log" 2>&1 </dev/null &
wm_pid=$!
WindowManagerReady() { IsRunning "$wm_pid" && wmctrl -m >/dev/null 2>&1; }
WaitUntil "$wait_seconds" WindowManagerReady || Fail "openbox did not start: $(cat "$work/openbox.log")"

read -r screen_width screen_height < <(
    xwininfo -root | awk '/^  Width:/ {w = $2} /^  Height:/ {h = $2} END {print w, h}')
[[ $screen_width == [0-9]* && $screen_height == [0-9]* ]] || Fail "cannot read the screen's size"

# --- helpers for one run of the panel --------------------------------------------------

# MakeAppDir NAME: sets app to a fresh directory holding a copy of the panel.
app=
MakeAppDir() {
    app="$work/$1"
    if ! mkdir "$app" || ! cp "$panel_source" "$app/kzd-panel"; then
        Fail "cannot copy the panel to $app"
    fi
}

# StartPanel LOG-STEM COMMAND...: starts the panel with no input, from a working
# directory apart from its own, so a settings file in the wrong place would show.
StartPanel() {
    local stem=$1
    shift
    mkdir -p "$work/cwd"
    (cd "$work/cwd" && exec "$@" </dev/null >"$stem.out" 2>"$stem.err") &
    panel_pid=$!
}

PanelDetails() {
    echo "--- standard output:"
    cat "$1.out" 2>/dev/null
    echo "--- standard error:"
    cat "$1.err" 2>/dev/null
}

window=
FindWindow() {
    IsRunning "$panel_pid" || return 0 # stop waiting; the caller reports the early exit
    local ids
    ids=$(xdotool search --onlyvisible --name "^${caption}\$" 2>/dev/null) || return 1
    window=$(head -n1 <<<"$ids")
    [[ -n $window ]]
}

# WaitForWindow LOG-STEM: the panel's window is shown, with exactly the caption.
WaitForWindow() {
    window=
    WaitUntil "$wait_seconds" FindWindow ||
        Fail "no visible window titled \"$caption\" within ${wait_seconds} s $(PanelDetails "$1")"
    IsRunning "$panel_pid" || Fail "the panel ended before its window was shown $(PanelDetails "$1")"
    local name
    name=$(xdotool getwindowname "$window") || Fail "cannot read the window's name"
    [[ $name == "$caption" ]] || Fail "window title is \"$name\", expected \"$caption\""
}

# WaitForExit LOG-STEM WHAT: waits for the program to end after WHAT; sets exit_status.
exit_status=
WaitForExit() {
    PanelEnded() { ! IsRunning "$panel_pid"; }
    WaitUntil "$wait_seconds" PanelEnded ||
        Fail "the panel did not end within ${wait_seconds} s of $2 $(PanelDetails "$1")"
    wait "$panel_pid"
    exit_status=$?
    panel_pid=
}

# CloseAndWait LOG-STEM: asks the window manager to close the window, as its close
# button does, and waits for the program to end; sets exit_status.
CloseAndWait() {
    wmctrl -i -c "$window" || Fail "wmctrl could not send the close request"
    WaitForExit "$1" "the close request"
}

# ReadGeometry: the window's client area on the screen (client_x, client_y, width,
# height).
width='' height=''
ReadGeometry() {
    local geometry
    geometry=$(xwininfo -id "$window") || Fail "xwininfo failed on window $window"
    client_x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$geometry")
    client_y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$geometry")
    width=$(awk '/^  Width:/ {print $2}' <<<"$geometry")
    height=$(awk '/^  Height:/ {print $2}' <<<"$geometry")
}

# ClickAt X Y [COUNT]: left clicks at a point of the window's client area.
client_x='' client_y=''
ClickAt() {
    xdotool mousemove --sync $((client_x + $1)) $((client_y + $2)) \
        click --repeat "${3:-1}" --delay 150 1 || Fail "xdotool could not click at $1, $2"
}

# --- scenario 1: a normal session ----------------------------------------------------

MakeAppDir normal
printf '/dev/null-not-a-tty\n200\n180\n' >"$app/Settings.txt"
StartPanel "$work/normal" "$app/kzd-panel"
WaitForWindow "$work/normal"

ReadGeometry
[[ $width == "$client_width" && $height == "$client_height" ]] ||
    Fail "client area is ${width} x ${height}, expected ${client_width} x ${client_height}"

# Centred on the screen: the client area may sit off the centre by the window manager's
# frame (title bar, borders), not more.
read -r frame_left frame_right frame_top frame_bottom < <(
    xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',')
frame_slack=0
for extent in "${frame_left:-0}" "${frame_right:-0}" "${frame_top:-0}" "${frame_bottom:-0}"; do
    ((extent > frame_slack)) && frame_slack=$extent
done
offset_x=$((2 * client_x + client_width - screen_width))
offset_y=$((2 * client_y + client_height - screen_height))
# Offsets are twice the distance between the centres, to stay in whole pixels.
((${offset_x#-} <= 2 * (frame_slack + 2) && ${offset_y#-} <= 2 * (frame_slack + 2))) ||
    Fail "window at ${client_x},${client_y} (${width} x ${height}) is not centred on the" \
        "${screen_width} x ${screen_height} screen (frame extents ${frame_left:-?} ${frame_right:-?} ${frame_top:-?} ${frame_bottom:-?})"

# The window starts with the small icon sizes and gets all six once it is drawn.
IconSizes() {
    xprop -len 1000000 -id "$window" _NET_WM_ICON 2>/dev/null |
        grep -o 'Icon ([0-9]* x [0-9]*)' | tr -d 'Icon() ' | tr '\n' ' '
}
AllIconSizes() { [[ $(IconSizes) == "16x16 32x32 48x48 64x64 128x128 256x256 " ]]; }
WaitUntil "$wait_seconds" AllIconSizes || Fail "the window's icon holds the sizes $(IconSizes)"

ClickAt "$bass_up_x" "$bass_up_y" 2
ClickAt "$mid_down_x" "$mid_down_y" 1
# A picture for whoever reads a failure; kept only with the work directory.
command -v xwd >/dev/null && xwd -root -silent >"$work/normal-after-clicks.xwd" 2>/dev/null

CloseAndWait "$work/normal"
((exit_status == 0)) || Fail "exit status $exit_status after a normal close, expected 0 $(PanelDetails "$work/normal")"
printf '/dev/null-not-a-tty\n202\n179\n' >"$work/expected-settings"
cmp -s "$work/expected-settings" "$app/Settings.txt" ||
    Fail "Settings.txt holds $(od -c "$app/Settings.txt" | head -n5), expected $(od -c "$work/expected-settings")"
# The atomic save leaves nothing else behind.
left=$(find "$app" -mindepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
[[ $left == "Settings.txt kzd-panel " ]] || Fail "the program's directory holds: $left"
[[ ! -e $work/cwd/Settings.txt ]] || Fail "a settings file was written in the working directory"
echo "ok - normal session: ${width} x ${height} at ${client_x},${client_y} on ${screen_width} x" \
    "${screen_height} (frame ${frame_left:-0} ${frame_right:-0} ${frame_top:-0} ${frame_bottom:-0});" \
    "icon in six sizes; clicks saved; exit 0"

# --- scenario 2: the save fails, its directory is missing ----------------------------

MakeAppDir missing-directory
ln -s missing/Settings.txt "$app/Settings.txt"
StartPanel "$work/missing-directory" "$app/kzd-panel"
WaitForWindow "$work/missing-directory"
CloseAndWait "$work/missing-directory"
((exit_status == 1)) ||
    Fail "exit status $exit_status after a failed save, expected 1 $(PanelDetails "$work/missing-directory")"
grep -q "File not found" "$work/missing-directory.err" ||
    Fail "standard error does not name the failure $(PanelDetails "$work/missing-directory")"
[[ ! -e $app/missing ]] || Fail "the save created the missing directory"
echo "ok - save into a missing directory: exit 1, \"File not found\" reported"

# --- scenario 3: the executable's directory is read-only ------------------------------

# Root writes anywhere, so a read-only file system stands in for a read-only
# directory: a bind mount, made read-only inside a mount namespace of the panel's own.
# shellcheck disable=SC2016 # the inner shell expands its own "$1"
if unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1"' sh "$work" 2>/dev/null; then
    MakeAppDir read-only
    printf '/dev/ttyUSB0\n192\n200\n' >"$app/Settings.txt"
    cp "$app/Settings.txt" "$work/read-only-before"
    kept="$XDG_CONFIG_HOME/kzd-panel/Settings.txt"
    # shellcheck disable=SC2016
    StartPanel "$work/read-only" unshare -m sh -c \
        'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$1/kzd-panel"' sh "$app"
    WaitForWindow "$work/read-only"
    CloseAndWait "$work/read-only"
    ((exit_status == 0)) ||
        Fail "exit status $exit_status with a read-only program directory, expected 0 $(PanelDetails "$work/read-only")"
    grep -qF "kept in $kept" "$work/read-only.err" ||
        Fail "standard error does not say where the settings are kept $(PanelDetails "$work/read-only")"
    printf 'Serial Port Name\n192\n192\n' >"$work/expected-settings"
    cmp -s "$work/expected-settings" "$kept" || Fail "$kept holds $(od -c "$kept" 2>&1 | head -n5)"
    cmp -s "$work/read-only-before" "$app/Settings.txt" || Fail "Settings.txt beside the program changed"
    echo "ok - read-only program directory: settings kept in the config folder, exit 0"
else
    echo "ok - # SKIP read-only program directory: mounting is not permitted here"
fi

# --- scenario 4: the display dies while the panel runs ---------------------------------

# Last, since it takes the display down for good. The toolkit ends the program from
# inside its event loop when the connection breaks; what the operator changed is saved
# anyway, and the exit status says the ending was not a normal one.
MakeAppDir display-dies
printf '/dev/ttyUSB0\n200\n180\n' >"$app/Settings.txt"
StartPanel "$work/display-dies" "$app/kzd-panel"
WaitForWindow "$work/display-dies"
ReadGeometry
ClickAt "$bass_up_x" "$bass_up_y" 2
sleep 0.5
kill -KILL "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null
xvfb_pid=
WaitForExit "$work/display-dies" "losing its display"
((exit_status != 0)) || Fail "exit status 0 after the display died $(PanelDetails "$work/display-dies")"
printf '/dev/ttyUSB0\n202\n180\n' >"$work/expected-settings"
cmp -s "$work/expected-settings" "$app/Settings.txt" ||
    Fail "Settings.txt holds $(od -c "$app/Settings.txt" | head -n5) after the display died, expected $(od -c "$work/expected-settings") $(PanelDetails "$work/display-dies")"
echo "ok - display died: exit status $exit_status, the session's levels saved"

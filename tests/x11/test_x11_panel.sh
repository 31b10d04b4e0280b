#!/usr/bin/env bash
# Runs kzd-panel itself on a private Xvfb display with a real window manager, as an
# operator would: the window appears with its caption, size and place, the level
# spinners take mouse clicks, the window manager's close button ends the program, and
# the settings file beside the executable holds what the operator left.
#
# Scenarios:
#   0. No window manager: the client area is centred on the screen; a quit signal ends
#      the program with status 0.
#   1. A normal run, under the window manager: the window centred as it frames it and
#      left where the operator then moves it; settings loaded, the icon in all six
#      sizes once the window is drawn, two clicks up on bass, one down on mid, closed:
#      exit status 0 and the file holds the new levels, byte for byte.
#   2. Settings.txt is a symbolic link into a directory that does not exist: the save
#      at the end fails, exit status 1, "File not found" on standard error.
#   3. The executable's directory is a read-only bind mount (in a private mount
#      namespace; skipped where mounting is not permitted): the settings go to the
#      user's config folder, which standard error names; exit status 0, the file beside
#      the executable untouched.
#   5. The look is the one the window was laid out for: under another installed Qt style
#      (QT_STYLE_OVERRIDE) the window draws exactly as without it, and "Talk" and both
#      "Clr" captions are drawn whole, also at QT_SCALE_FACTOR=2.
#   4. The display dies while the panel runs: the levels the operator set are saved
#      all the same, and the exit status is not 0.
#
# Usage: test_x11_panel.sh PATH-TO-kzd-panel
# Needs Xvfb, openbox, wmctrl, xdotool, xwininfo, xprop, xwd, netpbm and the Adwaita Qt
# style (scripts/setup installs them).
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
for tool in Xvfb openbox wmctrl xdotool xwininfo xprop xwd xwdtopnm pamcut pnmtoplainpnm; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is missing (scripts/setup installs it)" >&2
        exit 1
    }
done

# IsRunning, StopProcess, Fail, WaitUntil, StartXvfb, EndWork, CleanUpOnExit
# shellcheck source=../support/script_helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_helpers.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/kzd-x11.XXXXXX") || exit 1
keep_work=${KZD_X11_KEEP:-0}
xvfb_pid=
wm_pid=
panel_pid=

Cleanup() {
    StopProcess "$panel_pid"
    StopProcess "$wm_pid"
    StopProcess "$xvfb_pid"
    EndWork
}
CleanUpOnExit

# --- display and window manager ------------------------------------------------------

StartXvfb "$wait_seconds"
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

# Offsets from the screen's centre, doubled to stay in whole pixels: CentreOffsets X Y
# WIDTH HEIGHT sets offset_x and offset_y.
CentreOffsets() {
    offset_x=$((2 * $1 + $3 - screen_width))
    offset_y=$((2 * $2 + $4 - screen_height))
}

# --- scenario 0: no window manager -----------------------------------------------------

MakeAppDir no-window-manager
printf '/dev/ttyUSB0\n192\n192\n' >"$app/Settings.txt"
StartPanel "$work/no-window-manager" "$app/kzd-panel"
WaitForWindow "$work/no-window-manager"
ReadGeometry
CentreOffsets "$client_x" "$client_y" "$width" "$height"
# One pixel either way for an odd difference of sizes.
((${offset_x#-} <= 2 && ${offset_y#-} <= 2)) ||
    Fail "without a window manager the client area is at ${client_x},${client_y}" \
        "(${width} x ${height}), not centred on the ${screen_width} x ${screen_height} screen"
kill -TERM "$panel_pid"
WaitForExit "$work/no-window-manager" "SIGTERM"
((exit_status == 0)) || Fail "exit status $exit_status after SIGTERM, expected 0 $(PanelDetails "$work/no-window-manager")"
echo "ok - no window manager: client area centred at ${client_x},${client_y}; exit 0"

# --- the window manager -----------------------------------------------------------------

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

# --- scenario 1: a normal session ----------------------------------------------------

MakeAppDir normal
printf '/dev/null-not-a-tty\n200\n180\n' >"$app/Settings.txt"
StartPanel "$work/normal" "$app/kzd-panel"
WaitForWindow "$work/normal"

ReadGeometry
[[ $width == "$client_width" && $height == "$client_height" ]] ||
    Fail "client area is ${width} x ${height}, expected ${client_width} x ${client_height}"

# Centred on the screen as the window manager frames it: the frame, title bar included.
read -r frame_left frame_right frame_top frame_bottom < <(
    xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',')
[[ $frame_top == [0-9]* && $frame_left == [0-9]* && $frame_right == [0-9]* && $frame_bottom == [0-9]* ]] ||
    Fail "the window manager gave no frame extents"
((frame_top > 0)) || Fail "the window manager drew no title bar (frame extents $frame_left $frame_right $frame_top $frame_bottom)"
CentreOffsets $((client_x - frame_left)) $((client_y - frame_top)) \
    $((width + frame_left + frame_right)) $((height + frame_top + frame_bottom))
((${offset_x#-} <= 2 && ${offset_y#-} <= 2)) ||
    Fail "window framed at $((client_x - frame_left)),$((client_y - frame_top))" \
        "($((width + frame_left + frame_right)) x $((height + frame_top + frame_bottom))) is not" \
        "centred on the ${screen_width} x ${screen_height} screen (frame extents $frame_left $frame_right $frame_top $frame_bottom)"

# The operator moves the window once it is framed (the window manager moves it, as a
# drag does): it stays where it was put, and is not centred again.
FramePosition() {
    ReadGeometry
    frame_x=$((client_x - frame_left)) frame_y=$((client_y - frame_top))
}
centred_x=$((client_x - frame_left)) centred_y=$((client_y - frame_top))
moved_x=40 moved_y=30
wmctrl -i -r "$window" -e "0,$moved_x,$moved_y,-1,-1" || Fail "wmctrl could not move the window"
Moved() {
    FramePosition
    ((frame_x != centred_x || frame_y != centred_y))
}
WaitUntil "$wait_seconds" Moved || Fail "the window manager did not move the window from ${centred_x},${centred_y}"
first_x=$frame_x first_y=$frame_y
sleep 1
FramePosition
((frame_x == first_x && frame_y == first_y)) ||
    Fail "the window moved to ${first_x},${first_y} went on to ${frame_x},${frame_y}" \
        "(centred: ${centred_x},${centred_y})"
((${first_x#-} < centred_x / 2 && ${first_y#-} < centred_y / 2)) ||
    Fail "the window asked to move to ${moved_x},${moved_y} is at ${first_x},${first_y}" \
        "(centred: ${centred_x},${centred_y})"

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
echo "ok - normal session: ${width} x ${height} centred at ${centred_x},${centred_y} on ${screen_width} x" \
    "${screen_height} (frame ${frame_left:-0} ${frame_right:-0} ${frame_top:-0} ${frame_bottom:-0});" \
    "moved to ${first_x},${first_y} and left there; icon in six sizes; clicks saved; exit 0"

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

# --- scenario 5: the look the window was laid out for ----------------------------------

# GrabWindow FILE: the window's client area as a PPM picture, once two grabs in a row
# agree (the window has finished drawing).
GrabWindow() {
    local previous="$1.previous"
    xdotool mousemove 0 0 # no control shows the pointer hovering
    for _ in $(seq 50); do
        xwd -silent -id "$window" 2>/dev/null | xwdtopnm >"$1" 2>/dev/null
        [[ -s $1 ]] && cmp -s "$1" "$previous" && return 0
        mv "$1" "$previous"
        sleep 0.2
    done
    Fail "the window's picture did not settle"
}

# InkProfile FILE KIND X Y W H SCALE: one character per column of the control's box at
# X,Y (W x H, in the window's own pixels): "#" where the column holds ink in the box's
# middle half of rows, else ".". Ink is near white for KIND light, near black for dark.
InkProfile() {
    local file=$1 kind=$2 scale=$7
    pamcut $(($3 * scale)) $(($4 * scale)) $(($5 * scale)) $(($6 * scale)) "$file" |
        pnmtoplainpnm | awk -v kind="$kind" '
            !/^#/ { for (i = 1; i <= NF; i++) v[n++] = $i }
            END {
                w = v[1]; h = v[2]
                for (y = int(h / 4); y < int(3 * h / 4); y++) {
                    for (x = 0; x < w; x++) {
                        p = 4 + 3 * (y * w + x); r = v[p]; g = v[p + 1]; b = v[p + 2]
                        if (kind == "light" ? r > 200 && g > 200 && b > 200 : r < 110 && g < 110 && b < 110)
                            ink[x] = 1
                    }
                }
                for (x = 0; x < w; x++) printf "%s", (x in ink) ? "#" : "."
                print ""
            }'
}

# CaptionsWhole FILE SCALE LOG-STEM: "Talk" is white ink after its tick box with free
# columns left at the box's right edge; each "Clr" is dark ink clear of its button's frame
# on both sides. A caption cut by its box touches the edge, or is not there at all.
CaptionsWhole() {
    local profile
    profile=$(InkProfile "$1" light 299 208 43 18 "$2")
    [[ $profile =~ ^\.*#+\.+#.*#\.\.+$ ]] ||
        Fail "\"Talk\" is not drawn whole at scale $2 (ink columns: $profile) $(PanelDetails "$3")"
    local button
    for button in "53 154 21 22" "107 154 20 22"; do
        # shellcheck disable=SC2086 # the box's four numbers
        profile=$(InkProfile "$1" dark $button "$2")
        [[ $profile =~ ^#+\.+#.*#\.+#+$ ]] ||
            Fail "\"Clr\" at ${button%% *} is not drawn whole at scale $2 (ink columns: $profile) $(PanelDetails "$3")"
    done
}

# LookRun NAME SCALE ENV...: the panel started with ENV, its picture in $work/NAME.ppm,
# its captions checked, closed with exit status 0.
LookRun() {
    local name=$1 scale=$2
    shift 2
    MakeAppDir "$name"
    printf '/dev/ttyUSB0\n192\n192\n' >"$app/Settings.txt"
    StartPanel "$work/$name" env "$@" "$app/kzd-panel"
    WaitForWindow "$work/$name"
    ReadGeometry
    [[ $width == $((client_width * scale)) && $height == $((client_height * scale)) ]] ||
        Fail "$name: client area is ${width} x ${height} at scale $scale"
    GrabWindow "$work/$name.ppm"
    CaptionsWhole "$work/$name.ppm" "$scale" "$work/$name"
    CloseAndWait "$work/$name"
    ((exit_status == 0)) || Fail "$name: exit status $exit_status $(PanelDetails "$work/$name")"
}

# Any installed style other than the one the window was laid out for will do; the dark
# one changes the palette too.
other_style=Adwaita-Dark
LookRun look-as-laid-out 1 QT_STYLE_OVERRIDE=
LookRun look-other-style 1 QT_STYLE_OVERRIDE="$other_style"
cmp -s "$work/look-as-laid-out.ppm" "$work/look-other-style.ppm" ||
    Fail "with QT_STYLE_OVERRIDE=$other_style the window draws otherwise than as laid out" \
        "(pictures kept in $work)"
LookRun look-other-style-scaled 2 QT_STYLE_OVERRIDE="$other_style" QT_SCALE_FACTOR=2
echo "ok - QT_STYLE_OVERRIDE=$other_style draws the window as laid out; \"Talk\" and \"Clr\"" \
    "whole at scale 1 and 2"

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

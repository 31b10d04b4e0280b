# shellcheck shell=bash disable=SC2154 # work and keep_work are the sourcing script's
# Helpers for the test scripts that start programs and a private X display; sourced,
# not run. The sourcing script sets `work` (its work directory, where Xvfb's log and
# display number go) and keeps `keep_work` (1: keep it for whoever reads a failure).

# True while the process runs; a child that has ended but is not yet waited for is a
# zombie, which kill -0 would still find.
IsRunning() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    [[ ${stat##*) } != Z* ]]
}

# StopProcess PID: SIGTERM, five seconds' grace, then SIGKILL; reaps it. Nothing for an
# empty PID or a process that has gone.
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

Fail() {
    echo "FAIL: $*" >&2
    keep_work=1
    exit 1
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

# StartXvfb SECONDS: starts a private 1024x768 Xvfb and waits at most SECONDS for it to
# accept connections; sets xvfb_pid and display_number. -displayfd lets the server take
# the first free display number itself, so parallel runs never collide. -noreset keeps
# the server as it is when its last client leaves: a reset closes every connection,
# also one that a program starting just then (the next panel, the window manager) has
# opened, and that program fails to open the display.
StartXvfb() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
        3>"$work/display-number" >"$work/xvfb.log" 2>&1 </dev/null &
    xvfb_pid=$!
    # The number is written once the server accepts connections.
    DisplayAnnounced() { ! IsRunning "$xvfb_pid" || grep -qx '[0-9]\+' "$work/display-number" 2>/dev/null; }
    if ! WaitUntil "$1" DisplayAnnounced || ! IsRunning "$xvfb_pid"; then
        Fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    fi
    # shellcheck disable=SC2034 # for the sourcing script
    display_number=$(cat "$work/display-number")
}

# EndWork: removes the work directory, or says where it is kept.
EndWork() {
    if [[ $keep_work == 1 ]]; then
        echo "work directory kept: $work" >&2
    else
        rm -rf "$work"
    fi
}

# CleanUpOnExit: runs the script's Cleanup function however the script ends, a signal
# included.
CleanUpOnExit() {
    trap Cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
}

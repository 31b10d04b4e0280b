#!/usr/bin/env bash
# kzd-station's command line, answered without a display: --help and --version, an
# argument it does not take, and an output that takes nothing.
set -u
station=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb # no display: only what needs none may work

out=$("$station" --version 2>&1); rc=$?
[[ $rc -eq 0 && $out =~ ^kzd-station\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version: $rc '$out'"

out=$("$station" --help 2>&1); rc=$?
[[ $rc -eq 0 && $out == Usage:\ kzd-station* ]] || fail "--help: $rc"

err=$("$station" --slots 2 2>&1 >/dev/null); rc=$?
[[ $rc -eq 2 && $err == *'unknown argument "--slots"'* ]] || fail "an unknown argument: $rc '$err'"

# A full disk on standard output is said, not only counted in the status.
for option in --help --version; do
    err=$("$station" "$option" 2>&1 >/dev/full); rc=$?
    [[ $rc -eq 5 && $err == 'kzd-station: could not write the output: No space left on device' ]] ||
        fail "$option to a full disk: $rc '$err'"
done

[[ $failures -eq 0 ]] && echo "all passed"
exit $((failures > 0))

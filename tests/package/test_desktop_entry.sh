#!/usr/bin/env bash
# Installs the build tree under several prefixes and checks the installed desktop entry:
# desktop-file-validate accepts it, and its Exec names the installed panel by its absolute
# path, so a menu launch works where the prefix's bin folder is not on PATH. Where the
# program is really there, the entry is launched with gio (as a menu would, with PATH
# holding no bin folder of ours) and a stand-in for the panel records the path it was
# started as.
#
# Usage: test_desktop_entry.sh BUILD-DIR
# Needs desktop-file-validate and gio (scripts/setup test installs them).
set -uo pipefail

build=${1:?usage: $0 BUILD-DIR}
for tool in desktop-file-validate gio; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is missing (scripts/setup test installs it)" >&2
        exit 1
    }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kzd-desktop.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
case_failed=0
Fail() {
    echo "FAIL: $*" >&2
    failed=1 case_failed=1
}

# name | DESTDIR (empty: none) | prefix | Exec line expected in the entry
# The prefix with blanks, a dollar and parentheses must come out quoted and escaped as
# the desktop entry format has it, or a launcher splits or expands it.
cases=(
    "plain prefix||$work/plain|Exec=$work/plain/bin/kzd-panel"
    "prefix with a trailing slash||$work/slash/|Exec=$work/slash/bin/kzd-panel"
    "staged install (DESTDIR)|$work/stage|/opt/kzd-bench|Exec=/opt/kzd-bench/bin/kzd-panel"
    "prefix with blanks and shell characters||$work/bench PC \$HOME (2)|Exec=\"$work/bench PC \\\\\$HOME (2)/bin/kzd-panel\""
)

for row in "${cases[@]}"; do
    IFS='|' read -r name destdir prefix expected <<<"$row"
    case_failed=0
    if ! DESTDIR=$destdir cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
        Fail "$name: cmake --install failed: $(cat "$work/install.log")"
        continue
    fi
    installed="${prefix%/}"
    entry="$destdir$installed/share/applications/kzd-panel.desktop"
    if [[ ! -f $entry ]]; then
        Fail "$name: no desktop entry at $entry"
        continue
    fi
    desktop-file-validate "$entry" >"$work/validate.log" 2>&1 ||
        Fail "$name: desktop-file-validate rejects $entry: $(cat "$work/validate.log")"
    exec_line=$(grep '^Exec=' "$entry")
    [[ $exec_line == "$expected" ]] || Fail "$name: the entry says '$exec_line', expected '$expected'"

    program="$destdir$installed/bin/kzd-panel"
    [[ -x $program ]] || Fail "$name: no program at $program"
    if [[ -z $destdir ]]; then
        # The stand-in takes the installed panel's place; it writes the path it was
        # started as and its arguments.
        marker="$work/launched"
        rm -f "$marker"
        # shellcheck disable=SC2016 # $0 and $* are the stand-in's own
        printf '#!/bin/sh\nprintf "%%s|%%s" "$0" "$*" >"%s"\n' "$marker" >"$program"
        env -i PATH=/usr/bin:/bin HOME="$work" gio launch "$entry" >"$work/launch.log" 2>&1 ||
            Fail "$name: gio launch failed: $(cat "$work/launch.log")"
        for _ in $(seq 100); do
            [[ -s $marker ]] && break
            sleep 0.1
        done
        launched=$(cat "$marker" 2>/dev/null)
        [[ $launched == "$installed/bin/kzd-panel|" ]] ||
            Fail "$name: launching the entry started '${launched:-nothing}', expected '$installed/bin/kzd-panel' without arguments"
    fi
    ((case_failed)) || echo "ok - $name: $exec_line"
done
exit "$failed"

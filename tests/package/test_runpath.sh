#!/usr/bin/env bash
# No program loads a library from the folder it is started in: the dynamic section of every
# program the build makes, and of every program an install puts in bin/, holds no RPATH or
# RUNPATH entry that is empty or relative (the loader reads an empty entry as the working
# folder, so a libpq.so.5 planted there would run inside the program).
#
# Usage: test_runpath.sh BUILD-DIR PROGRAM...
set -uo pipefail

build=${1:?usage: $0 BUILD-DIR PROGRAM...}
shift
command -v readelf >/dev/null || {
    echo "FAIL: readelf is missing (binutils)" >&2
    exit 1
}
work=$(mktemp -d "${TMPDIR:-/tmp}/kzd-runpath.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0

# Check PROGRAM: each RPATH and RUNPATH entry is an absolute folder or starts with $ORIGIN.
Check() {
    local program=$1 dynamic tag paths entry
    if ! dynamic=$(readelf -d "$program" 2>&1); then
        echo "FAIL: $program: readelf -d failed: $dynamic" >&2
        failed=1
        return
    fi
    while read -r tag paths; do
        # "[path:path]" with the colons kept, so that empty entries are seen.
        paths=${paths#*[}
        paths=${paths%]*}
        IFS=: read -r -a entries <<<"$paths:"
        for entry in "${entries[@]}"; do
            if [[ $entry != /* && $entry != '$ORIGIN'* ]]; then
                echo "FAIL: $program: $tag [$paths] has the entry '$entry', read as a folder" \
                    "relative to the working one" >&2
                failed=1
                break
            fi
        done
        echo "$program: $tag [$paths]"
    done < <(sed -n 's/.*(\(RPATH\|RUNPATH\)) *Library [a-z]*path: *\(.*\)/\1 \2/p' <<<"$dynamic")
}

for program in "$@"; do
    Check "$program"
done
if ! cmake --install "$build" --prefix "$work/usr" >"$work/install.log" 2>&1; then
    echo "FAIL: cmake --install failed: $(cat "$work/install.log")" >&2
    exit 1
fi
installed=0
for program in "$work"/usr/bin/*; do
    Check "$program"
    installed=$((installed + 1))
done
[[ $installed -gt 0 ]] || {
    echo "FAIL: the install put no program in bin/" >&2
    failed=1
}
[[ $failed -eq 0 ]] && echo "PASS: $# programs built and $installed installed, none loads from the working folder"
exit $failed

#!/usr/bin/env bash
# Checks the folder rules through the includes: every include of a header under src/
# names its folder ("link/frames.h"), so who reaches into which folder shows in one grep.
#
#   files/                the C++ library and POSIX only: no Qt, no other folder
#   link/ and settings/   the C++ library and POSIX only (settings/ also files/): no
#                         Qt, and neither uses the other, ui/ or app/
#   limits/               the C++ library, POSIX, link/, files/, toml++ and libcrypto: no Qt
#   results/              the C++ library, POSIX, link/ and limits/ only: no Qt
#   store/                the C++ library, POSIX, libpq, results/, link/, limits/ and files/
#                         only: no Qt; nothing below it (files/, link/, settings/, limits/,
#                         results/) includes it
#   check/                the C++ library, POSIX, store/, results/, link/, files/ and
#                         limits/ only: no Qt
#   report/               the C++ library, POSIX, results/, limits/, link/, files/ and
#                         store/ (a line's database, read) only:
#                         no Qt, and never check/ (what it reads, it reads through results/)
#   ui/                   may use link/ and settings/, never app/
#   station/              may use check/ and what it uses, never ui/, app/, settings/ or
#                         report/; its slot logic (not slot_panel, station_window, main)
#                         no Qt Widgets
#   tools/                never ui/, settings/ or app/; the board simulator uses no Qt
#
# Usage: test_include_rules.sh SOURCE-ROOT. Prints each broken rule; exits 1 if any.
set -uo pipefail
root=${1:?usage: $0 SOURCE-ROOT}
cd "$root" || exit 1
broken=0

# Forbid PATTERN FOLDER WHY: no include in FOLDER matches PATTERN.
Forbid() {
    local hits
    hits=$(grep -rnE --include='*.cpp' --include='*.h' "^[[:space:]]*#[[:space:]]*include[[:space:]]*$1" "$2")
    if [[ -n $hits ]]; then
        echo "$2 $3:"
        sed 's/^/    /' <<<"$hits"
        broken=1
    fi
}

Forbid '<Q' src/files "uses no Qt"
Forbid '"(link|settings|limits|results|store|ui|app|check|report)/' src/files "uses only itself"
Forbid '<Q' src/link "uses no Qt"
Forbid '"(settings|limits|results|store|ui|app|check|report)/' src/link "uses only itself"
Forbid '<Q' src/settings "uses no Qt"
Forbid '"(link|limits|results|store|ui|app|check|report)/' src/settings "uses only itself and files/"
Forbid '<Q' src/limits "uses no Qt"
Forbid '"(settings|results|store|ui|app|check|report)/' src/limits "uses only link/ and files/"
Forbid '<Q' src/results "uses no Qt"
Forbid '"(files|settings|store|ui|app|check|report)/' src/results "uses only link/ and limits/"
Forbid '<Q' src/store "uses no Qt"
Forbid '"(settings|ui|app|check|report)/' src/store "uses only results/, link/, limits/ and files/"
Forbid '<Q' src/check "uses no Qt"
Forbid '"(settings|ui|app|report)/' src/check "uses only store/, results/, link/, files/ and limits/"
Forbid '<Q' src/report "uses no Qt"
Forbid '"(settings|ui|app|check)/' src/report "uses only results/, limits/, link/, files/ and store/"
Forbid '"app/' src/ui "never uses the program's entry"
Forbid '"(ui|app|settings|report)/' src/station "uses only check/ and what it uses"
for logic in src/station/{slot_check,slot_verdict,station_setup,station_tally}.{cpp,h}; do
    Forbid '<Q(Widget|Label|LineEdit|MainWindow|Application|Frame|ProgressBar|[A-Za-z]*Layout)' \
        "$logic" "is slot logic: no Qt Widgets"
done
Forbid '"(ui|settings|app)/' tools "never uses the window, the settings or the entry"
Forbid '<Q' tools/board-sim "uses no Qt"

# A header of src/ named without its folder, outside the folder that holds it.
declare -A room_of=()
for header in src/*/*.h; do
    room_of[${header##*/}]=$(basename "$(dirname "$header")")
done
while IFS=: read -r file line text; do
    name=${text#*\"}
    name=${name%%\"*}
    [[ $name == */* || -z ${room_of[$name]:-} ]] && continue
    [[ $(dirname "$file") == "src/${room_of[$name]}" ]] && continue
    echo "$file:$line: include \"${room_of[$name]}/$name\", not \"$name\""
    broken=1
done < <(grep -rnE --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
    src tests tools fuzz bench)

if ((broken)); then
    exit 1
fi
echo "ok - include rules hold"

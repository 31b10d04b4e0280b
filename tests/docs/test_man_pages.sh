#!/usr/bin/env bash
# The manual pages made at build time from a program's own --help and --version:
#   - `PROGRAM --version` prints "PROGRAM VERSION", the project's version;
#   - the page renders without a warning from man;
#   - its NAME line is the program's own, not help2man's stand-in;
#   - it names the version, and every long option the program's --help lists;
#   - the compressed page that is installed holds the same page.
# Usage: test_man_pages.sh VERSION MAN-DIR PROGRAM-PATH...
set -uo pipefail
version=${1:?usage: $0 VERSION MAN-DIR PROGRAM-PATH...}
man_dir=${2:?usage: $0 VERSION MAN-DIR PROGRAM-PATH...}
shift 2

work=$(mktemp -d "${TMPDIR:-/tmp}/kzd-man.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
Fail() {
    echo "FAIL: $*" >&2
    failed=1
}

for path in "$@"; do
    program=$(basename "$path")
    page="$man_dir/$program.1"

    said=$("$path" --version 2>&1)
    [[ $said == "$program $version" ]] || Fail "$program --version says '$said', expected '$program $version'"

    if [[ ! -f $page ]]; then
        Fail "no manual page $page"
        continue
    fi
    # man -l formats the page as a reader sees it; --warnings lets groff say what it
    # could not read. Lines as wide as a paragraph, blanks squeezed: nothing is broken
    # or spread across a line's end.
    if ! text=$(MANWIDTH=1000 man --warnings -l "$page" 2>"$work/$program.warnings" | tr -s ' '); then
        Fail "$program: man cannot format $page: $(cat "$work/$program.warnings")"
        continue
    fi
    [[ ! -s $work/$program.warnings ]] ||
        Fail "$program: man warns about $page: $(cat "$work/$program.warnings")"
    name=$(grep -A1 '^NAME' <<<"$text" | tail -n1)
    [[ $name == *"$program - "* && $name != *"manual page for"* ]] ||
        Fail "$program: the page's NAME line is '$name'"
    grep -qF "$program $version" <<<"$text" || Fail "$program: the page does not name version $version"

    missing=()
    while read -r option; do
        grep -qF -- "$option" <<<"$text" || missing+=("$option")
    done < <("$path" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
    ((${#missing[@]} == 0)) || Fail "$program: the page leaves out ${missing[*]}"

    if [[ -f $page.gz ]]; then
        gzip -dc "$page.gz" | cmp -s - "$page" || Fail "$program: $page.gz is not $page compressed"
    else
        Fail "no compressed page $page.gz to install"
    fi
    ((failed)) || echo "ok - $program: --version, and a page of $(wc -l <"$page") lines with every option"
done
exit "$failed"

#!/usr/bin/env bash
# Reads the tables of the given Markdown files as a renderer that follows GitHub's
# tables does, and fails where one would not render as written:
#   - a row (a line starting with "|") that belongs to no table: a blank line or a
#     paragraph cut the table above it, and the rest shows as plain text;
#   - a header row not followed by its delimiter row ("|---|---|");
#   - a row with more or fewer cells than its header (an unescaped "|" in a cell, a
#     cell left out).
# Usage: test_markdown_tables.sh FILE...
set -uo pipefail
(($# > 0)) || {
    echo "usage: $0 FILE..." >&2
    exit 2
}

failed=0
for file in "$@"; do
    [[ -f $file ]] || {
        echo "FAIL: $file: no such file" >&2
        failed=1
        continue
    }
    # Lines inside fenced code blocks are not tables. A pipe escaped with a backslash
    # is a cell's text, not a border.
    awk -v file="$file" '
        function cells(line,    text, n) {
            text = line
            gsub(/\\\|/, "", text)
            sub(/^[ \t]*\|/, "", text)
            sub(/\|[ \t]*$/, "", text)
            n = gsub(/\|/, "", text)
            return n + 1
        }
        function delimiter(line,    text, parts, n, i) {
            text = line
            sub(/^[ \t]*\|/, "", text)
            sub(/\|[ \t]*$/, "", text)
            n = split(text, parts, "|")
            for (i = 1; i <= n; i++)
                if (parts[i] !~ /^[ \t]*:?-+:?[ \t]*$/) return 0
            return 1
        }
        function row(line) { return line ~ /^[ \t]*\|/ }
        function fail(number, message) {
            printf "FAIL: %s:%d: %s\n", file, number, message > "/dev/stderr"
            bad = 1
        }
        { line[NR] = $0 }
        END {
            for (i = 1; i <= NR; i++) {
                if (line[i] ~ /^[ \t]*(```|~~~)/) fenced = !fenced
                if (fenced || !row(line[i])) continue
                # A table: a header row, its delimiter row, then rows up to the first
                # line that is not one.
                if (!(i < NR && row(line[i + 1]) && delimiter(line[i + 1]))) {
                    fail(i, "a table row outside any table (a blank line or text ended the" \
                            " table above it, or its header has no delimiter row): " line[i])
                    continue
                }
                width = cells(line[i])
                for (j = i + 1; j <= NR && row(line[j]); j++)
                    if (cells(line[j]) != width)
                        fail(j, "a row of " cells(line[j]) " cells in a table of " width ": " line[j])
                i = j - 1
            }
            exit bad
        }
    ' "$file" || failed=1
done
((failed == 0)) && echo "ok - the tables of $# file(s) render as written"
exit "$failed"

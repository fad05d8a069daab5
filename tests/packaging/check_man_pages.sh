#!/usr/bin/env bash
# Each program's manual page names every long option its --help names (and, for
# qv418k-sim, every control command), and man renders it without a warning.
# Usage: check_man_pages.sh BUILD_DIR PAGES_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build=$1
pages=$2
checked=0

# The page's text with troff's escaped minus signs as plain ones.
page_text() { sed 's/\\-/-/g' "$1"; }

for program in qv418k-config qv418k-sim qv418k-cli; do
    page=$pages/$program.1
    [ -f "$page" ] || fail "$page is missing"
    [ -x "$build/$program" ] || fail "$build/$program is not built"
    help=$("$build/$program" --help) || fail "$program --help failed"
    text=$(page_text "$page")
    for option in $(grep -oE -- '--[a-z][a-z0-9-]*' <<< "$help" | sort -u); do
        grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<< "$text" \
            || fail "$page does not name $option, which '$program --help' names"
        checked=$((checked + 1))
    done
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 > /dev/null) || true
    [ -z "$warnings" ] || fail "man warns about $page: $warnings"
done

# The simulator's control commands: the lines of its --help indented by two blanks
# between "Control commands" and "Every command", e.g. "  drop next   close ...".
commands=$("$build/qv418k-sim" --help |
    sed -n '/^Control commands/,/^Every command/p' |
    sed -nE 's/^  ([a-z]+( [a-z]+)?)( |$).*/\1/p')
[ -n "$commands" ] || fail "found no control commands in qv418k-sim --help"
text=$(page_text "$pages/qv418k-sim.1")
while read -r command; do
    grep -qE -- "^\.BI? \"?$command(\"| |$)" <<< "$text" \
        || fail "qv418k-sim.1 does not describe the control command '$command'"
    checked=$((checked + 1))
done <<< "$commands"
echo "PASS: the manual pages name all $checked options and control commands"

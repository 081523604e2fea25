#!/usr/bin/env bash
# Renders the installed manual page with man and checks that it has no formatting warnings, a
# section for every command the tool lists with every option of that command, the sections on
# formats and report views, its exit statuses and examples, and none of the help's type words.
# Usage: man_page_test.sh PAGE TOOL
set -euo pipefail
page=$1
tool=$2

warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
text=$(MANWIDTH=100 man --warnings -l "$page" 2>"$warnings")
if [[ -s $warnings ]]; then
    echo "man warns:" && cat "$warnings"
    exit 1
fi

failures=0
fail() {
    echo "$1"
    failures=$((failures + 1))
}
commands=$("$tool" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }')
for heading in NAME SYNOPSIS OPTIONS COMMANDS FORMATS 'REPORT VIEWS' 'EXIT STATUS' EXAMPLES FILES $commands; do
    grep -Eq "^ {0,3}$heading\$" <<<"$text" || fail "the page has no section '$heading'"
done
for command in $commands; do
    section=$(sed -n "/^   $command\$/,/^   [a-z]/p" <<<"$text")
    for option in $("$tool" "$command" --help | grep -Eo '^  (-[a-z],)?--[a-z-]+' | grep -Eo -- '--[a-z-]+'); do
        [[ $option == --help ]] && continue
        grep -q -- "$option" <<<"$section" || fail "the section of '$command' does not name $option"
    done
done
# The help's own words for types and checks are not for readers.
if grep -Eq '\b(TEXT|UINT[0-9]*|REQUIRED|NONNEGATIVE)\b' <<<"$text"; then
    fail "the page shows the help's type words: $(grep -E '\b(TEXT|UINT[0-9]*|REQUIRED|NONNEGATIVE)\b' <<<"$text" | head -3)"
fi
[[ $(grep -c 'check, take apart and build application packages' <<<"$text") -eq 1 ]] ||
    fail "the one-line description is not there exactly once"
exit $((failures > 0))

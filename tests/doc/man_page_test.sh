#!/usr/bin/env bash
# Renders the installed manual page with man and checks that it has no formatting warnings, a
# section for every command the tool lists, and its exit statuses and examples.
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
commands=$("$tool" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }')
for heading in NAME SYNOPSIS OPTIONS COMMANDS 'EXIT STATUS' EXAMPLES FILES $commands; do
    if ! grep -Eq "^ {0,3}$heading\$" <<<"$text"; then
        echo "the page has no section '$heading'"
        failures=$((failures + 1))
    fi
done
exit $((failures > 0))

#!/usr/bin/env bash
# Completes command lines with the installed bash completion, as bash does on TAB: the words are
# set in COMP_WORDS, the function is called and COMPREPLY is compared with what is expected.
# Usage: completion_test.sh COMPLETION_FILE
set -euo pipefail
source "$1"

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
touch sample.package sample.json
mkdir samples

failures=0
# Each case: the line typed so far (the last word is the one completed) and the sorted answer.
while IFS='|' read -r line expected; do
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tarn_package
    actual=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
    if [[ $actual != "$expected" ]]; then
        echo "'$line': expected '$expected', got '$actual'"
        failures=$((failures + 1))
    fi
done <<'CASES'
tarn-package |demo diff dump example image inspect pack profile report validate
tarn-package re|report
tarn-package --|--help --log-format --max-input --quiet --verbose --version
tarn-package -v --log-format |json text
tarn-package -v --log-format json in|inspect
tarn-package --max-input 1G va|validate
tarn-package report run.report --format |chrome-trace csv json svg table
tarn-package dump sample.package --data h|hex
tarn-package pack - --data |base64 hex
tarn-package image --t|--tile
tarn-package image sample.package --tile |
tarn-package report run.report --top |
tarn-package report run.report --by |kernel kind operation tile
tarn-package diff a.report b.report --th|--threshold
tarn-package diff a.report b.report --threshold |
tarn-package inspect sample.package --t|--tiles --top
tarn-package example --p|--profiled
tarn-package example -o |sample.json sample.package samples
tarn-package validate sample.p|sample.package
tarn-package demo --keep |samples
CASES
exit $((failures > 0))

#!/usr/bin/env bash
# Runs every end-to-end case with the environment this script is given (a thread count, a band
# height, a memory budget): the outputs must be those of the cases' goldens whatever the way the
# program takes to them.
#
#   run_all_cases.sh PROGRAM CASES_DIR
set -u
program=$1
cases=$2
here=$(dirname "${BASH_SOURCE[0]}")
failed=0
passed=0
for case_dir in "$cases"/*/; do
    out=$(bash "$here/run_case.sh" "$program" "$case_dir" 2>&1)
    status=$?
    if [[ $status == 0 || $status == 77 ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf '%s\n' "$out"
    fi
done
echo "cases: $passed passed, $failed failed"
((failed == 0))

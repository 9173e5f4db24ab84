#!/usr/bin/env bash
# One broken manifest: runs the manifest check on it and expects it to fail with every given
# message (each regex is looked for on its own, in any order).
#
#   manifest-case.sh <check script> <folder with mod.json, mod.template.json, qpm.json> <case> <regex>...
#     case: one of the breakages of the check script, or - for the folder as it is
set -uo pipefail
check=$1 folder=$2 case=$3
shift 3
[ "$case" = - ] && case=
output=$(cmake -DSOURCE_DIR="$folder" -DCASE="$case" -P "$check" 2>&1)
status=$?
echo "$output"
echo "exit status $status"
[ "$status" != 0 ] || { echo "FAIL: the check accepted the broken manifest"; exit 1; }
grep -q "manifest check failed" <<<"$output" || { echo "FAIL: the check did not run to its verdict"; exit 1; }
for regex in "$@"; do
    grep -Eq -- "$regex" <<<"$output" || { echo "FAIL: no message matching: $regex"; exit 1; }
done

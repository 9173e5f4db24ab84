#!/usr/bin/env bash
# check.sh <kit folder> <source folder>: runs the kit's platform-check on the source folder's
# mod/ and passes when every file compiles. Exit code 77 (skipped) when there is no kit.
set -uo pipefail
kit=$1 src=$2
if [ ! -x "$kit/platform-check" ]; then
    echo "SKIPPED: no platform header kit at $kit (configure with -DQUILORA_PLATFORM_KIT=<folder> to run this check)"
    exit 77
fi
output=$("$kit/platform-check" "$src" 2>&1)
status=$?
echo "$output"
summary=$(tail -n 1 <<<"$output")
if [ "$status" = 0 ] && [[ "$summary" =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]]; then
    exit 0
fi
echo "FAIL: the mod does not compile against the real platform headers (exit status $status)"
exit 1

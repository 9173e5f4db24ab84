#!/usr/bin/env bash
# check.sh <kit folder> <source folder> <check>: runs one of the platform kit's checks on the
# source folder and passes when every item passes. Exit code 77 (skipped) when there is no kit.
#   platform-check   the mod's sources compiled against the real platform headers
#   package-check    the package manifests and the C++ runtime setting against the facts of
#                    the headset's mod ecosystem
set -uo pipefail
kit=$1 src=$2 check=$3
if [ ! -x "$kit/$check" ]; then
    echo "SKIPPED: no platform kit with $check at $kit (configure with -DQUILORA_PLATFORM_KIT=<folder> to run this check)"
    exit 77
fi
output=$("$kit/$check" "$src" 2>&1)
status=$?
echo "$output"
summary=$(tail -n 1 <<<"$output")
if [ "$status" = 0 ] && [[ "$summary" =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]]; then
    exit 0
fi
case $check in
    platform-check) echo "FAIL: the mod does not compile against the real platform headers (exit status $status)" ;;
    *) echo "FAIL: $check found faults (exit status $status)" ;;
esac
exit 1

#!/usr/bin/env bash
# The one list of actions and text slots against the two templates made from it: the real
# templates pass; a template that misses an entry, or names one the list lacks, stops the
# configuration with a message naming the entry.
#   protocol-case.sh <source folder>
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hpp=$src/mod/protocol.hpp.in
java=$src/service/Protocol.java.in

check() {  # check <expected exit: 0 or 1> <message regex or -> <templates...>
    local want=$1 message=$2
    shift 2
    local list
    list=$(IFS=';'; echo "$*")
    local rc=0
    cmake -DQUILORA_PROTOCOL_TEMPLATES="$list" -P "$src/cmake/Protocol.cmake" >"$work/out" 2>&1 || rc=$?
    if [ "$want" = 0 ] && [ "$rc" != 0 ]; then
        echo "FAIL: the check refused $*:"; cat "$work/out"; exit 1
    fi
    if [ "$want" != 0 ] && [ "$rc" = 0 ]; then
        echo "FAIL: the check passed $*"; exit 1
    fi
    if [ "$message" != - ] && ! grep -Eq "$message" "$work/out"; then
        echo "FAIL: no message matching '$message':"; cat "$work/out"; exit 1
    fi
}

check 0 - "$hpp" "$java"

grep -v '@QUILORA_ACTION_REMOVE@' "$java" >"$work/Missing.java.in"
check 1 "Missing.java.in does not name QUILORA_ACTION_REMOVE" "$hpp" "$work/Missing.java.in"

sed 's/@QUILORA_SLOT_REMOVED@/@QUILORA_SLOT_REMOVED@ + @QUILORA_SLOT_EXTRA@/' "$hpp" \
    >"$work/extra.hpp.in"
check 1 "extra.hpp.in names QUILORA_SLOT_EXTRA, which" "$work/extra.hpp.in" "$java"
echo "protocol templates: the real pair passes, a missing and an unknown entry stop"

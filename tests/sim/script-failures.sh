#!/usr/bin/env bash
# The script runner must report a failing check as a failure (status 1, a message naming the
# step), or the journey would prove nothing. Each case: a script and the message expected.
#   script-failures.sh <quilora-sim> <data folder> <loopback address>
set -uo pipefail
sim=$1 data=$2 address=$3
rm -rf "$data"
mkdir -p "$data"
failures=0

check() {  # check <name> <expected status> <expected message> <command...>
    local name=$1 want=$2 message=$3
    shift 3
    local out status
    out=$("$@" 2>&1)
    status=$?
    if [ "$status" != "$want" ] || ! grep -qF -- "$message" <<<"$out"; then
        echo "FAIL $name: status $status (want $want), output:"
        sed 's/^/    /' <<<"$out" | tail -25
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

case_script() {  # case_script <name> <message> <script lines...>
    local name=$1 message=$2
    shift 2
    printf '%s\n' "$@" >"$data/$name.sim"
    check "$name" 1 "$message" "$sim" --data "$data/$name" --address "$address" --script "$data/$name.sim"
}

case_script wait-timeout 'text area 1 never showed "no such text anywhere" within 2 s' \
    open 'wait 1 "no such text anywhere" 2'
case_script missing-button 'no button "Нет такой кнопки"' \
    open 'wait 1 "1 / 36"' 'press Нет такой кнопки'
case_script unknown-step 'unknown step "jump"' jump
case_script request-count 'the service logged 1 requests "GET /api/levels", not 0' \
    open 'wait 1 "1 / 36"' 'expect-requests 0 "GET /api/levels"'
case_script no-code 'no linking code on the screen' open 'wait 1 "1 / 36"' confirm
case_script nothing-installed 'no map is installed' 'play first Easy 1'
case_script no-rescan 'the song loader was not asked to rescan within 1 s' open 'expect-rescan 1'
check no-terminal 2 'the front end needs a terminal' "$sim" --data "$data/tty" --address "$address" </dev/null

# A taken port is reported before anything starts: a first simulator holds it.
printf 'sleep 10\n' >"$data/hold.sim"
"$sim" --data "$data/holder" --address "$address" --script "$data/hold.sim" >"$data/holder.out" 2>&1 &
holder=$!
for _ in $(seq 150); do
    grep -q "sleep 10" "$data/holder.out" 2>/dev/null && break  # its service listens
    sleep 0.1
done
check port-taken 1 "port 443 on $address is taken by another program" \
    "$sim" --data "$data/second" --address "$address" --script "$data/hold.sim"
wait "$holder"

exit $((failures > 0))

#!/usr/bin/env bash
# The script runner must report a failing check as a failure (status 1, a message naming the
# step), or the journey would prove nothing. Each case: a script and the message expected.
# Then the guard rails while a first copy runs: a second copy on its data folder or its port
# stops at once, and so does the run command, before it builds anything.
#   script-failures.sh <quilora-sim> <data folder> <loopback address> <source folder>
set -uo pipefail
sim=$1 data=$2 address=$3 source=$4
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
case_script text-stays 'text area 1 still showed "1 / 36" within 1 s' \
    open 'wait 1 "1 / 36"' 'wait-gone 1 "1 / 36" 1'
case_script download-order 'the service sent the archives of "Neon Tide", "Полночный экспресс", in this order' \
    open 'wait 1 "1 / 36"' 'press Установить карту' 'press Далее' 'wait 1 "2 / 36"' \
    'press Установить карту' 'wait 0 "«Полночный экспресс»: Карта доступна" 20' 'expect-maps 2' \
    'expect-downloads "Полночный экспресс" "Neon Tide"'
case_script download-not-installed 'no installed map "Glass Orbit"' \
    open 'wait 1 "1 / 36"' 'press Установить карту' 'wait 0 "«Neon Tide»: Карта доступна" 20' \
    'expect-downloads "Glass Orbit"'
check no-terminal 2 'the front end needs a terminal' "$sim" --data "$data/tty" --address "$address" </dev/null

# A first simulator holds its data folder and the port.
printf 'sleep 10\n' >"$data/hold.sim"
"$sim" --data "$data/holder" --address "$address" --script "$data/hold.sim" >"$data/holder.out" 2>&1 &
holder=$!
for _ in $(seq 150); do
    grep -q "sleep 10" "$data/holder.out" 2>/dev/null && break  # its service listens
    sleep 0.1
done
check data-folder-locked 1 "the data folder $data/holder is in use by another copy of the simulator (process $holder, local service on $address)" \
    "$sim" --data "$data/holder" --address "$address" --script "$data/hold.sim"
check data-folder-locked-names-setting 1 "QUILORA_SIM_DATA" \
    "$sim" --data "$data/holder" --address "$address" --script "$data/hold.sim"
check port-taken 1 "port 443 on $address is taken by another program" \
    "$sim" --data "$data/second" --address "$address" --script "$data/hold.sim"

# The run command stops before it installs or builds anything (its build folder stays empty).
run() {  # run <data folder> <command prefix...>: the run command with a build folder of its own
    local folder=$1
    shift
    env QUILORA_SIM_BUILD="$data/run-build" QUILORA_SIM_DATA="$folder" "$@" \
        bash "$source/scripts/run.sh" --address "$address" --script "$data/hold.sim"
}
check run-data-folder-locked 2 "the data folder $data/holder is in use by another copy of the simulator (process $holder" \
    run "$data/holder"
check run-port-taken 2 "port 443 on $address is taken by another program" run "$data/second"
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start)" -le 443 ]; then
    echo "skip run-not-root: this machine lets every user open port 443"
elif ! "${nobody[@]}" bash -c "test -r '$source/scripts/run.sh'" 2>/dev/null; then
    # A checkout under a folder that only root may enter (such as /root), or a root folder
    # that other users cannot read: an unprivileged user cannot start the run command at all.
    echo "skip run-not-root: an unprivileged user cannot read $source/scripts/run.sh here"
else
    check run-not-root 2 "which needs root" run "$data/second" "${nobody[@]}"
fi
if [ -n "$(ls -A "$data/run-build" 2>/dev/null)" ]; then
    echo "FAIL run-early: the run command wrote to its build folder before stopping"
    failures=$((failures + 1))
fi
wait "$holder"

# Once the first copy has ended, its data folder is free again.
printf 'open\nwait 1 "1 / 36"\n' >"$data/open.sim"
check data-folder-free-again 0 "passed: 2 steps" \
    "$sim" --data "$data/holder" --address "$address" --script "$data/open.sim"

exit $((failures > 0))

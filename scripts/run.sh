#!/usr/bin/env bash
# The run command: the mod on this machine. Installs what is missing, builds the simulator
# (the game host with the mod library, the service client and the local stand-in service),
# then starts it with its terminal front end. Quitting (q) ends everything it started; the
# next run reuses the data folder (linked account, queued results, installed maps).
#
#   bash scripts/run.sh                      the front end (needs a terminal)
#   bash scripts/run.sh --address 127.0.0.N  the local service on another loopback address
#   bash scripts/run.sh --script FILE        steps and checks without a terminal
#   QUILORA_ORIGIN=https://other.host bash scripts/run.sh
#                                            talk to that service instead of a local one
# Settings: QUILORA_SIM_DATA (data folder, default <build>/sim-data), QUILORA_SIM_ADDRESS
# (loopback address of the local service, default 127.0.0.90), QUILORA_SIM_BUILD (build
# folder, default build/host).
#
# What can be checked without the build is checked first (a terminal, root for port 443, the
# port, the data folder not in use), so a run that cannot start stops at once.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QUILORA_SIM_BUILD:-build/host}
origin=${QUILORA_ORIGIN:-https://quilora.test}
address=${QUILORA_SIM_ADDRESS:-127.0.0.90}
data=${QUILORA_SIM_DATA:-$build/sim-data}
if [ "$origin" != https://quilora.test ]; then
    data=${QUILORA_SIM_DATA:-$build/sim-data-${origin#https://}}
fi
scripted=no
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case ${args[i]} in
        --script) scripted=yes ;;
        --address) address=${args[i + 1]:-} ;;
        --data) data=${args[i + 1]:-} ;;
    esac
done

stop() {
    echo "run.sh: $1" >&2
    shift
    for line in "$@"; do echo "$line" >&2; done
    exit 2
}

if [ "$scripted" = no ] && { [ ! -t 0 ] || [ ! -t 1 ]; }; then
    stop "the simulator's front end needs an interactive terminal." \
        "Run it in a terminal, or give --script FILE (see tests/sim/journey.sim)."
fi

if [ "$origin" = https://quilora.test ]; then
    if ! [[ $address =~ ^127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]]; then
        stop "the local service's address must be a loopback address (127.x.y.z), not \"$address\"."
    fi
    # The local service listens on port 443, which only root may open (unless this machine
    # lets everyone open low ports).
    unprivileged=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
    if [ "$(id -u)" != 0 ] && [ "$unprivileged" -gt 443 ]; then
        stop "the local service listens on port 443 of $address (as the real service does), which needs root." \
            "Run it as root: sudo bash scripts/run.sh"
    fi
fi

# Another copy on the same data folder: it holds the folder's lock.
lock=$data/sim.lock
if [ -e "$lock" ] && ! flock -n "$lock" true 2>/dev/null; then
    holder=$(head -c 200 "$lock" 2>/dev/null | head -n 1 || true)
    stop "the data folder $data is in use by another copy of the simulator${holder:+ ($holder)}." \
        "Quit that copy, or give this one a data folder of its own with QUILORA_SIM_DATA (and a loopback address of its own with --address), e.g." \
        "    QUILORA_SIM_DATA=/tmp/second bash scripts/run.sh --address 127.0.0.91"
fi

if [ "$origin" = https://quilora.test ] &&
    timeout 2 bash -c ': <>"/dev/tcp/$1/443"' probe "$address" 2>/dev/null; then
    stop "port 443 on $address is taken by another program (another copy of the simulator?)." \
        "Stop it (see: ss -ltnp), or give this copy a loopback address of its own, e.g." \
        "    bash scripts/run.sh --address 127.0.0.91"
fi

if [ "$scripted" = no ]; then
    size=$(stty size 2>/dev/null || echo "0 0")
    lines=${size% *} columns=${size#* }
    if [ "$columns" -lt 100 ] || [ "$lines" -lt 31 ]; then
        echo "Note: this terminal is ${columns}×${lines}; the simulator needs 100×31 to show the whole screen. Enlarge it while the build runs."
    fi
fi

bash scripts/deps.sh

mkdir -p "$build"
configure=(--preset host -B "$build")
configure+=("-DQUILORA_ORIGIN=$origin")
echo "Configuring and building the simulator (log: $build/run-build.log)…"
if ! { cmake "${configure[@]}" && cmake --build "$build" -j2 --target quilora-sim; } \
    >"$build/run-build.log" 2>&1; then
    tail -n 30 "$build/run-build.log" >&2
    echo "run.sh: the build failed; the whole log is in $build/run-build.log" >&2
    exit 1
fi

exec "$build/sim/quilora-sim" --data "$data" --address "$address" "$@"

#!/usr/bin/env bash
# The run command: the mod on this machine. Installs what is missing, builds the simulator
# (the game host with the mod library, the service client and the local stand-in service),
# then starts it with its terminal front end. Quitting (q) ends everything it started; the
# next run reuses the data folder (linked account, queued results, installed maps).
#
#   bash scripts/run.sh                      the front end (needs a terminal)
#   bash scripts/run.sh --script FILE        steps and checks without a terminal
#   QUILORA_ORIGIN=https://other.host bash scripts/run.sh
#                                            talk to that service instead of a local one
# Settings: QUILORA_SIM_DATA (data folder, default <build>/sim-data), QUILORA_SIM_ADDRESS
# (loopback address of the local service, default 127.0.0.90), QUILORA_SIM_BUILD (build
# folder, default build/host).
set -euo pipefail
cd "$(dirname "$0")/.."

scripted=no
for arg in "$@"; do
    [ "$arg" = --script ] && scripted=yes
done
if [ "$scripted" = no ] && { [ ! -t 0 ] || [ ! -t 1 ]; }; then
    echo "run.sh: the simulator's front end needs an interactive terminal." >&2
    echo "Run it in a terminal, or give --script FILE (see tests/sim/journey.sim)." >&2
    exit 2
fi

bash scripts/deps.sh

build=${QUILORA_SIM_BUILD:-build/host}
mkdir -p "$build"
configure=(--preset host -B "$build")
origin=${QUILORA_ORIGIN:-https://quilora.test}
configure+=("-DQUILORA_ORIGIN=$origin")
echo "Configuring and building the simulator (log: $build/run-build.log)…"
if ! { cmake "${configure[@]}" && cmake --build "$build" -j2 --target quilora-sim; } \
    >"$build/run-build.log" 2>&1; then
    tail -n 30 "$build/run-build.log" >&2
    echo "run.sh: the build failed; the whole log is in $build/run-build.log" >&2
    exit 1
fi

data=${QUILORA_SIM_DATA:-$build/sim-data}
if [ "$origin" != https://quilora.test ]; then
    data=${QUILORA_SIM_DATA:-$build/sim-data-${origin#https://}}
fi
exec "$build/host/sim/quilora-sim" --data "$data" --address "${QUILORA_SIM_ADDRESS:-127.0.0.90}" "$@"

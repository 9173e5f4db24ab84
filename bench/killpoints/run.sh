#!/usr/bin/env bash
# Kill points: client processes killed with SIGKILL right after finish returned, at many random
# moments (worker idle, starting up, stalled in a download); a fresh client then must hold every
# returned result once, in order. Prints kills, results, lost, doubled and disordered per state.
#
#   bench/killpoints/run.sh [KILLS] [SEED]     (default 300 kills, seed 12)
#   bench/killpoints/run.sh --smoke            (6 kills: checks that it runs, no figures)
#
# Environment: BUILD (a configured build folder, default build/host).
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
source bench/common.sh
bench_configured
if [ "${1:-}" = --smoke ]; then
    shift
    set -- 6
fi
kills=${1:-300}
seed=${2:-12}
bench_prepare "$build" java_tests
address=$net.251
work=$build/bench-killpoints
mkdir -p "$work"
bench_run_snapshot "$work" "$address" "$src/bench/killpoints" KillPoints "$work/run" "$kills" "$seed"

#!/usr/bin/env bash
# Power cuts: the client workload (a first start, a link, a map install, results with the worker
# idle and while a download stalls, a flush that empties the queue, the results log emptied)
# recorded under strace; the crash states a power cut could leave after every traced call, at
# most BOUND a call; a fresh client started on each and checked. Prints states tried and failed
# beside the same cuts with everything written kept (what a killed process leaves), failures by
# check, and the time taken.
#
#   bench/powercut/run.sh [BOUND] [BATCH]     (default 6 states a cut, 500 states per JVM)
#   bench/powercut/run.sh --smoke             (every n-th state, 100 in all: checks that it runs)
#
# Environment: BUILD (a configured build folder, default build/host).
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
source bench/common.sh
bench_configured
limit=
if [ "${1:-}" = --smoke ]; then
    limit=100
    shift
fi
bound=${1:-6}
batch=${2:-500}
command -v strace >/dev/null || { echo "strace is missing: bash scripts/deps.sh" >&2; exit 1; }
bench_prepare "$build" java_tests
address=$net.247
work=$build/bench-powercut
rm -rf "$work"
mkdir -p "$work"
bench_run_snapshot "$work" "$address" "$src/bench/powercut" PowerCuts "$work/run" "$bound" "$batch" $limit

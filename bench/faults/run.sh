#!/usr/bin/env bash
# Every file operation made to fail in turn: the client workload (a link, results with the worker
# idle and while a download stalls, flushes answered 200, 503 and 400, a sign-out, a result
# while unlinked, the same token issued again, a second account, restarts) on a disk that fails
# the N-th operation on the client's private folder, for every N, once or for good, with ENOSPC or
# EIO (and with the process killed at the next session save); then a kill and a fresh client on a
# working disk. Prints the operations by kind, the runs and the violations by kind.
#
#   bench/faults/run.sh [MODES] [EVERY] [WORKERS]
#   bench/faults/run.sh --smoke      (every 100th operation, once with EIO: checks that it runs)
#
# MODES: "all" (default: once/ENOSPC, once/EIO, full/ENOSPC, full/EIO, once/EIO/before-save,
# full/ENOSPC/after-save) or a comma-separated list of those; EVERY: fail every EVERY-th
# operation only (default 1); WORKERS: runs at a time, 1 or 2 (default 2).
#
# Environment: BUILD (a configured build folder, default build/host); FAULTS_VERBOSE=1 prints
# every run that shows a violation.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
source bench/common.sh
bench_configured
if [ "${1:-}" = --smoke ]; then
    # Checks that it runs: every 100th operation failed once with EIO, one run at a time.
    set -- once/EIO 100 1
fi
modes=${1:-all}
every=${2:-1}
workers=${3:-2}
bench_prepare "$build" java_tests
addresses=$net.244
if [ "$workers" -ge 2 ]; then
    addresses=$net.244,$net.245
fi
work=$build/bench-faults
rm -rf "$work"
mkdir -p "$work"
bench_run_snapshot "$work" "$net.244" "$src/bench/faults" FileFaults "$work/run" "$addresses" \
    "$modes" "$every"
rm -rf "$work"

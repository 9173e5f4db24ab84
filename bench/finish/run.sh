#!/usr/bin/env bash
# finish on the calling thread: p50/p99/max of single calls while the worker saves and sends each
# result, and while it hangs in an upload that gets no answer, against the baseline of a bare
# file append.
#
#   bench/finish/run.sh [CALLS] [GAP_US] [WARM_UP]
#                       (default 3000 calls, 2000 µs apart, after 12000 warm-up calls of each)
#   bench/finish/run.sh --smoke              (100 calls: checks that it runs, no figures)
#
# Environment: BUILD (a configured build folder, default build/host).
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
source bench/common.sh
bench_configured
if [ "${1:-}" = --smoke ]; then
    shift
    set -- 100 200 100
fi
calls=${1:-3000}
gap=${2:-2000}
warm=${3:-12000}
bench_prepare "$build" java_tests
address=$net.252
work=$build/bench-finish
rm -rf "$work"
mkdir -p "$work"
echo "$address $host" >"$work/hosts"
cp_all="$build/java-test-classes:$build/quilora-service.jar:$build/quilora-standin.jar:$json:$junit"
javac --release 17 -encoding UTF-8 -Xlint:all -Werror -cp "$cp_all" -d "$work/classes" \
    "$src"/bench/finish/*.java
java -Djdk.net.hosts.file="$work/hosts" \
    -Djavax.net.ssl.trustStore="$build/tls/truststore.p12" \
    -Djavax.net.ssl.trustStorePassword=standin -Djavax.net.ssl.trustStoreType=PKCS12 \
    -Dquilora.standin.address="$address" -Dquilora.standin.keystore="$build/tls/server.p12" \
    -Dquilora.standin.password=standin \
    -cp "$work/classes:$cp_all" dev.velmorrow.quilora.FinishBench "$work/run" "$calls" "$gap" "$warm"
rm -rf "$work"

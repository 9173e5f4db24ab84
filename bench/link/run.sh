#!/usr/bin/env bash
# Link benchmark: what a player waits for when the service is far away. The service client talks
# to the stand-in service through a latency proxy on loopback (50 ms round trip by default) and
# each case is printed beside its floor, the requests it makes times one round trip, with the
# connections it opened and used.
#
#   bench/link/run.sh [RUNS]        (default 3 runs of each case after a warm-up; median shown)
#   bench/link/run.sh --smoke       (one run of each, a 5 ms round trip, a 1 MiB song: checks
#                                    that it runs, no figures)
#
# Environment: BUILD (build folder, default build/host when configured, else build/bench-install),
# RTT_MS (round trip, default 50), RATE_MBIT (rate towards the client, default 50),
# BENCH_JVM_OPTS (extra options for the benchmark JVM).
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
song_mib=18
if [ "${1:-}" = --smoke ]; then
    shift
    set -- 1
    RTT_MS=${RTT_MS:-5}
    song_mib=1
fi
runs=${1:-3}
if [ -z "${BUILD:-}" ]; then
    BUILD=build/bench-install
    [ -f build/host/CMakeCache.txt ] && BUILD=build/host
fi
build=$BUILD
rtt=${RTT_MS:-50}
rate=${RATE_MBIT:-50}

source bench/common.sh
bench_prepare "$build" service_jar standin_jar test_tls
service_address=$net.248
proxy_address=$net.249
work=$build/bench-link
mkdir -p "$work"

classes=$work/classes
rm -rf "$classes"
javac --release 17 -encoding UTF-8 -Xlint:all -Werror \
    -cp "$build/quilora-service.jar:$build/quilora-standin.jar:$json" -d "$classes" \
    "$src"/bench/link/*.java "$src"/bench/install/InstallBench.java

# The client finds the service's host at the proxy; the stand-in listens behind it.
echo "$proxy_address $host" >"$work/hosts"
rm -rf "$work"/run*
timeout 600 java -Xmx256m ${BENCH_JVM_OPTS:-} \
    -Djdk.net.hosts.file="$work/hosts" \
    -Djavax.net.ssl.trustStore="$build/tls/truststore.p12" \
    -Djavax.net.ssl.trustStorePassword=standin -Djavax.net.ssl.trustStoreType=PKCS12 \
    -cp "$classes:$build/quilora-service.jar:$build/quilora-standin.jar:$json" dev.velmorrow.quilora.bench.LinkBench \
    "$work" "$build/quilora-service.jar" "$json" "$build/tls/server.p12" standin \
    "$service_address" "$proxy_address" "$rtt" "$rate" "$runs" "$song_mib"

#!/usr/bin/env bash
# Kill points: client processes killed with SIGKILL right after finish returned, at many random
# moments (worker idle, starting up, stalled in a download); a fresh client then must hold every
# returned result once, in order. Prints kills, results, lost, doubled and disordered per state.
#
#   bench/killpoints/run.sh [KILLS] [SEED]     (default 300 kills, seed 12)
#
# Environment: BUILD (a configured build folder, default build/host).
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
kills=${1:-300}
seed=${2:-12}
build=${BUILD:-build/host}
[ -f "$build/CMakeCache.txt" ] || { echo "configure $build first (cmake --preset host)" >&2; exit 1; }
source bench/common.sh
bench_prepare "$build" java_tests
address=$net.251
work=$build/bench-killpoints
mkdir -p "$work"
echo "$address $host" >"$work/hosts"

# A copy of what the client processes load, so that a rebuild during the run changes nothing.
snap=$work/snapshot
rm -rf "$snap"
mkdir -p "$snap"
cp -r "$build/java-test-classes" "$snap/test-classes"
cp "$build/quilora-service.jar" "$build/quilora-standin.jar" "$snap/"
classes=$snap/classes
javac --release 17 -encoding UTF-8 -Xlint:all -Werror \
    -cp "$snap/test-classes:$snap/quilora-service.jar:$snap/quilora-standin.jar:$json" \
    -d "$classes" "$src"/bench/killpoints/*.java
java -Djdk.net.hosts.file="$work/hosts" \
    -Djavax.net.ssl.trustStore="$build/tls/truststore.p12" \
    -Djavax.net.ssl.trustStorePassword=standin -Djavax.net.ssl.trustStoreType=PKCS12 \
    -Dquilora.standin.address="$address" -Dquilora.standin.keystore="$build/tls/server.p12" \
    -Dquilora.standin.password=standin \
    -Dquilora.service.jar="$snap/quilora-service.jar" -Dquilora.android.json.jar="$json" \
    -cp "$classes:$snap/test-classes:$snap/quilora-service.jar:$snap/quilora-standin.jar:$json" \
    dev.velmorrow.quilora.KillPoints "$work/run" "$kills" "$seed"

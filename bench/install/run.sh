#!/usr/bin/env bash
# Install benchmark: a generated map archive of about 90 MiB installed from the stand-in service
# through the client's whole "install" action, against the baseline of the same archive extracted
# by `unzip -q` and its files hashed by `sha1sum`, in the same run.
#
#   bench/install/run.sh [RUNS]        (default 3 runs of each; the median is compared)
#
# Environment: BUILD (build folder, default build/bench-install), CLIENT_JVM_OPTS (extra options
# for the client JVM, default -Xmx64m).
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
runs=${1:-3}
build=${BUILD:-build/bench-install}
client_opts=${CLIENT_JVM_OPTS:--Xmx64m}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DQUILORA_PLATFORM=host -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target service_jar standin_jar test_tls -j2 >/dev/null
build=$(cd "$build" && pwd)
net=$(sed -n 's/^QUILORA_LOOPBACK_NET:STRING=//p' "$build/CMakeCache.txt")
host=$(sed -n 's/^QUILORA_ORIGIN:STRING=https:\/\///p' "$build/CMakeCache.txt")
address=${net:-127.0.0}.250
json=/usr/share/java/com.android.json.jar
work=$build/bench-install
mkdir -p "$work"

classes=$work/classes
javac --release 17 -encoding UTF-8 -Xlint:all -Werror \
    -cp "$build/quilora-service.jar:$build/quilora-standin.jar:$json" -d "$classes" \
    "$src"/bench/install/*.java
cp_all="$classes:$build/quilora-service.jar:$build/quilora-standin.jar:$json"

archive=$work/map.zip
if [ ! -f "$archive" ] || [ ! -f "$work/map.hash" ]; then
    java -cp "$cp_all" dev.velmorrow.quilora.bench.InstallBench make "$archive" >"$work/map.hash"
fi
hash=$(cat "$work/map.hash")
echo "archive: $(stat -c %s "$archive") bytes, $(unzip -Z1 "$archive" | wc -l) files, song hash $hash"

# Baseline: unzip and hash every file, from a local file.
now() { date +%s%N; }
base_times=()
for ((i = 0; i < runs; i++)); do
    rm -rf "$work/unzip"
    sync
    t0=$(now)
    unzip -q "$archive" -d "$work/unzip"
    sha1sum "$work/unzip"/* >/dev/null
    t1=$(now)
    base_times+=($(((t1 - t0) / 1000)))
done
rm -rf "$work/unzip"

# The stand-in service in a process of its own, so that the client JVM's heap is the client's.
echo "$address $host" >"$work/hosts"
coproc SERVE { java -cp "$cp_all" dev.velmorrow.quilora.bench.InstallBench serve "$address" \
    "$build/tls/server.p12" standin "$archive" "$hash"; }
serve_in=${SERVE[1]}
read -r ready <&"${SERVE[0]}"
[ "$ready" = ready ] || { echo "stand-in did not start" >&2; exit 1; }

rm -rf "$work/files" "$work/levels"
out=$(java $client_opts \
    -Djdk.net.hosts.file="$work/hosts" \
    -Djavax.net.ssl.trustStore="$build/tls/truststore.p12" \
    -Djavax.net.ssl.trustStorePassword=standin -Djavax.net.ssl.trustStoreType=PKCS12 \
    -cp "$cp_all" dev.velmorrow.quilora.bench.InstallBench client \
    "$work/files" "$work/levels/CustomLevels" "$runs")
exec {serve_in}>&-
wait "$SERVE_PID" 2>/dev/null || true
rm -rf "$work/files" "$work/levels"

value() { sed -n "s/^$1 //p" <<<"$out"; }
base_sorted=($(printf '%s\n' "${base_times[@]}" | sort -n))
base_ms=$(awk -v us="${base_sorted[$((runs / 2))]}" 'BEGIN { printf "%.1f", us / 1000 }')
install_ms=$(value install_ms_median)
echo "runs: $runs each (median shown); client JVM: $client_opts"
printf '%-44s %10s ms\n' "baseline: unzip -q + sha1sum" "$base_ms"
printf '%-44s %10s ms\n' "install action (HTTPS download + install)" "$install_ms"
awk -v a="$install_ms" -v b="$base_ms" 'BEGIN { printf "%-44s %10.2f x   (aim: <= 1.50)\n", "ratio install / baseline", a / b }'
printf '%-44s %10s MiB (aim: < 16)\n' "client heap: peak growth during install" "$(value heap_peak_growth_mib)"
printf '%-44s %10s MiB\n' "client heap: reachable growth (after GC)" "$(value heap_live_growth_mib)"
printf '%-44s %10s MiB\n' "client heap: in use before the installs" "$(value heap_baseline_mib)"
printf '%-44s %10s\n' "collections during the installs" "$(value gc_count)"

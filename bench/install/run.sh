#!/usr/bin/env bash
# Install benchmark: a generated map archive of about 90 MiB installed from the stand-in service
# through the client's whole "install" action, against the baseline of the same archive extracted
# by `unzip -q` and its files hashed by `sha1sum`, in the same run. Baseline and install take
# turns (ABAB...), so that both sides of each pair meet the same load of a shared machine; the
# median of the per-pair ratios is printed with their spread.
#
#   bench/install/run.sh [PAIRS]       (default 5 pairs, at least 5, after one to warm up)
#
# Environment: BUILD (build folder, default build/bench-install), CLIENT_JVM_OPTS (extra options
# for the client JVM, default -Xmx64m).
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
pairs=${1:-5}
if ! [[ $pairs =~ ^[0-9]+$ ]] || ((pairs < 5)); then
    echo "usage: $0 [PAIRS], at least 5 pairs" >&2
    exit 2
fi
build=${BUILD:-build/bench-install}
client_opts=${CLIENT_JVM_OPTS:--Xmx64m}

source bench/common.sh
bench_prepare "$build" service_jar standin_jar test_tls
address=$net.250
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
    "$work/files" "$work/levels/CustomLevels" "$pairs" "$archive" "$work/unzip")
exec {serve_in}>&-
wait "$SERVE_PID" 2>/dev/null || true
rm -rf "$work/files" "$work/levels"

value() { sed -n "s/^$1 //p" <<<"$out"; }
echo "pairs: $pairs after one to warm up, baseline then install in each (ABAB...); client JVM: $client_opts"
printf '%-6s %14s %14s %10s\n' "pair" "baseline ms" "install ms" "ratio"
while read -r _ n base install ratio; do
    printf '%-6s %14s %14s %9sx\n' "$n" "$base" "$install" "$ratio"
done < <(grep '^pair ' <<<"$out")
printf '%-44s %10s x   (aim: <= 1.50)\n' "ratio install / baseline: median of pairs" "$(value ratio_median)"
printf '%-44s %10s x\n' "ratio spread: lowest .. highest" "$(value ratio_min) .. $(value ratio_max)"
printf '%-44s %10s MiB (aim: < 16)\n' "client heap: peak growth during install" "$(value heap_peak_growth_mib)"
printf '%-44s %10s MiB\n' "client heap: reachable growth (after GC)" "$(value heap_live_growth_mib)"
printf '%-44s %10s MiB\n' "client heap: in use before the installs" "$(value heap_baseline_mib)"
printf '%-44s %10s\n' "collections during the installs" "$(value gc_count)"

#!/usr/bin/env bash
# Install benchmark: a generated map archive of about 90 MiB installed from the stand-in service
# through the client's whole "install" action, against two baselines in the same run: the same
# archive extracted by `unzip -q` and its files hashed by `sha1sum`; and the durable baseline,
# the same followed by `sync` of each file and the folder (the install syncs what it writes, so
# this one does equal work). Baselines and install take turns (ABCABC...), so that all three
# sides of each round meet the same load of a shared machine; the median of the per-round
# ratios against each baseline is printed with their spread.
#
#   bench/install/run.sh [ROUNDS]      (default 5 rounds, at least 5, after one to warm up)
#
# Environment: BUILD (build folder, default build/bench-install), CLIENT_JVM_OPTS (extra options
# for the client JVM, default -Xmx64m).
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
pairs=${1:-5}
if ! [[ $pairs =~ ^[0-9]+$ ]] || ((pairs < 5)); then
    echo "usage: $0 [ROUNDS], at least 5 rounds" >&2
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
echo "rounds: $pairs after one to warm up, baseline, durable baseline, then install in each (ABCABC...); client JVM: $client_opts"
printf '%-6s %14s %14s %14s %10s %10s\n' "round" "baseline ms" "durable ms" "install ms" "ratio" "durable"
while read -r _ n base durable install ratio durable_ratio; do
    printf '%-6s %14s %14s %14s %9sx %9sx\n' "$n" "$base" "$durable" "$install" "$ratio" "$durable_ratio"
done < <(grep '^pair ' <<<"$out")
printf '%-44s %10s x   (aim: <= 1.20)\n' "ratio install / durable baseline: median" "$(value durable_ratio_median)"
printf '%-44s %10s x\n' "  spread: lowest .. highest" "$(value durable_ratio_min) .. $(value durable_ratio_max)"
printf '%-44s %10s x\n' "ratio install / baseline: median" "$(value ratio_median)"
printf '%-44s %10s x\n' "  spread: lowest .. highest" "$(value ratio_min) .. $(value ratio_max)"
printf '%-44s %10s MiB (aim: < 16)\n' "client heap: peak growth during install" "$(value heap_peak_growth_mib)"
printf '%-44s %10s MiB\n' "client heap: reachable growth (after GC)" "$(value heap_live_growth_mib)"
printf '%-44s %10s MiB\n' "client heap: in use before the installs" "$(value heap_baseline_mib)"
printf '%-44s %10s\n' "collections during the installs" "$(value gc_count)"

#!/usr/bin/env bash
# Install benchmark: a generated map archive of about 90 MiB installed from the stand-in service
# through the client's whole "install" action, against two baselines in the same run: the same
# archive extracted by `unzip -q` and its files hashed by `sha1sum`; and the durable baseline,
# the same followed by `sync` of each file and the folder (the install syncs what it writes, so
# this one does equal work). Baselines and install take turns (ABCABC...), so that all three
# sides of each round meet the same load of a shared machine; the median of the per-round
# ratios against each baseline is printed with their spread.
#
# A third baseline does the install's whole work: the archive fetched by `curl` over the same
# HTTPS link from the stand-in service into `bsdtar -x` from the pipe, then `sha1sum` and a
# `sync` of each file and the folder (the aim: the install at most 1.2 times that).
#
#   bench/install/run.sh [ROUNDS] [KIND]   (default 5 rounds, at least 5, after one to warm up)
#
# KIND: deflated (default: the song deflated, the other files deflated, as Java writes them) or
# stored (the same files, stored by bsdtar with a data descriptor after each entry).
#
# Environment: BUILD (build folder, default build/bench-install), CLIENT_JVM_OPTS (extra options
# for the client JVM, default -Xmx64m).
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
pairs=${1:-5}
kind=${2:-deflated}
case $kind in deflated|stored) ;; *) echo "usage: $0 [ROUNDS] [deflated|stored]" >&2; exit 2 ;; esac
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
if [ "$kind" = stored ]; then
    stored=$work/map-stored.zip
    if [ ! -f "$stored" ]; then
        rm -rf "$work/stored-files" && mkdir -p "$work/stored-files"
        unzip -q "$archive" -d "$work/stored-files"
        (cd "$work/stored-files" && bsdtar -c -f "$stored" --format zip \
            --options zip:compression=store -- *)
        rm -rf "$work/stored-files"
    fi
    archive=$stored
fi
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
    "$work/files" "$work/levels/CustomLevels" "$pairs" "$archive" "$work/unzip" \
    "https://$host/files/bench.zip" "$host:443:$address" "$build/tls/ca.pem")
exec {serve_in}>&-
wait "$SERVE_PID" 2>/dev/null || true
rm -rf "$work/files" "$work/levels"

value() { sed -n "s/^$1 //p" <<<"$out"; }
echo "archive kind: $kind; rounds: $pairs after one to warm up, baseline, durable baseline, end-to-end baseline, then install in each (ABCDABCD...); client JVM: $client_opts"
printf '%-6s %12s %12s %12s %12s %8s %8s %8s\n' "round" "baseline ms" "durable ms" "end-to-end" "install ms" "ratio" "durable" "e2e"
while read -r _ n base durable fetched install ratio durable_ratio e2e_ratio; do
    printf '%-6s %12s %12s %12s %12s %7sx %7sx %7sx\n' "$n" "$base" "$durable" "$fetched" "$install" "$ratio" "$durable_ratio" "$e2e_ratio"
done < <(grep '^pair ' <<<"$out")
printf '%-44s %10s x   (aim: <= 1.20)\n' "ratio install / end-to-end baseline: median" "$(value end_to_end_ratio_median)"
printf '%-44s %10s x\n' "  spread: lowest .. highest" "$(value end_to_end_ratio_min) .. $(value end_to_end_ratio_max)"
printf '%-44s %10s x\n' "ratio install / durable baseline: median" "$(value durable_ratio_median)"
printf '%-44s %10s x\n' "  spread: lowest .. highest" "$(value durable_ratio_min) .. $(value durable_ratio_max)"
printf '%-44s %10s x\n' "ratio install / baseline: median" "$(value ratio_median)"
printf '%-44s %10s x\n' "  spread: lowest .. highest" "$(value ratio_min) .. $(value ratio_max)"
printf '%-44s %10s MiB (aim: <= 4)\n' "client heap: peak growth during install" "$(value heap_peak_growth_mib)"
printf '%-44s %10s MiB\n' "client heap: reachable growth (after GC)" "$(value heap_live_growth_mib)"
printf '%-44s %10s MiB\n' "client heap: in use before the installs" "$(value heap_baseline_mib)"
printf '%-44s %10s\n' "collections during the installs" "$(value gc_count)"

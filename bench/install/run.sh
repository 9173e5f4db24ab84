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
# `sync` of each file and the folder (the aim: the install at most 1.2 times that). A fourth is
# the floor that a streaming install can reach: the transfer alone, `curl` over the same link
# into /dev/null.
#
#   bench/install/run.sh [ROUNDS] [KIND]   (default 5 rounds, at least 5, after one to warm up)
#   bench/install/run.sh --smoke [KIND]    (one round after the warm-up, a 2 MiB song, default
#                                           KIND signatures: checks that it runs, no figures)
#
# KIND: deflated (default: the song deflated, the other files deflated, as Java writes them),
# stored (the same files, stored by bsdtar with a data descriptor after each entry), or
# signatures (two maps installed in each round: the stored archive, against which the baselines
# run, and its twin whose song, of the same size, is the data descriptor signature "PK\7\8" over
# and over, every four bytes a candidate end of the entry; the aim: the twin's install at most
# 2 times the stored one's).
#
# Environment: BUILD (build folder, default build/bench-install), CLIENT_JVM_OPTS (extra options
# for the client JVM, default -Xmx64m).
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
usage() {
    echo "usage: $0 [ROUNDS] [deflated|stored|signatures], at least 5 rounds; or $0 --smoke [KIND]" >&2
    exit 2
}
smoke=
if [ "${1:-}" = --smoke ]; then
    smoke=1
    pairs=1
    kind=${2:-signatures}
    song_mib=2
else
    pairs=${1:-5}
    kind=${2:-deflated}
    song_mib=84
    if ! [[ $pairs =~ ^[0-9]+$ ]] || ((pairs < 5)); then
        usage
    fi
fi
case $kind in deflated|stored|signatures) ;; *) usage ;; esac
build=${BUILD:-build/bench-install}
client_opts=${CLIENT_JVM_OPTS:--Xmx64m}

source bench/common.sh
bench_prepare "$build" service_jar standin_jar test_tls
address=$net.250
work=$build/bench-install${smoke:+-smoke}
mkdir -p "$work"

classes=$work/classes
rm -rf "$classes"
javac --release 17 -encoding UTF-8 -Xlint:all -Werror \
    -cp "$build/quilora-service.jar:$build/quilora-standin.jar:$json" -d "$classes" \
    "$src"/bench/install/*.java
cp_all="$classes:$build/quilora-service.jar:$build/quilora-standin.jar:$json"

archive=$work/map.zip
if [ ! -f "$archive" ] || [ ! -f "$work/map.hash" ]; then
    java -cp "$cp_all" dev.velmorrow.quilora.bench.InstallBench make "$archive" "$song_mib" \
        >"$work/map.hash"
fi
hash=$(cat "$work/map.hash")

# restore NAME [signatures]: the files of map.zip re-packed by bsdtar as stored entries, each
# followed by a data descriptor, into NAME.zip (its song hash in NAME.hash); with "signatures",
# the song turned into descriptor signatures first.
restore() {
    local name=$1 files=$work/$1-files
    [ -f "$work/$name.zip" ] && [ -f "$work/$name.hash" ] && return
    rm -rf "$files" "$work/$name.zip" && mkdir -p "$files"
    unzip -q "$archive" -d "$files"
    if [ "${2:-}" = signatures ]; then
        java -cp "$cp_all" dev.velmorrow.quilora.bench.InstallBench signatures "$files" \
            >"$work/$name.hash"
    else
        echo "$hash" >"$work/$name.hash"
    fi
    (cd "$files" && bsdtar -c -f "$work/$name.zip" --format zip --options zip:compression=store -- *)
    rm -rf "$files"
}
maps=("$archive" "$hash")
if [ "$kind" != deflated ]; then
    restore map-stored
    maps=("$work/map-stored.zip" "$(cat "$work/map-stored.hash")")
fi
if [ "$kind" = signatures ]; then
    restore map-signatures signatures
    maps+=("$work/map-signatures.zip" "$(cat "$work/map-signatures.hash")")
fi
archive=${maps[0]}
for ((i = 0; i < ${#maps[@]}; i += 2)); do
    echo "map $((i / 2 + 1)): $(stat -c %s "${maps[i]}") bytes, $(unzip -Z1 "${maps[i]}" | wc -l) files, song hash ${maps[i + 1]}, $(basename "${maps[i]}")"
done

# The stand-in service in a process of its own, so that the client JVM's heap is the client's.
echo "$address $host" >"$work/hosts"
coproc SERVE { java -cp "$cp_all" dev.velmorrow.quilora.bench.InstallBench serve "$address" \
    "$build/tls/server.p12" standin "${maps[@]}"; }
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
    "https://$host/files/bench.zip" "$host:443:$address" "$build/tls/ca.pem" $((${#maps[@]} / 2)))
exec {serve_in}>&-
wait "$SERVE_PID" 2>/dev/null || true
rm -rf "$work/files" "$work/levels"

value() { sed -n "s/^$1 //p" <<<"$out"; }
echo "archive kind: $kind; rounds: $pairs after one to warm up, baseline, durable baseline, end-to-end baseline, transfer, then the install of each map in each (ABCDEABCDE...); client JVM: $client_opts"
if [ "$kind" = signatures ]; then
    printf '%-6s %11s %11s %11s %11s %11s %8s %8s %8s %8s %11s %8s\n' "round" "baseline ms" "durable ms" "end-to-end" "transfer" "install ms" "ratio" "durable" "e2e" "transfer" "signatures" "sig/inst"
else
    printf '%-6s %11s %11s %11s %11s %11s %8s %8s %8s %8s\n' "round" "baseline ms" "durable ms" "end-to-end" "transfer" "install ms" "ratio" "durable" "e2e" "transfer"
fi
while read -r _ n base durable fetched moved install ratio durable_ratio e2e_ratio transfer_ratio second second_ratio; do
    printf '%-6s %11s %11s %11s %11s %11s %7sx %7sx %7sx %7sx' "$n" "$base" "$durable" "$fetched" "$moved" "$install" "$ratio" "$durable_ratio" "$e2e_ratio" "$transfer_ratio"
    [ -n "${second:-}" ] && printf ' %11s %7sx' "$second" "$second_ratio"
    printf '\n'
done < <(grep '^pair ' <<<"$out")
if [ "$kind" = signatures ]; then
    printf '%-44s %10s x   (aim: <= 2)\n' "ratio signatures' install / stored: median" "$(value map2_ratio_median)"
    printf '%-44s %10s x\n' "  spread: lowest .. highest" "$(value map2_ratio_min) .. $(value map2_ratio_max)"
fi
printf '%-44s %10s x   (aim: <= 1.20)\n' "ratio install / end-to-end baseline: median" "$(value end_to_end_ratio_median)"
printf '%-44s %10s x\n' "  spread: lowest .. highest" "$(value end_to_end_ratio_min) .. $(value end_to_end_ratio_max)"
printf '%-44s %10s x   (the floor: 1)\n' "ratio install / transfer alone: median" "$(value transfer_ratio_median)"
printf '%-44s %10s x\n' "  spread: lowest .. highest" "$(value transfer_ratio_min) .. $(value transfer_ratio_max)"
printf '%-44s %10s x\n' "ratio install / durable baseline: median" "$(value durable_ratio_median)"
printf '%-44s %10s x\n' "  spread: lowest .. highest" "$(value durable_ratio_min) .. $(value durable_ratio_max)"
printf '%-44s %10s x\n' "ratio install / baseline: median" "$(value ratio_median)"
printf '%-44s %10s x\n' "  spread: lowest .. highest" "$(value ratio_min) .. $(value ratio_max)"
printf '%-44s %10s MiB (aim: <= 4)\n' "client heap: peak growth during install" "$(value heap_peak_growth_mib)"
printf '%-44s %10s MiB\n' "client heap: reachable growth (after GC)" "$(value heap_live_growth_mib)"
printf '%-44s %10s MiB\n' "client heap: in use before the installs" "$(value heap_baseline_mib)"
printf '%-44s %10s\n' "collections during the installs" "$(value gc_count)"

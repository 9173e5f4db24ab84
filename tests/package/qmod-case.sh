#!/usr/bin/env bash
# Runs scripts/qmod.sh in its dry mode on a folder of host-built libraries and checks the
# package it writes, or, with a case other than "good", that it refuses a broken input.
#
#   qmod-case.sh <source dir> <libraries dir> <work dir> <case> [regex]
#     good              the package holds mod.json and every listed file at its root,
#                       nothing else; mod.json is the manifest unchanged; the late mod
#                       library is stripped although its input was not
#     missing-library   a file listed in libraryFiles is absent: qmod.sh fails naming it
#     bad-json          the manifest is not JSON: qmod.sh fails, writes no package
#     no-late           the manifest lists no mod library at all: qmod.sh fails
#     nested-name       a listed file name holds a folder: qmod.sh fails
set -euo pipefail
src=$1 libs=$2 work=$3 case=$4 regex=${5:-}
rm -rf "$work"
mkdir -p "$work/libs"
cp "$libs"/*.so "$work/libs/"
manifest=$work/mod.json
cp "$src/mod.json" "$manifest"
out=$work/out/test.qmod

case $case in
    missing-library) sed -i 's/"libraryFiles": \[\]/"libraryFiles": ["libextra.so"]/' "$manifest" ;;
    bad-json) sed -i 's/"id": "quilora-ruvud",/"id": "quilora-ruvud"/' "$manifest" ;;
    no-late) sed -i 's/"libquilora-ruvud.so"//' "$manifest" ;;
    nested-name) sed -i 's/"libquilora-ruvud.so"/"lib\/libquilora-ruvud.so"/' "$manifest" ;;
    good) ;;
    *) echo "unknown case $case" >&2; exit 2 ;;
esac
if [ "$case" != good ] && cmp -s "$src/mod.json" "$manifest"; then
    echo "case error: the manifest was not changed"
    exit 2
fi

set +e
output=$(bash "$src/scripts/qmod.sh" --from "$work/libs" --manifest "$manifest" --out "$out" 2>&1)
status=$?
set -e
echo "$output"
echo "exit status $status"

if [ "$case" != good ]; then
    [ "$status" != 0 ] || { echo "FAIL: qmod.sh accepted the broken input"; exit 1; }
    [ ! -e "$out" ] || { echo "FAIL: a package was written anyway"; exit 1; }
    grep -Eq -- "$regex" <<<"$output" || { echo "FAIL: output does not match: $regex"; exit 1; }
    exit 0
fi

[ "$status" = 0 ] || { echo "FAIL: qmod.sh failed"; exit 1; }
listed=$(cmake -DMANIFEST="$manifest" -P "$src/scripts/qmod-manifest.cmake" 2>&1 | awk '{print $2}')
expected=$(printf '%s\n' mod.json $listed | sort)
actual=$(unzip -Z1 "$out" | sort)
echo "package holds:"; echo "$actual"
if [ "$actual" != "$expected" ]; then
    echo "FAIL: expected exactly these entries at the root:"; echo "$expected"
    exit 1
fi
unzip -p "$out" mod.json | cmp -s - "$manifest" || { echo "FAIL: mod.json in the package differs"; exit 1; }
for f in $listed; do
    unzip -p "$out" "$f" >"$work/packed-$f"
    if [ "$f" = libquilora-ruvud.so ]; then
        readelf -S -W "$work/libs/$f" | grep -q ' \.symtab ' || { echo "case error: the input is already stripped"; exit 2; }
        readelf -S -W "$work/packed-$f" | grep -q ' \.symtab ' && { echo "FAIL: $f is not stripped in the package"; exit 1; }
        readelf -d -W "$work/packed-$f" >/dev/null || { echo "FAIL: $f in the package is no ELF library"; exit 1; }
    else
        cmp -s "$work/packed-$f" "$work/libs/$f" || { echo "FAIL: $f was altered"; exit 1; }
    fi
done
echo "package layout ok"

#!/usr/bin/env bash
# Packs the mod for the headset: a .qmod is a ZIP holding mod.json and the files it lists
# (lateModFiles, modFiles, libraryFiles, an optional cover image), all at the ZIP's root.
#
#   scripts/qmod.sh [--build DIR] [--out FILE]
#       After `cmake --build --preset android`: the manifest DIR/mod.json (written by the
#       configure), our stripped libraries from DIR/mod/, the others from extern/libs/
#       (or the QUILORA_EXTERN_DIR that DIR was configured with).
#       DIR defaults to build/android; FILE to DIR/quilora-ruvud.qmod.
#
#   scripts/qmod.sh --from DIR [--manifest FILE] [--out FILE]
#       Dry mode, for this machine: every listed file is taken from DIR (host-built
#       libraries standing in for the headset's) and our libraries are stripped here with
#       the host's strip. The manifest defaults to the repository's mod.json, FILE to
#       DIR/quilora-ruvud.qmod.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/android from= manifest= out=
while (($#)); do
    case $1 in
        --build) build=$2; shift 2 ;;
        --from) from=$2; shift 2 ;;
        --manifest) manifest=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
        *) echo "qmod.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done

fail() { echo "qmod.sh: $*" >&2; exit 1; }

if [ -n "$from" ]; then
    [ -d "$from" ] || fail "no folder $from"
    ours=$from theirs=$from
    manifest=${manifest:-$root/mod.json}
    out=${out:-$from/quilora-ruvud.qmod}
else
    # The platform libraries come from the extern folder that the build was configured with.
    extern=$(sed -n 's/^QUILORA_EXTERN_DIR:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
    ours=$build/mod theirs=${extern:-$root/extern}/libs
    manifest=${manifest:-$build/mod.json}
    out=${out:-$build/quilora-ruvud.qmod}
    [ -f "$manifest" ] || fail "no $manifest: configure and build first (cmake --preset android && cmake --build --preset android)"
fi
[ -f "$manifest" ] || fail "no manifest $manifest"
command -v zip >/dev/null || fail "zip is missing (apt-get install zip)"

if ! listing=$(cmake -DMANIFEST="$manifest" -P "$root/scripts/qmod-manifest.cmake" 2>&1); then
    echo "$listing" >&2
    fail "the manifest is not usable"
fi

readelf=$(command -v llvm-readelf || command -v readelf || true)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$manifest" "$stage/mod.json"
files=(mod.json)
while read -r kind name; do
    case $kind in
        late|early) src=$ours/$name ;;
        library) src=$theirs/$name ;;
        cover) src=$root/$name ;;
        *) continue ;;
    esac
    [ -f "$src" ] || fail "$name ($kind file of $(basename "$manifest")) is missing: no $src"
    [ -e "$stage/$name" ] && fail "$name is listed twice"
    cp "$src" "$stage/$name"
    if [ "$kind" = late ] || [ "$kind" = early ]; then
        if [ -n "$from" ]; then
            strip --strip-all "$stage/$name" || fail "cannot strip $src"
        fi
        if [ -n "$readelf" ] && "$readelf" -S -W "$stage/$name" | grep -q ' \.symtab '; then
            fail "$src is not stripped (ship the stripped build output, keep the debug copy)"
        fi
        if [ -z "$from" ] && [ -n "$readelf" ] && ! "$readelf" -h "$stage/$name" | grep -q 'Machine:.*AArch64'; then
            fail "$src is not an AArch64 library: build it with the NDK (cmake --preset android)"
        fi
    fi
    files+=("$name")
done <<<"$listing"

out=$(realpath -m "$out")
mkdir -p "$(dirname "$out")"
rm -f "$out"
(cd "$stage" && zip -q -X "$out.tmp" "${files[@]}")
mv "$out.tmp" "$out"
echo "Wrote $out:"
for f in "${files[@]}"; do echo "  $f"; done

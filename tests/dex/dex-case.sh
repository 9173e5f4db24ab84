#!/usr/bin/env bash
# One case of the class-image check: assembles the smali fixtures into a DEX, alters it
# as the case asks, runs the checker and compares its exit status and message.
#
#   dex-case.sh <fixtures dir> <work dir> [options] -- <pass|fail> <regex>
#
# Environment: DEX_CHECK, the checker's command line (words separated by spaces); SMALI,
# the smali command (default smali).
#
# Options, applied in this order:
#   --api N          smali's API level (default 29, which writes format 039)
#   --sed EXPR       sed expression applied to Bridge.smali before assembling
#   --patch OFF:TXT  overwrite bytes at OFF with the ASCII text TXT
#   --flip OFF       invert the byte at OFF
#   --truncate N     keep only the first N bytes
#   --not-dex        check a text file instead of an image
#   --folder         check a d8-like output folder holding the image as classes.dex
#   --extra NAME     with --folder: put a copy of the image beside it as NAME
set -euo pipefail
fixtures=$1 work=$2
shift 2
read -r -a check <<<"${DEX_CHECK:?DEX_CHECK names the checker command}"
api=29 sed_expr= patch= flip= truncate= not_dex= folder= extra=
while [ "$1" != -- ]; do
    case $1 in
        --api) api=$2; shift 2 ;;
        --sed) sed_expr=$2; shift 2 ;;
        --patch) patch=$2; shift 2 ;;
        --flip) flip=$2; shift 2 ;;
        --truncate) truncate=$2; shift 2 ;;
        --not-dex) not_dex=1; shift ;;
        --folder) folder=1; shift ;;
        --extra) extra=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
expect=$2 regex=$3

rm -rf "$work"
mkdir -p "$work/src" "$work/out"
cp "$fixtures"/*.smali "$work/src/"
if [ -n "$sed_expr" ]; then
    sed -i -e "$sed_expr" "$work/src/Bridge.smali"
    if cmp -s "$fixtures/Bridge.smali" "$work/src/Bridge.smali"; then
        echo "case error: the sed expression changed nothing" >&2
        exit 2
    fi
fi
image=$work/out/classes.dex
"${SMALI:-smali}" assemble --api "$api" -o "$image" "$work"/src/*.smali
if [ -n "$patch" ]; then
    printf '%s' "${patch#*:}" | dd of="$image" bs=1 seek="${patch%%:*}" conv=notrunc status=none
fi
if [ -n "$flip" ]; then
    byte=$(od -An -tu1 -j "$flip" -N1 "$image" | tr -d ' ')
    printf "\\$(printf '%03o' $((255 - byte)))" | dd of="$image" bs=1 seek="$flip" conv=notrunc status=none
fi
if [ -n "$truncate" ]; then
    truncate -s "$truncate" "$image"
fi
if [ -n "$not_dex" ]; then
    image=$work/src/Bridge.smali
fi
target=$image
if [ -n "$folder" ]; then
    target=$work/out
    if [ -n "$extra" ]; then
        cp "$image" "$work/out/$extra"
    fi
fi

set +e
output=$("${check[@]}" "$target" 2>&1)
status=$?
set -e
echo "$output"
echo "exit status $status"
case $expect in
    pass) [ "$status" = 0 ] || { echo "FAIL: expected the image to pass"; exit 1; } ;;
    fail) [ "$status" = 1 ] || { echo "FAIL: expected the check to reject the image (status 1)"; exit 1; } ;;
esac
if ! grep -Eq -- "$regex" <<<"$output"; then
    echo "FAIL: output does not match: $regex"
    exit 1
fi

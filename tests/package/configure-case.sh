#!/usr/bin/env bash
# One case of the headset configure's checks: lays out fake NDK, SDK and extern/ folders as
# the case asks, configures a fresh build folder for QUILORA_PLATFORM=android and expects
# the configure to stop with output matching every given regex.
#
#   configure-case.sh <source dir> <work dir> <ndk> <sdk> <extern> <regex>...
#     ndk:    none (no variable) | bad (a folder that is no NDK) | stub (a toolchain file
#             that leaves the host compiler in place)
#     sdk:    none | empty | old (build-tools but only platform 28) | full (several
#             build-tools and platforms, to see which ones are picked)
#     extern: none | no-bsml (every header, every library but libbsml.so) | full |
#             versioned (the hook library under a versioned file name, as qpm can restore it) |
#             soname (the hook library's file under the plain name, its SONAME versioned)
# The service origin is QUILORA_CASE_ORIGIN, by default one that a headset build accepts.
set -euo pipefail
src=$1 work=$2 ndk=$3 sdk=$4 ext=$5
shift 5

rm -rf "$work"
mkdir -p "$work"
unset ANDROID_NDK ANDROID_NDK_HOME ANDROID_HOME ANDROID_SDK_ROOT

case $ndk in
    none) ;;
    bad) mkdir -p "$work/ndk-bad"; export ANDROID_NDK_HOME=$work/ndk-bad ;;
    stub)
        mkdir -p "$work/ndk/build/cmake"
        echo "# stand-in for the NDK's toolchain file" >"$work/ndk/build/cmake/android.toolchain.cmake"
        export ANDROID_NDK=$work/ndk ;;
esac

tools() { for v in "$@"; do mkdir -p "$work/sdk/build-tools/$v"; touch "$work/sdk/build-tools/$v/d8"; done; }
platforms() { for n in "$@"; do mkdir -p "$work/sdk/platforms/android-$n"; touch "$work/sdk/platforms/android-$n/android.jar"; done; }
case $sdk in
    none) ;;
    empty) mkdir -p "$work/sdk" ;;
    old) tools 34.0.0; platforms 28 ;;
    full) tools 9.0.0 35.0.0 34.0.0; platforms 28 33 29 ;;
esac
[ "$sdk" = none ] || export ANDROID_HOME=$work/sdk

extern=$work/extern
if [ "$ext" != none ]; then
    for h in beatsaber-hook/shared/utils/hooking.hpp bsml/shared/BSML.hpp \
        songcore/shared/SongCore.hpp paper2_scotland2/shared/logger.hpp \
        scotland2/shared/modloader.h; do
        mkdir -p "$extern/includes/$(dirname "$h")"
        touch "$extern/includes/$h"
    done
    mkdir -p "$extern/libs"
    for l in libbeatsaber-hook.so libbsml.so libsongcore.so libpaper2_scotland2.so \
        libcustom-types.so libsl2.so; do
        touch "$extern/libs/$l"
    done
    case $ext in
        no-bsml) rm "$extern/libs/libbsml.so" ;;
        versioned) mv "$extern/libs/libbeatsaber-hook.so" "$extern/libs/libbeatsaber-hook_6_4_2.so" ;;
        soname) cc -shared -o "$extern/libs/libbeatsaber-hook.so" -Wl,-soname,libbeatsaber-hook_6_4_2.so \
            "$src/tests/package/stub.c" ;;
    esac
fi

set +e
output=$(cmake -S "$src" -B "$work/build" -DQUILORA_PLATFORM=android \
    -DQUILORA_ORIGIN="${QUILORA_CASE_ORIGIN:-https://maps.velmorrow.net}" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/AndroidToolchain.cmake" \
    -DQUILORA_EXTERN_DIR="$extern" 2>&1)
status=$?
set -e
echo "$output"
echo "exit status $status"
[ "$status" != 0 ] || { echo "FAIL: the configure did not stop"; exit 1; }
for regex in "$@"; do
    # CMake wraps long messages; match against the output joined into one line.
    if ! tr '\n' ' ' <<<"$output" | tr -s ' ' | grep -Eq -- "$regex"; then
        echo "FAIL: output does not match: $regex"
        exit 1
    fi
done

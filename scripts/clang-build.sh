#!/usr/bin/env bash
# A second host build with Debian's clang (the compiler family of the NDK), so that nothing
# GCC-only creeps into the native sources. Builds in build/clang; runs no tests.
#
#   scripts/clang-build.sh [target...]     default: every target of the project
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang >/dev/null && command -v clang++ >/dev/null || {
    echo "clang-build.sh: clang is missing (bash scripts/deps.sh installs it)" >&2
    exit 1
}
dir=build/clang
# A folder first configured with another compiler cannot switch: start it again.
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
fi
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILORA_PLATFORM=host -DQUILORA_LOOPBACK_NET=127.0.9 >/dev/null
args=()
for t in "$@"; do args+=(--target "$t"); done
cmake --build "$dir" -j2 "${args[@]}"
echo "clang build OK: $(clang++ --version | head -1)"

#!/usr/bin/env bash
# A second host build with Debian's clang (the compiler family of the NDK), so that nothing
# GCC-only creeps into the native sources, and with AddressSanitizer and
# UndefinedBehaviorSanitizer (QUILORA_SANITIZE), so that the native tests run under them
# (scripts/test.sh runs them: ctest --test-dir build/clang -L native). Builds in build/clang;
# runs no tests.
#
#   scripts/clang-build.sh [target...]     default: every target of the project
#
# QUILORA_LOOPBACK_NET (default 127.0.9) is the network of the folder's test addresses: give a
# copy whose tests run beside another's a network of its own.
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
    -DQUILORA_PLATFORM=host -DQUILORA_SANITIZE=ON \
    -DQUILORA_LOOPBACK_NET="${QUILORA_LOOPBACK_NET:-127.0.9}" >/dev/null
args=()
for t in "$@"; do args+=(--target "$t"); done
cmake --build "$dir" -j2 "${args[@]}"
echo "clang build OK (AddressSanitizer, UndefinedBehaviorSanitizer): $(clang++ --version | head -1)"

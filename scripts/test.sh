#!/usr/bin/env bash
# The test command: installs what is missing, checks the format, configures, builds (with GCC,
# and once more with clang, the headset compiler's family, under AddressSanitizer and
# UndefinedBehaviorSanitizer), then runs every test, and the native tests once more in the
# sanitizer build. Arguments go to both ctest runs (e.g. -R hook).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# One format for the C++ and Java: a file out of it fails the command before anything builds.
bash scripts/format.sh --check
cmake --preset host >/dev/null
cmake --build --preset host
bash scripts/clang-build.sh
ctest --preset host "$@"
# The native tests under the sanitizers: any report fails its test (build/clang, -L native).
ctest --test-dir build/clang -L native -j2 --output-on-failure "$@"

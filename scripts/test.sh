#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds (with GCC, and once more with
# clang, the headset compiler's family), then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset host >/dev/null
cmake --build --preset host
bash scripts/clang-build.sh
ctest --preset host "$@"

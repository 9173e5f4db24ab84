#!/usr/bin/env bash
# The run command: builds everything for this machine and says where the outputs are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset host >/dev/null
cmake --build --preset host
echo
echo "Built:"
for f in build/host/quilora-service.jar build/host/quilora-standin.jar build/host/mod/libquilora-ruvud.so; do
    [ -e "$f" ] && echo "  $f"
done

#!/usr/bin/env bash
# One format for the C++ and Java of the mod, the service client, the stand-ins, the simulator,
# tests/ and bench/: Debian 12's clang-format (14) with the top folder's .clang-format.
#
#   scripts/format.sh            rewrites every file that is not in the format
#   scripts/format.sh --check    changes nothing; lists the files that are not, and fails
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || {
    echo "format.sh: clang-format is missing (bash scripts/deps.sh installs it)" >&2
    exit 1
}
mapfile -t files < <(git ls-files -- mod service catalogue scores standins sim tests bench \
    | grep -E '\.(cpp|hpp|h|java)$')
if [ "${1:-}" = --check ]; then
    bad=()
    for f in "${files[@]}"; do
        clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
    done
    if ((${#bad[@]})); then
        printf 'Not in the format (bash scripts/format.sh rewrites them):\n' >&2
        printf '  %s\n' "${bad[@]}" >&2
        exit 1
    fi
    echo "format OK: ${#files[@]} files ($(clang-format --version))"
else
    clang-format -i "${files[@]}"
fi

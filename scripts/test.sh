#!/usr/bin/env bash
# Installs what is missing, builds the dev preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
extra=()
[ -n "${CI:-}" ] && extra+=(-DORVEL_WERROR=ON)
cmake --preset dev "${extra[@]}"
cmake --build --preset dev
ctest --preset dev "$@"

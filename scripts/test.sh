#!/usr/bin/env bash
# Installs what is missing, builds the dev preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
extra=()
[ -n "${CI:-}" ] && extra+=(-DORVEL_WERROR=ON)
cmake --preset dev "${extra[@]}"
cmake --build --preset dev
# A failing test runs once more; the failed attempt stays in the log. A --repeat of the caller's wins.
repeat=(--repeat until-pass:2)
for arg in "$@"; do
  case "$arg" in --repeat*) repeat=() ;; esac
done
ctest --preset dev "${repeat[@]}" "$@"

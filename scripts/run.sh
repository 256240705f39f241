#!/usr/bin/env bash
# Installs what is missing, builds the release preset (no test hooks) and starts the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release
cmake --build --preset release
exec ./build/release/orvel "$@"

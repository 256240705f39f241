#!/usr/bin/env bash
# Builds the benchmarks optimised (build/bench: release flags, no test hooks, no window) and runs
# every one of them. Each compares the launcher with a peer tool on the same data and prints the
# ratio. Extra arguments go to every benchmark executable (for example --benchmark_filter=sha1).
# Generated data is kept under ${ORVEL_BENCH_DIR:-$TMPDIR/orvel-bench} and reused by later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${ORVEL_SKIP_DEPS:-}" ] || bash scripts/deps.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEL_TESTS=ON \
  -DORVEL_TEST_HOOKS=OFF -DORVEL_SHELL=OFF >/dev/null
mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's/^\(bench_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no benchmarks found" >&2
  exit 1
fi
ninja -C "$build" "${targets[@]}"
status=0
for target in "${targets[@]}"; do
  echo "== $target"
  "$build/bench/$target" "$@" || status=1
done
exit "$status"

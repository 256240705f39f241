#!/usr/bin/env bash
# Builds the benchmarks optimised (build/bench: release flags, no test hooks, no window) and runs
# every one of them. Each compares the launcher with a peer tool on the same data and prints the
# ratio. Extra arguments go to every benchmark executable (for example --rounds=10). At the end,
# every "ratio |" line the benchmarks printed (see bench/paired.hpp) comes out as one table: the
# min/median/max of ours / peer over the paired rounds, the goal, and whether the median meets it.
# ORVEL_BENCH_SHELL=1 adds the shell benches to the run and the table: the window against MiniBrowser
# (bench/shell/run_bench.py), the modpacks grid and search (modpacks_page.py), the live console
# (console_page.py), the local server's console (host_console_page.py) and the Lethal Company catalog
# and modpacks list (lc_catalog_page.py).
# Generated data is kept under ${ORVEL_BENCH_DIR:-$TMPDIR/orvel-bench} and reused by later runs
# (the game-file benchmarks rebuild theirs in a folder there and remove it when done).
#
# Benchmarks against the loopback fakes need the client's network overrides, which exist only
# with test hooks: those are built and run from a second release build (build/bench-gf).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${ORVEL_SKIP_DEPS:-}" ] || bash scripts/deps.sh

bench_targets() {
  ninja -C "$1" -t targets all | sed -n 's/^\(bench_[A-Za-z0-9_]*\): .*/\1/p' | sort -u
}

build=build/bench
hooked_build=build/bench-gf
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEL_TESTS=ON \
  -DORVEL_TEST_HOOKS=OFF -DORVEL_SHELL=OFF >/dev/null
cmake -S . -B "$hooked_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEL_TESTS=ON \
  -DORVEL_TEST_HOOKS=ON -DORVEL_SHELL=OFF >/dev/null
mapfile -t targets < <(bench_targets "$build")
# Only those that the build without hooks leaves out.
mapfile -t hooked_targets < <(comm -13 <(bench_targets "$build") <(bench_targets "$hooked_build"))
if [ "${#targets[@]}" -eq 0 ] && [ "${#hooked_targets[@]}" -eq 0 ]; then
  echo "no benchmarks found" >&2
  exit 1
fi
[ "${#targets[@]}" -eq 0 ] || ninja -C "$build" "${targets[@]}"
[ "${#hooked_targets[@]}" -eq 0 ] || ninja -C "$hooked_build" "${hooked_targets[@]}"
status=0
ratios=$(mktemp)
trap 'rm -f "$ratios"' EXIT
run_one() {
  echo "== $2"
  "$1/bench/$2" "${@:3}" | tee -a "$ratios" || status=1
}
for target in "${targets[@]}"; do run_one "$build" "$target" "$@"; done
for target in "${hooked_targets[@]}"; do run_one "$hooked_build" "$target" "$@"; done
# The shell bench needs a display server and a build with the shell and test hooks (build/dev).
if [ -n "${ORVEL_BENCH_SHELL:-}" ]; then
  echo "== shell"
  python3 bench/shell/run_bench.py --build "${ORVEL_BENCH_SHELL_BUILD:-build/dev}" "$@" | tee -a "$ratios" ||
    status=1
  for page in modpacks_page console_page host_console_page lc_catalog_page; do
    echo "== shell: $page"
    python3 "bench/shell/$page.py" --build "${ORVEL_BENCH_SHELL_BUILD:-build/dev}" "$@" | tee -a "$ratios" ||
      status=1
  done
fi
echo
echo "== ratios (ours / peer over paired rounds), load: $(cut -d' ' -f1-3 /proc/loadavg)"
{ grep '^ratio |' "$ratios" || true; } | awk -F' [|] ' '
  BEGIN { printf "%-48s %-28s %7s %7s %7s  %-8s %s\n", "work", "peer", "min", "median", "max", "goal", "" }
  { printf "%-48s %-28s %7s %7s %7s  %-8s %s\n", $2, $3, $4, $5, $6, $7, $8 }'
# Figures with a ceiling of their own (see print_limit in bench/paired.hpp).
if grep -q '^limit |' "$ratios"; then
  echo
  echo "== limits"
  grep '^limit |' "$ratios" | awk -F' [|] ' '
    BEGIN { printf "%-48s %14s  %-14s %s\n", "work", "measured", "goal", "" }
    { printf "%-48s %14s  %-14s %s\n", $2, $3, $4, $5 }'
fi
exit "$status"

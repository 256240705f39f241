#!/usr/bin/env bash
# Pictures of the interface for a person to look at (not a test): the real window at 1180x720 and
# 740x480 under Xvfb, and the page in headless Chromium at 700 and 360 px wide.
#   bash scripts/screenshots.sh [out-dir]     (default build/screenshots; needs the dev build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/screenshots}"
mkdir -p "$out"
ORVEL_SCREENSHOT_DIR="$out" "$root/build/dev/tests/e2e_tests" --gtest_filter='PageShellWindow.Screenshots:ModpacksWindow.Screenshots'
ORVEL_SCREENSHOT_DIR="$out" "$root/build/dev/tests/e2e_tests" --gtest_filter='MinecraftPlayWindow.Screenshots:CatalogScreensWindow.Screenshots'
# The server dialog on the way through hosting, in the hosting tests' own network namespace; the
# General panel with an offer of the fake release channel.
ORVEL_SCREENSHOT_DIR="$out" "$root/tests/minecraft_host/in_network_namespace.sh" lan \
  "$root/build/dev/tests/e2e_tests" --gtest_filter='HostWindow.ThePanel*'
ORVEL_SCREENSHOT_DIR="$out" "$root/build/dev/tests/e2e_tests" --gtest_filter='SelfUpdateWindow.AFailedInstall*'
ORVEL_SCREENSHOT_DIR="$out" "$root/build/dev/tests/e2e_tests" --gtest_filter='AccountWindow.Screenshots'
ORVEL_SCREENSHOT_DIR="$out" "$root/build/dev/tests/e2e_tests" --gtest_filter='LethalCompanyScreens.Screenshots'

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$root/ui" >/dev/null 2>&1 &
server=$!
profile=$(mktemp -d)
trap 'kill "$server"; rm -rf "$profile"' EXIT
for _ in $(seq 50); do curl -fs "http://127.0.0.1:$port/" >/dev/null && break; sleep .1; done
flags=(--headless --disable-gpu --disable-background-networking --disable-component-update --disable-sync
  --no-first-run --hide-scrollbars --force-prefers-reduced-motion --virtual-time-budget=3000)
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
for size in 700x720 360x720; do
  for page in game library; do
    chromium "${flags[@]}" --user-data-dir="$profile" --window-size="${size/x/,}" \
      --screenshot="$out/chromium-$page-${size%x*}.png" "http://127.0.0.1:$port/index.html#$page" >/dev/null 2>&1
  done
done
node "$root/tests/ui/narrow-shots.mjs" "$out"
ls "$out"/*.png

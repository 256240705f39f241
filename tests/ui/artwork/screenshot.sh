#!/usr/bin/env bash
# Screenshots of the artwork check page (the mark, the icons, the hero, the cover and the frame)
# at the window's default and smallest sizes, for a person to look at:
#   bash tests/ui/artwork/screenshot.sh [out-dir]     (default build/artwork-shots)
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
out="${1:-$root/build/artwork-shots}"
mkdir -p "$out"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$root" >/dev/null 2>&1 &
server=$!
trap 'kill "$server"' EXIT
for _ in $(seq 50); do curl -fs "http://127.0.0.1:$port/" >/dev/null && break; sleep .1; done
flags=(--headless --disable-gpu --disable-background-networking --disable-component-update --disable-sync
  --no-first-run --hide-scrollbars --force-prefers-reduced-motion --virtual-time-budget=4000)
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
profile=$(mktemp -d)
for size in 1180x720 740x480; do
  for part in home library sheet; do
    chromium "${flags[@]}" --user-data-dir="$profile" --window-size="${size/x/,}" \
      --screenshot="$out/$part-$size.png" \
      "http://127.0.0.1:$port/tests/ui/artwork/index.html?part=$part" >/dev/null 2>&1
    echo "$out/$part-$size.png"
  done
  for game in lethal-company repo peak content-warning; do
    chromium "${flags[@]}" --user-data-dir="$profile" --window-size="${size/x/,}" \
      --screenshot="$out/home-$game-$size.png" \
      "http://127.0.0.1:$port/tests/ui/artwork/index.html?part=home&game=$game" >/dev/null 2>&1
    echo "$out/home-$game-$size.png"
  done
done
rm -rf "$profile"

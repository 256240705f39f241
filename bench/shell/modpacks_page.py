#!/usr/bin/env python3
"""The modpacks screen against a bare page of the same cards, in the launcher and in MiniBrowser.

Lays out 2,048 modpacks in the own data root (every eighth with a picture) and one modpack with
2,048 mods in the sibling root, and writes the peer's bare pages beside a copy of ui/: the same 2,048 cards as static
markup under the same style sheets and pictures, with no script; and the same 2,048 content rows
with a few lines of script that put the rows matching a search back into the list.

Page-side measurements, each a function of a run_bench.Session, so run_bench.py can call them:
  grid_paint_ms        launcher: the route change to the painted grid; peer: navigation start to
                       the grid painted (both: all cards in the document and two frames after);
  scroll_frames_ms     median and 95th percentile of the frame times while the window scrolls
                       from top to bottom, a third of a window per frame;
  search_keystroke_ms  median time from a keystroke in the content search to the next frame
                       after the list was redrawn.
Goals: grid paint within 1.5x of the peer, median and 95th-percentile frame times within 1.25x,
a keystroke's redraw within 1.5x. Not part of CTest.

usage: bench/shell/modpacks_page.py [--build build/dev] [--runs 3]
"""
import argparse
import html
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402  (the drivers, sessions and the local server)

ROOT = run_bench.ROOT
PACKS = 2048
PICTURE_EVERY = 8
MODS = 2048
OWN_ROOT = "dev.orvel.design-preview"
# The back end reads at most 2,048 entries of a root's folder: the big modpack lives in the sibling's.
SIBLING_ROOT = "dev.orvel.launcher"
BIG_PACK = "big_pack"
KEYSTROKES = ["m", "mo", "mod", "mod-", "mod-1", "mod-10", "mod-1", "mod-", "mod", "mo", "m", ""]
LOADERS = ["Fabric", "Forge", "NeoForge", "Quilt", "Vanilla"]


def png(width, height, seed):
    """An RGB PNG with a gradient, so no two pictures decode alike."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes(((x * 255 // width + seed * 37) % 256, (y * 255 // height) % 256, (seed * 91) % 256))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")


def pack_name(i):
    return f"Bench pack {i:04d}"


def write_data(data_home, site):
    """The own root's modpacks, the big modpack's mods, and the pictures the bare page links."""
    instances = os.path.join(data_home, OWN_ROOT, "instances")
    pictures = os.path.join(site, "bench-pictures")
    os.makedirs(pictures, exist_ok=True)
    for i in range(PACKS):
        folder = os.path.join(instances, f"pack_{i:04d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "orvel-instance.json"), "w") as f:
            json.dump({"name": pack_name(i), "version": "1.20.1", "gameVersion": "1.20.1",
                       "loader": LOADERS[i % len(LOADERS)]}, f)
        if i % PICTURE_EVERY == 0:
            picture = png(330, 200, i)
            with open(os.path.join(folder, ".orvel-icon.png"), "wb") as f:
                f.write(picture)
            with open(os.path.join(pictures, f"{i:04d}.png"), "wb") as f:
                f.write(picture)
    big = os.path.join(data_home, SIBLING_ROOT, "instances", BIG_PACK)
    os.makedirs(os.path.join(big, "mods"), exist_ok=True)
    with open(os.path.join(big, "orvel-instance.json"), "w") as f:
        json.dump({"name": "Big pack", "version": "1.20.1", "gameVersion": "1.20.1", "loader": "Fabric"}, f)
    for i in range(MODS):
        with open(os.path.join(big, "mods", f"mod-{i:04d}.jar"), "wb") as f:
            f.write(b"jar")


def names_in_list_order():
    """The cards as the back end sorts them: by name without case, the big pack among them."""
    cards = [(pack_name(i), i) for i in range(PACKS)] + [("Big pack", None)]
    return sorted(cards, key=lambda c: c[0].lower())


HEAD = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Bare modpacks</title>
<link rel="stylesheet" href="./preview.css"><link rel="stylesheet" href="./motion.css">
<link rel="stylesheet" href="./launcher-settings.css"><link rel="stylesheet" href="./scroll-motion.css">
"""


def write_bare_pages(site):
    cards = []
    for name, i in names_in_list_order():
        loader = "Fabric" if i is None else LOADERS[i % len(LOADERS)]
        picture = (f'<img alt="" loading="lazy" src="./bench-pictures/{i:04d}.png">'
                   if i is not None and i % PICTURE_EVERY == 0 else "")
        cards.append(
            '<article class="library-tile modpack-tile"><a class="modpack-link" href="#">'
            f'<span class="modpack-art modpack-card-art">{picture}</span>'
            f'<h2 class="tile-caption">{html.escape(name)}</h2><p class="modpack-meta">1.20.1 · {loader}</p></a>'
            '<button type="button" class="library-favorite favorite-toggle" aria-pressed="false"></button></article>')
    with open(os.path.join(site, "bench-bare-grid.html"), "w") as f:
        f.write(HEAD + "</head><body><main><section class=\"view library-view content-wrap\">"
                "<div class=\"library-ambient\"></div><div class=\"section-heading library-heading\"><h2>Modpacks</h2></div>"
                f"<div class=\"game-grid modpack-grid\" id=\"modpack-grid\">{''.join(cards)}</div></section></main></body></html>")
    rows = []
    for i in range(MODS):
        rows.append(
            '<li><article class="mod-result"><a class="mod-result-link" href="#">'
            '<span class="mod-card-art"><img alt="" hidden></span><span class="mod-result-copy">'
            f'<h2 class="tile-caption">mod-{i:04d}</h2><span class="mod-result-summary">mod-{i:04d}.jar · 3 B</span></span>'
            '<span class="mod-result-downloads">Enabled</span></a></article></li>')
    with open(os.path.join(site, "bench-bare-rows.html"), "w") as f:
        f.write(HEAD + '<script type="module" src="./bench-bare-rows.js"></script></head><body><main>'
                '<section class="view library-view content-wrap"><input id="pack-content-search" type="search">'
                f'<ul id="pack-content-list" class="pack-content-list">{"".join(rows)}</ul></section></main></body></html>')
    with open(os.path.join(site, "bench-bare-rows.js"), "w") as f:
        f.write("const list = document.getElementById('pack-content-list');\n"
                "const rows = [...list.children].map((row) => [row, row.textContent.toLowerCase()]);\n"
                "document.getElementById('pack-content-search').addEventListener('input', (event) => {\n"
                "  const needle = event.target.value.trim().toLowerCase();\n"
                "  list.replaceChildren(...rows.filter(([, text]) => text.includes(needle)).map(([row]) => row));\n"
                "});\n")


# Both pages: resolves once every card is in the document and two frames have been drawn after.
GRID_READY = """
const expected = %d;
const ready = () => document.querySelectorAll('#modpack-grid .modpack-tile').length === expected;
const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
"""

GRID_ROUTE = GRID_READY + """
const started = performance.now();
location.hash = '#modpacks';
const wait = () => { if (ready()) painted().then(() => done(performance.now() - started)); else requestAnimationFrame(wait); };
wait();
"""

GRID_LOAD = GRID_READY + """
const wait = () => { if (ready() && document.readyState === 'complete') painted().then(() => done(performance.now())); else requestAnimationFrame(wait); };
wait();
"""

# One stretch of the scroll, at most SCROLL_STRETCH frames from where the last one stopped (a script has 30 s);
# answers the frame times and whether the bottom was reached.
SCROLL = """
const frames = [];
const step = Math.max(1, Math.round(innerHeight / 3));
const limit = %d;
const bottom = () => scrollY + innerHeight >= document.documentElement.scrollHeight - 1;
let last = 0;
const tick = (now) => {
  frames.push(now - last);
  last = now;
  if (bottom() || frames.length >= limit) { done([frames, bottom()]); return; }
  window.scrollBy(0, step);
  requestAnimationFrame(tick);
};
requestAnimationFrame((now) => { last = now; window.scrollBy(0, step); requestAnimationFrame(tick); });
"""
SCROLL_STRETCH = 60

SEARCH = """
const keys = %s;
const search = document.getElementById('pack-content-search');
const list = document.getElementById('pack-content-list');
const wait = () => new Promise((resolve) => {
  const check = () => (list.children.length === %d ? resolve() : requestAnimationFrame(check));
  check();
});
const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
(async () => {
  await wait();
  const times = [];
  for (const key of keys) {
    const started = performance.now();
    search.value = key;
    search.dispatchEvent(new Event('input', { bubbles: true }));
    await frame();
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  done(times[Math.floor(times.length / 2)]);
})().catch((e) => done('failed: ' + e));
"""


def grid_paint_ms(session, launcher):
    if launcher:
        return session.run(GRID_ROUTE % (PACKS + 1))
    return session.run(GRID_LOAD % (PACKS + 1))


def scroll_frames_ms(session):
    session.run("window.scrollTo(0, 0); requestAnimationFrame(() => done(null));")
    frames = []
    while True:
        stretch, at_bottom = session.run(SCROLL % SCROLL_STRETCH)
        frames += stretch
        if at_bottom or not stretch:
            break
    frames.sort()
    return frames[len(frames) // 2], frames[min(len(frames) - 1, int(len(frames) * 0.95))]


def search_keystroke_ms(session, launcher):
    if launcher:
        session.run("location.hash = '#modpacks/existing%3A" + BIG_PACK + "'; done(null);")
    return session.run(SEARCH % (json.dumps(KEYSTROKES), MODS))


def measure_launcher(driver, launcher):
    s = driver.session(launcher)
    try:
        s.run(run_bench.PAINT)
        paint = grid_paint_ms(s, True)
        median, p95 = scroll_frames_ms(s)
        return {"grid": paint, "frame50": median, "frame95": p95, "search": search_keystroke_ms(s, True)}
    finally:
        s.close()


def measure_peer(driver, base_url):
    s = driver.session(run_bench.MINIBROWSER, ["--automation"])
    try:
        s.navigate(base_url + "/bench-bare-grid.html")
        paint = grid_paint_ms(s, False)
        median, p95 = scroll_frames_ms(s)
        s.navigate(base_url + "/bench-bare-rows.html")
        return {"grid": paint, "frame50": median, "frame95": p95, "search": search_keystroke_ms(s, False)}
    finally:
        s.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    launcher = os.path.join(args.build, "orvel")
    for path in (launcher, run_bench.MINIBROWSER):
        if not os.path.exists(path):
            sys.exit(f"missing {path}")
    work = tempfile.mkdtemp(prefix="orvel-bench-modpacks-")
    site = os.path.join(work, "site")
    shutil.copytree(os.path.join(ROOT, "ui"), site)
    write_data(os.path.join(work, "data"), site)
    write_bare_pages(site)
    server = run_bench.serve(site)
    base_url = f"http://127.0.0.1:{server.server_address[1]}"
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    display = os.read(read_fd, 32).decode().strip()
    env = dict(os.environ, DISPLAY=":" + display, ORVEL_AUTOMATION="1",
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_CACHE_HOME=os.path.join(work, "cache"))
    driver = run_bench.Driver(env)
    rows = [
        ("modpack grid of 2,048 painted (ms): route change vs bare page", "grid", 1.5),
        ("frame time scrolling the grid, median (ms)", "frame50", 1.25),
        ("frame time scrolling the grid, 95th percentile (ms)", "frame95", 1.25),
        ("content search keystroke over 2,048 mods (ms)", "search", 1.5),
    ]
    ours, peers = [], []
    try:
        for round_ in range(-1, args.runs):  # round -1 warms up and is not kept
            if round_ % 2 == 0:
                a, b = measure_launcher(driver, launcher), measure_peer(driver, base_url)
            else:
                b, a = measure_peer(driver, base_url), measure_launcher(driver, launcher)
            if round_ >= 0:
                ours.append(a)
                peers.append(b)
    finally:
        driver.stop()
        xvfb.terminate()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{args.runs} paired rounds after a warm-up; peer: MiniBrowser on bare pages of the same cards and rows")
    for name, key, goal in rows:
        low, mid, high = run_bench.spread([o[key] / p[key] for o, p in zip(ours, peers)])
        verdict = "yes" if mid <= goal else "no"
        print(f"ratio | {name} | MiniBrowser | {low:.3f} | {mid:.3f} | {high:.3f} | {goal} | {verdict}")
        print(f"  {name}: launcher {statistics.median(o[key] for o in ours):.2f}, "
              f"peer {statistics.median(p[key] for p in peers):.2f} (medians)")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The modpacks screen against a bare page of the same cards, in the launcher and in MiniBrowser.

Lays out 2,048 modpacks in the own data root (every eighth with a picture) and one modpack with
2,048 mods in the sibling root; every browser gets a fresh copy of them in its own profile.

The peer (MiniBrowser) opens pages written beside its copy of ui/ from index.html as shipped: the
launcher's frame (title bar, workspace and socials rails, icon bank, every view's markup) with its
script taken out and the state the boot and router leave drawn in as markup, under the same style
sheets. The first shows the modpacks view with the same 2,049 cards (the big modpack among them)
built from the page's own card template, every eighth with the same picture; its one script, at
the end, only marks the frame its cards are painted in.
The second shows the big modpack's content list with the same 2,048 rows built from the page's row
template, and a few lines of script that put the rows matching the search back into the list.

Paired rounds (pagebench.page_pair: one unmeasured warm-up, the order turning every round):
  grid paint     launcher: from the route change to the grid painted; peer: from navigation start
                 to the same (both: the second frame after every card is in the document; the
                 peer's page is opened from the booted home in the same process, as ours is);
  frame times    median and 95th percentile while the window scrolls from top to bottom, a third
                 of a window per frame, in both from a grid painted and left for the same 1.5 s;
  search         median time from a keystroke in the content search to the next frame after the
                 list was redrawn.
Goals: grid paint within 1.5x of the peer, median and 95th-percentile frame times within 1.25x,
a keystroke's redraw within 1.5x. Prints bench/paired.hpp's "ratio |" lines. Not part of CTest.

usage: bench/shell/modpacks_page.py [--build build/dev] [--rounds 3] [--after-motion]
"""
import argparse
import html
import json
import os
import re
import shutil
import struct
import sys
import zlib

sys.dont_write_bytecode = True  # no compiled cache left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagebench import PEER_NAME, ROOT, Stage, page_pair, ratio_line  # noqa: E402

BARE_GRID = "bench-bare-grid.html"
BARE_ROWS = "bench-bare-rows.html"
BARE_ROWS_SCRIPT = "bench-bare-rows.js"
# The bare grid's only script, at the end of its body: it runs once every card is parsed and marks
# the second frame after, as ours is timed to the second frame after its cards are in.
BARE_PAINTED_SCRIPT = "bench-bare-painted.js"
PAINTED_MARK = "bench:grid-painted"
PACKS = 2048
PICTURE_EVERY = 8
MODS = 2048
OWN_ROOT = "dev.orvel.design-preview"
# The back end reads at most 2,048 entries of a root's folder: the big modpack lives in the sibling's.
SIBLING_ROOT = "dev.orvel.launcher"
BIG_PACK = "big_pack"
KEYSTROKES = ["m", "mo", "mod", "mod-", "mod-1", "mod-10", "mod-1", "mod-", "mod", "mo", "m", ""]
# A round whose browser is lost (WebKitWebDriver now and then fails to read a long scroll's
# answer) is run again in a fresh browser, at most this many times in all.
REOPEN = 3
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


def template(page, name):
    """The inner markup of one of the page's templates, as shipped."""
    found = re.search(r'<template id="%s">\s*(.*?)\s*</template>' % name, page, re.S)
    if not found:
        raise SystemExit(f"index.html no longer has the {name} template")
    return found.group(1)


def bare_frame(page, view, filled_id, filled):
    """index.html as shipped, with its script taken out and the state the launcher's boot and router
    leave drawn in as markup: the root marked as the launcher's window, the rail pointing at the
    modpacks, the home hidden and `view` shown, its list `filled_id` holding `filled`."""
    entry = '<script type="module" src="./preview.js"></script>'
    if entry not in page:
        raise SystemExit("index.html no longer loads ./preview.js as its entry module")
    page = page.replace(entry, "").replace('<html lang="en">', '<html lang="en" class="app-window">', 1)
    page = page.replace('data-nav="game" href="#game" aria-label="Selected game" aria-current="page"',
                        'data-nav="game" href="#game" aria-label="Selected game"', 1)
    page = page.replace('data-nav="modpacks" href="#modpacks"', 'data-nav="modpacks" href="#modpacks" aria-current="page"', 1)
    page = page.replace('<div id="game" class="view"', '<div id="game" class="view" hidden', 1)
    shown = re.search(r'<section id="%s" class="[^"]*"[^>]*?( hidden)>' % view, page)
    page = page[:shown.start(1)] + page[shown.end(1):]
    empty = f'id="{filled_id}" '
    at = page.index(empty)
    close = page.index(">", at) + 1
    return page[:close] + filled + page[close:]


def write_bare_pages(site):
    """The peer's two pages: the launcher's frame (title bar, rails, icon bank and every view's
    markup, as index.html ships them) under the same style sheets, without any script, showing
    the modpacks grid of the same cards and pictures; and the same frame showing the big modpack's
    content list, with one small script that puts the rows matching the search back."""
    with open(os.path.join(site, "index.html")) as f:
        page = f.read()
    card = template(page, "modpack-card")
    cards = []
    for name, i in names_in_list_order():
        loader = "Fabric" if i is None else LOADERS[i % len(LOADERS)]
        ident = BIG_PACK if i is None else f"pack_{i:04d}"
        text = card.replace('<a class="modpack-link">', f'<a class="modpack-link" href="#modpacks/existing%3A{ident}">', 1)
        if i is not None and i % PICTURE_EVERY == 0:
            text = text.replace('<img alt="" hidden>', f'<img alt="" src="./bench-pictures/{i:04d}.png">', 1)
        text = text.replace('<h2 class="tile-caption"></h2>', f'<h2 class="tile-caption">{html.escape(name)}</h2>', 1)
        text = text.replace('<p class="modpack-meta"></p>', f'<p class="modpack-meta">1.20.1 · {loader}</p>', 1)
        text = text.replace('aria-pressed="false">', f'aria-pressed="false" aria-label="Favorite {html.escape(name)}">', 1)
        cards.append(text)
    grid = bare_frame(page, "modpacks", "modpack-grid", "".join(cards))
    grid = re.sub(r'(<p id="modpack-status" class="[^"]*" role="status")>[^<]*</p>', r'\1 hidden></p>', grid, 1)
    grid = grid.replace("</body>", f'<script src="./{BARE_PAINTED_SCRIPT}"></script>\n</body>', 1)
    with open(os.path.join(site, BARE_GRID), "w") as f:
        f.write(grid)
    with open(os.path.join(site, BARE_PAINTED_SCRIPT), "w") as f:
        f.write("requestAnimationFrame(() => requestAnimationFrame(() => performance.mark(%s)));\n"
                % json.dumps(PAINTED_MARK))
    row = template(page, "mod-result-card")
    rows = []
    for i in range(MODS):
        text = row.replace('<a class="mod-result-link">',
                           f'<a class="mod-result-link" href="#modpacks/existing%3A{BIG_PACK}/mods/mod-{i:04d}.jar">', 1)
        text = text.replace('<h2 class="tile-caption"></h2>', f'<h2 class="tile-caption">mod-{i:04d}</h2>', 1)
        text = text.replace('<span class="mod-result-summary"></span>', f'<span class="mod-result-summary">mod-{i:04d}.jar · 3 B</span>', 1)
        text = text.replace('<span class="mod-result-downloads"></span>', '<span class="mod-result-downloads">Enabled</span>', 1)
        rows.append(f"<li>{text}</li>")
    detail = bare_frame(page, "modpack-detail", "pack-content-list", "".join(rows))
    detail = re.sub(r'(<p id="pack-detail-status" class="[^"]*" role="status")>[^<]*</p>', r'\1 hidden></p>', detail, 1)
    detail = detail.replace('<div id="pack-contents" class="pack-contents" hidden>',
                            '<div id="pack-contents" class="pack-contents">', 1)
    detail = detail.replace('<span id="pack-detail-name">Modpack</span>', '<span id="pack-detail-name">Big pack</span>', 1)
    detail = detail.replace('<p id="pack-detail-meta" class="pack-detail-meta"></p>',
                            '<p id="pack-detail-meta" class="pack-detail-meta">1.20.1 · Fabric</p>', 1)
    detail = detail.replace("</head>", f'<script type="module" src="./{BARE_ROWS_SCRIPT}"></script>\n</head>', 1)
    with open(os.path.join(site, BARE_ROWS), "w") as f:
        f.write(detail)
    with open(os.path.join(site, BARE_ROWS_SCRIPT), "w") as f:
        f.write("const list = document.getElementById('pack-content-list');\n"
                "const rows = [...list.children].map((row) => [row, row.textContent.toLowerCase()]);\n"
                "document.getElementById('pack-content-search').addEventListener('input', (event) => {\n"
                "  const needle = event.target.value.trim().toLowerCase();\n"
                "  list.replaceChildren(...rows.filter(([, text]) => text.includes(needle)).map(([row]) => row));\n"
                "});\n")


# The scroll from top to bottom, a third of a window per frame, answering every frame's time.
SCROLL = """
  const frames = [];
  window.scrollTo(0, 0);
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const step = Math.max(1, Math.round(innerHeight / 3));
  const bottom = () => scrollY + innerHeight >= document.documentElement.scrollHeight - 1;
  await new Promise((resolve) => {
    let last = 0;
    const tick = (now) => {
      frames.push(now - last);
      last = now;
      if (bottom()) { resolve(); return; }
      window.scrollBy(0, step);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame((now) => { last = now; window.scrollBy(0, step); requestAnimationFrame(tick); });
  });
  if (frames.length < 10) throw new Error(`the grid scrolled in ${frames.length} frames`);
"""

GRID_READY = """
  const expected = %d;
  const cardList = document.getElementById('modpack-grid');
  const ready = () => cardList.querySelectorAll('.modpack-tile').length === expected;
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  // Seen in the microtask after the redraw that put the cards in, not at the next frame.
  const cardsIn = () => new Promise((resolve, reject) => {
    const watch = new MutationObserver(() => {
      if (!ready()) return;
      watch.disconnect();
      clearTimeout(limit);
      resolve();
    });
    const limit = setTimeout(() => { watch.disconnect(); reject(new Error('no grid')); }, 60000);
    watch.observe(cardList, { childList: true });
  });
""" % (PACKS + 1)

# Between the peer's grid painted and its scroll, page_pair waits this long (its ready check, then
# the settle): ours waits as long after its own grid is painted, so both scroll from a grid left
# alike, not one that had a second and a half and one that had two frames.
SETTLE_S = 1.5

# The route's entrance motion (among it the ambient glow's 4.7 s drift, on a window-high layer at the
# top of the view) is still running when the scroll starts. With --after-motion ours lets every running
# animation end before it scrolls, to tell the motion's share of the frame times from the grid's
# own; the peer's page has no motion to wait for. The goal figures are taken without it.
MOTION_ENDED = """
  const ending = document.getAnimations().filter((m) => m.effect?.getComputedTiming().endTime !== Infinity);
  await Promise.all(ending.map((motion) => motion.finished.catch(() => {})));
"""


def ours_grid(after_motion=False):
    """Ours: from the route change to the second frame after every card is in the document, then
    the settle (and, asked, the end of the entrance motion) and the scroll."""
    return "async () => {" + GRID_READY + """
  const arrived = cardsIn();
  const started = performance.now();
  location.hash = '#modpacks';
  await arrived;
  await painted();
  const grid = performance.now() - started;
  await new Promise((resolve) => setTimeout(resolve, %d));
""" % (SETTLE_S * 1000) + (MOTION_ENDED if after_motion else "") + SCROLL + """
  return {grid, frames};
}"""


OURS_GRID = ours_grid()

# The peer's page has no route to change: its figure is from its navigation start to the second
# frame after its last card was parsed (the mark its one script leaves; neither side waits for the
# pictures). It is reached from the booted home in the same process, as ours is (page_pair).
PEER_GRID_READY = """async () => {
  const limit = performance.now() + 60000;
  let mark;
  while (!(mark = performance.getEntriesByName(%s, 'mark')[0])) {
    if (performance.now() > limit) throw new Error('the bare grid was not painted');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  if (document.querySelectorAll('#modpack-grid .modpack-tile').length !== %d) throw new Error('cards missing');
  return mark.startTime;
}""" % (json.dumps(PAINTED_MARK), PACKS + 1)

PEER_GRID = "async (grid) => {" + SCROLL + """
  return {grid, frames};
}"""

# Median time from a keystroke in the content search to the next frame after the list was redrawn.
SEARCH = """async () => {
  const keys = %s;
  %s
  const search = document.getElementById('pack-content-search');
  const list = document.getElementById('pack-content-list');
  const limit = performance.now() + 60000;
  await new Promise((resolve, reject) => {
    const check = () => (list.children.length === %d ? resolve()
      : performance.now() > limit ? reject(new Error('no list')) : requestAnimationFrame(check));
    check();
  });
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  await frame();
  const times = [];
  for (const key of keys) {
    const started = performance.now();
    search.value = key;
    search.dispatchEvent(new Event('input', { bubbles: true }));
    await frame();
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}"""
OURS_SEARCH = SEARCH % (json.dumps(KEYSTROKES), "location.hash = '#modpacks/existing%3A" + BIG_PACK + "';", MODS)
PEER_SEARCH = SEARCH % (json.dumps(KEYSTROKES), "", MODS)


def percentile(values, share):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * share))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--after-motion", action="store_true",
                        help="ours scrolls once the route's entrance motion has ended (not the goal figures)")
    # bench/run.sh hands every benchmark the same arguments; those meant for others are left alone.
    args, _ = parser.parse_known_args()
    with Stage(args.build) as stage:
        data = os.path.join(stage.work, "data-template")
        write_data(data, stage.site)
        write_bare_pages(stage.site)
        # Every browser starts on a fresh profile: each gets its own copy of the data root.
        stage.prepare_profile = lambda profile: shutil.copytree(data, os.path.join(profile, "data"))
        ours, peer = page_pair(stage, args.rounds, ours_grid(args.after_motion), peer_page=BARE_GRID,
                               settle=SETTLE_S, peer_ready=PEER_GRID_READY, peer_source=PEER_GRID, script_timeout_s=600,
                               reopen=REOPEN)
        ours_search, peer_search = page_pair(stage, args.rounds, OURS_SEARCH, peer_page=BARE_ROWS,
                                             peer_source=PEER_SEARCH, script_timeout_s=120,
                                             reopen=REOPEN)
    print(f"peer: {PEER_NAME} on index.html's own markup (title bar, rails, every view) under the same style "
          "sheets with no script, showing the same grid and pictures as static cards; the content search "
          "against the same frame holding the same rows, a few lines of script putting the matching ones back")
    print(ratio_line("modpack grid of 2,049 painted: route change vs page load", [o["grid"] for o in ours],
                     [p["grid"] for p in peer], at_most=1.5))
    after = " after the entrance motion" if args.after_motion else ""
    for name, share in (("median", 0.5), ("95th percentile", 0.95)):
        print(ratio_line(f"frame time scrolling the grid{after}, {name}",
                         [percentile(o["frames"], share) for o in ours],
                         [percentile(p["frames"], share) for p in peer],
                         at_most=None if args.after_motion else 1.25))
    print(ratio_line("content search keystroke over 2,048 mods", ours_search, peer_search, at_most=1.5))


if __name__ == "__main__":
    main()

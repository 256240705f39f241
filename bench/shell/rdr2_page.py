#!/usr/bin/env python3
"""The RDR2 workspace's two heavy screens in the launcher built with the workspace switched on
(orvel-rdr2), each against MiniBrowser doing the same work on a bare page.

1. The Nexus Mods browser holding 21 pages of results (630 rows). The launcher searches the Nexus
   fake (orvel_bench_nexus_host: 630 mods, 30 a page, then no next offset) on Nexus Mods' real
   hosts through the network file; it opens "#rdr2/mods", whose first visit lists the catalogue,
   and presses "Load more" until the list holds all 630 rows. Its pictures are refused by the test
   build's proxy, so every row shows its fallback icon, as the peer's rows do. The peer opens a
   page written beside its copy of ui/ from index.html as shipped: the launcher's frame with its
   script taken out and the RDR2 Mods view shown, its list holding the same 630 rows built from the
   page's row template with the same texts, under the same style sheets; no script at all.
     page draw    launcher: the last "Load more", from the press to the frame that shows 630 rows
                  (the fake's answer included); peer: navigation start to first contentful paint;
     frame times  median and 95th percentile while the window scrolls from top to bottom, a third
                  of a window per frame.
   Goals: the draw within 1.3x of the peer, median and 95th-percentile frame times within 1.25x.

2. A reload of the workspace record through the operation runner: 24 modpacks of 32 texture packs
   of 512 textures each (393,216 textures, laid out in every browser's own data folder). The
   launcher shows the Modpacks screen, leaves for the library and comes back, which reloads the
   record; timed from the route change to the frame after the runner has redrawn the screen. The
   peer, on the same frame with the RDR2 Modpacks view shown and its grid empty, fetches the same
   record's bytes from loopback, parses them and draws the 24 cards from the page's card template.
   Goal: within 1.5x of the peer.

Prints bench/paired.hpp's "ratio |" lines. Not part of CTest.

Both browsers keep the GL driver's shader cache in one folder for the whole run, as a user's desktop
does (see pagebench.py); --fresh-shaders gives every browser a cold one, so that the software
driver under Xvfb compiles its shaders again in every round: the figure of a first start after a
driver update.

usage: bench/shell/rdr2_page.py [--build build/dev] [--rounds 3] [--only list|reload] [--fresh-shaders]
(--build may name any build with the tests and test hooks, for example an optimised build/shellrel)
"""
import argparse
import html
import json
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no compiled cache left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagebench import PEER_NAME, ROOT, Stage, page_pair, ratio_line  # noqa: E402
from modpacks_page import SCROLL, bare_frame, percentile, template  # noqa: E402
from mod_catalog_page import compact  # noqa: E402

BARE_LIST = "bench-bare-nexus.html"
BARE_CARDS = "bench-bare-rdr2-cards.html"
RECORD = "bench-rdr2-record.json"
MODS = 630
PAGE = 30
PROFILES = 24
IMPORTS = 32
TEXTURES = 512
OWN_ROOT = "dev.orvel.design-preview"
# Browsers lost under a running round (seen on a loaded machine, in either browser) that are
# replaced before the run gives up; each is told on standard error.
REOPEN = 3


def rdr2_frame(page, view, list_id, filled, rail):
    """bare_frame with the rail marking `rail` and pointing at the RDR2 screens."""
    bare = bare_frame(page, view, list_id, filled)
    bare = bare.replace('href="#modpacks" aria-current="page"', 'href="#modpacks"', 1)
    for nav, target in (("game", "#rdr2"), ("modpacks", "#rdr2/modpacks"), ("mods", "#rdr2/mods"),
                        ("game-settings", "#rdr2/settings")):
        bare = re.sub(r'data-nav="%s" href="[^"]*"' % nav, f'data-nav="{nav}" href="{target}"', bare, 1)
    return bare.replace(f'data-nav="{rail}" href=', f'data-nav="{rail}" aria-current="page" href=', 1)


def write_bare_list(site):
    with open(os.path.join(site, "index.html")) as f:
        page = f.read()
    row = template(page, "mod-result-card")
    rows = []
    for i in range(MODS):
        summary = f"by bench · A texture mod of the benchmark's catalogue, number {i}."
        text = row.replace('<a class="mod-result-link">', f'<a class="mod-result-link" href="#rdr2/mods/nexus/{i + 1}">', 1)
        text = text.replace('<h2 class="tile-caption"></h2>', f'<h2 class="tile-caption">Bench texture mod {i}</h2>', 1)
        text = text.replace('<span class="mod-result-summary"></span>',
                            f'<span class="mod-result-summary">{html.escape(summary)}</span>', 1)
        text = text.replace('<span class="mod-result-downloads"></span>',
                            f'<span class="mod-result-downloads">{compact(1000 + i * 7919)} downloads</span>', 1)
        rows.append(text)
    bare = rdr2_frame(page, "rdr2-mods", "rdr2-mod-results", "".join(rows), "mods")
    bare = bare.replace('<span id="rdr2-mod-count" class="mod-results-count" aria-live="polite"></span>',
                        f'<span id="rdr2-mod-count" class="mod-results-count" aria-live="polite">{MODS} mods</span>', 1)
    if f"{MODS} mods" not in bare:
        raise SystemExit("index.html no longer has the RDR2 Mods count as this benchmark writes it")
    bare = bare.replace('id="rdr2-nexus-button" class="button" aria-haspopup="dialog" disabled>',
                        'id="rdr2-nexus-button" class="button" aria-haspopup="dialog">', 1)
    with open(os.path.join(site, BARE_LIST), "w") as f:
        f.write(bare)


def hex_id(n):
    return f"{n:032x}"


def write_workspace(data_home):
    """The 24 modpacks on disk as the back end keeps them; gives the record it answers for them."""
    root = os.path.join(data_home, OWN_ROOT, "rdr2")
    profiles = []
    for p in range(PROFILES):
        ident = hex_id(1000 + p)
        folder = os.path.join(root, ident)
        os.makedirs(folder, exist_ok=True)
        name = f"Bench modpack {p:02d}"
        with open(os.path.join(folder, "profile.json"), "w") as f:
            json.dump({"name": name}, f, separators=(",", ":"))
        imports = []
        for i in range(IMPORTS):
            record = {
                "id": hex_id(p * 100 + i + 1),
                "name": f"{(i * 7) % 32} Horse textures {i}",
                "textures": [{"name": f"horse_{t:03}_coat_{i}.ytd", "bytes": 4096 + t * 13} for t in range(TEXTURES)],
                "nexus": {"modId": 100 + i, "fileId": 2000 + i, "version": f"1.{i}"},
            }
            os.makedirs(os.path.join(folder, record["id"]), exist_ok=True)
            with open(os.path.join(folder, record["id"], "import.json"), "w") as f:
                json.dump(record, f, separators=(",", ":"))
            imports.append(record)
        imports.sort(key=lambda r: r["name"].lower())
        profiles.append({"id": ident, "name": name, "imports": imports, "hasImage": False})
    profiles.sort(key=lambda r: r["name"].lower())
    return {"game": None, "profiles": profiles, "activeId": None, "deploymentWarning": None, "nexusConnected": False}


def write_bare_cards(site):
    with open(os.path.join(site, "index.html")) as f:
        page = f.read()
    bare = rdr2_frame(page, "rdr2-modpacks", "rdr2-pack-list", "", "modpacks")
    with open(os.path.join(site, BARE_CARDS), "w") as f:
        f.write(bare)


# Ours, Nexus browser: opens the Mods screen, loads the pages one by one and times the last.
OURS_LIST = """async () => { try {
  const list = document.getElementById('rdr2-mod-results');
  const more = document.getElementById('rdr2-more');
  const until = (test) => new Promise((resolve, reject) => {
    const limit = performance.now() + 60000;
    const check = () => (test() ? resolve() : performance.now() > limit ? reject(new Error('no rows')) : requestAnimationFrame(check));
    check();
  });
  location.hash = '#rdr2/mods';
  const status = () => document.getElementById('rdr2-mods-empty').textContent + ' ' + document.getElementById('rdr2-mods-status').textContent;
  await until(() => list.children.length === %(page)d && !more.hidden && !more.disabled)
    .catch(() => { throw new Error(`the first page did not come: ${list.children.length} rows, "${status()}"`); });
  let draw = 0;
  while (list.children.length < %(mods)d) {
    const expected = list.children.length + %(page)d;
    const started = performance.now();
    more.click();
    await until(() => list.children.length === expected)
      .catch(() => { throw new Error(`page ${expected / %(page)d} did not come: "${status()}"`); });
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    draw = performance.now() - started;
  }
  if (!more.hidden) throw new Error('the catalogue still offers more');
""" % {"page": PAGE, "mods": MODS} + SCROLL + """
  return {draw, frames};
  } catch (error) { return {failed: String(error && error.message || error)}; }
}"""

PEER_LIST_READY = """async () => {
  const nav = performance.getEntriesByType('navigation')[0];
  if (!nav || !(nav.domContentLoadedEventEnd > 0)) throw new Error('no navigation timing');
  if (document.querySelectorAll('#rdr2-mod-results .mod-result').length !== %d) throw new Error('rows missing');
  const paint = performance.getEntriesByType('paint').find((entry) => entry.name === 'first-contentful-paint');
  return paint ? paint.startTime : nav.domContentLoadedEventEnd;
}""" % MODS

PEER_LIST = "async (draw) => {" + SCROLL + """
  return {draw, frames};
}"""

# Ours, runner reload: the first visit loads the record; leaving the workspace and coming back
# reloads it through the runner, which redraws the screen when the answer is in.
OURS_RELOAD = """async () => { try {
  const grid = document.getElementById('rdr2-pack-list');
  const status = document.getElementById('rdr2-packs-status');
  const until = (test) => new Promise((resolve, reject) => {
    const limit = performance.now() + 120000;
    const check = () => (test() ? resolve() : performance.now() > limit ? reject(new Error('no cards')) : setTimeout(check, 0));
    check();
  });
  const cards = () => grid.querySelectorAll('.modpack-tile').length;
  location.hash = '#rdr2/modpacks';
  await until(() => cards() === %(profiles)d && status.hidden)
    .catch(() => { throw new Error(`the first load drew ${cards()} cards: "${status.textContent}"`); });
  location.hash = '#library';
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  let working = false;
  const observer = new MutationObserver(() => { if (status.textContent === 'Working…' && !status.hidden) working = true; });
  observer.observe(status, {attributes: true, childList: true, characterData: true, subtree: true});
  const started = performance.now();
  location.hash = '#rdr2/modpacks';
  await until(() => working && status.hidden && cards() === %(profiles)d)
    .catch(() => { throw new Error(`the reload did not end: "${status.textContent}"`); });
  observer.disconnect();
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  return {reload: performance.now() - started};
  } catch (error) { return {failed: String(error && error.message || error)}; }
}""" % {"profiles": PROFILES}

PEER_RELOAD = """async () => {
  const grid = document.getElementById('rdr2-pack-list');
  const card = document.getElementById('modpack-card');
  const started = performance.now();
  const response = await fetch('./%(record)s', {cache: 'no-store'});
  const record = await response.json();
  const drawn = [];
  for (const profile of record.profiles) {
    const tile = card.content.firstElementChild.cloneNode(true);
    tile.querySelector('.modpack-link').setAttribute('href', `#rdr2/modpacks/${profile.id}`);
    tile.querySelector('.modpack-art').classList.add('rdr2-pack-art');
    tile.querySelector('.tile-caption').textContent = profile.name;
    tile.querySelector('.modpack-meta').textContent = profile.id === record.activeId ? 'Current' : 'Story Mode';
    tile.querySelector('.favorite-toggle').setAttribute('aria-label', `Favorite ${profile.name}`);
    drawn.push(tile);
  }
  grid.replaceChildren(...drawn);
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  if (grid.children.length !== %(profiles)d) throw new Error('cards missing');
  return {reload: performance.now() - started};
}""" % {"record": RECORD, "profiles": PROFILES}


def failed(rounds, what):
    for figures in rounds:
        if "failed" in figures:
            raise SystemExit(f"the launcher's {what} round failed: {figures['failed']}")


def measure_list(stage, host, rounds):
    network = os.path.join(stage.work, "network.json")
    fake = subprocess.Popen([host, network], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if fake.stdout.readline().strip() != "ready":
            raise SystemExit("the Nexus fake did not start")
        os.environ["ORVEL_TEST_NETWORK"] = network
        write_bare_list(stage.site)
        ours, peer = page_pair(stage, rounds, OURS_LIST, peer_page=BARE_LIST, peer_ready=PEER_LIST_READY,
                               peer_source=PEER_LIST, script_timeout_s=300, reopen=REOPEN)
    finally:
        fake.stdin.close()
        fake.wait()
        os.environ.pop("ORVEL_TEST_NETWORK", None)
    failed(ours, "Nexus list")
    return ours, peer


def measure_reload(stage, rounds):
    data = os.path.join(stage.work, "data-template")
    record = write_workspace(data)
    stage.add_file(RECORD, json.dumps(record, separators=(",", ":")).encode())
    write_bare_cards(stage.site)
    stage.prepare_profile = lambda profile: shutil.copytree(data, os.path.join(profile, "data"))
    try:
        ours, peer = page_pair(stage, rounds, OURS_RELOAD, peer_page=BARE_CARDS, peer_source=PEER_RELOAD,
                               script_timeout_s=300, reopen=REOPEN)
    finally:
        stage.prepare_profile = None
    failed(ours, "reload")
    return ours, peer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", choices=("list", "reload"), help="run one of the two measures")
    parser.add_argument("--fresh-shaders", action="store_true",
                        help="every browser starts with a cold GL shader cache")
    args, _ = parser.parse_known_args()
    args.build = os.path.abspath(args.build)
    host = os.path.join(args.build, "bench", "orvel_bench_nexus_host")
    launcher = os.path.join(args.build, "orvel-rdr2")
    for path, what in ((host, "orvel_bench_nexus_host"), (launcher, "orvel-rdr2")):
        if not os.path.exists(path):
            raise SystemExit(f"missing {path} (build {what} with the tests and test hooks)")
    list_ours = list_peer = reload_ours = reload_peer = None
    with Stage(args.build) as stage:
        stage.launcher = launcher
        stage.shared_shaders = not args.fresh_shaders
        if args.only != "reload":
            list_ours, list_peer = measure_list(stage, host, args.rounds)
        if args.only != "list":
            reload_ours, reload_peer = measure_reload(stage, args.rounds)

    print(f"peer: {PEER_NAME} on index.html's own markup under the same style sheets: the RDR2 Mods view "
          f"with the same {MODS} rows from the page's row template and no script; the RDR2 Modpacks view "
          f"fetching the same {PROFILES}x{IMPORTS}x{TEXTURES} record from loopback and drawing its cards"
          + ("; every browser with a cold GL shader cache" if args.fresh_shaders else ""))
    if list_ours is not None:
        print_list(list_ours, list_peer)
    if reload_ours is not None:
        print_reload(reload_ours, reload_peer)


def print_list(list_ours, list_peer):
    print(ratio_line(f"RDR2 Nexus browser: last Load more drawn ({MODS} rows) vs bare page load",
                     [o["draw"] for o in list_ours], [p["draw"] for p in list_peer], at_most=1.3))
    for name, share in (("median", 0.5), ("95th percentile", 0.95)):
        print(ratio_line(f"frame time scrolling {MODS} Nexus rows, {name}",
                         [percentile(o["frames"], share) for o in list_ours],
                         [percentile(p["frames"], share) for p in list_peer], at_most=1.25))


def print_reload(reload_ours, reload_peer):
    print(ratio_line(f"RDR2 runner reload of {PROFILES}x{IMPORTS}x{TEXTURES} to the redrawn Modpacks screen "
                     "vs fetch, parse and draw of the cards",
                     [o["reload"] for o in reload_ours], [p["reload"] for p in reload_peer], at_most=1.5))


if __name__ == "__main__":
    main()

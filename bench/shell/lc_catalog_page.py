#!/usr/bin/env python3
"""Lethal Company's mod catalog holding 50 pages of packages, and its modpacks list over a
workspace of 48 modpacks of 100 mods, in the launcher against MiniBrowser.

The launcher reads the Thunderstore fake (orvel_bench_lc_catalog_host: 2,400 packages, one listing
page) on the service's real hosts through the network file, and a library.json of 48 modpacks of
100 mods each (about 1 MiB, as bench/lc_workspace.cpp lays it out) in its data root; every browser
gets a fresh copy. Package pictures on the CDN are refused by the test build's proxy and the
library's pictures are off the CDN, so every row shows its built-in icon in both browsers.

The peer's pages are the launcher's own: one unmeasured launcher session first reaches each state
and hands back its document (the body as the page's script left it, without scripts or style
attributes, which the policy would refuse in a static page anyway) and the workspace reply itself.
  catalog   that body with the catalog shown: the same 2,400 rows, markup and style sheets, no
            script at all;
  modpacks  that body with the modpacks list shown and its grid empty, plus one small script that
            fetches the same workspace reply from the loopback server, parses it and stamps the 48
            tiles from one of the launcher's own, as the list does.

Paired rounds (pagebench.page_pair: one unmeasured warm-up, the order turning every round; both
sides reach their measure from the booted home in the same process):
  Load more      launcher: the last of 49 "Load more" presses, to the frame that shows 2,400 rows
                 (the back end's page of 48 included); peer: navigation start to its first
                 contentful paint, every row drawn at once;
  install repaint  launcher: a one-click "Add" pressed on a list of 2,400 rows with an install
                 target, to the frame after the list was painted again for the install under way
                 (every button then disabled, the pressed one "Adding…"); against the same peer
                 paint;
  frame times    median and 95th percentile while the window scrolls the 2,400 rows from top to
                 bottom, a third of a window per frame;
  forced reload  launcher: the modpacks list shown (its 48 tiles drawn, the route's entrance motion
                 over), a forced reload as the end of a game asks for it ("launch-status"
                 "exited", delivered as the window delivers it), to the second frame after the
                 page has read the whole lc_workspace reply, parsed it and drawn the list again;
                 peer: the same list shown and stamped once, then its fetch of the same reply
                 from loopback, parsed, the tiles stamped again, to the second frame after. Every
                 other reload of ours follows an edit (one modpack's favorite flag turned in the
                 library file before the clock starts, as an edit leaves it), the others find
                 nothing changed; each round gives the median of three of each kind, split at
                 the reply's head, its body and the next frame;
  route entry    (informative, no goal) the modpacks route entered before the workspace is held,
                 to the second frame after its tiles are in the grid: the route's showing and
                 entrance motion are ours alone; against the peer's first fetch and stamp.
Goals: the draws within 1.3x of the peer, frame times within 1.25x, the forced reload within
1.5x. Prints bench/paired.hpp's "ratio |" lines. Not part of CTest.

usage: bench/shell/lc_catalog_page.py [--build build/dev] [--rounds 3] [--measure all|catalog|modpacks]
                                     [--raw]
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no compiled cache left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagebench import PEER_NAME, ROOT, Stage, page_pair, paired, ratio_line, wait_interactive  # noqa: E402
from modpacks_page import SCROLL, percentile  # noqa: E402

GAME = "lethal-company"
PREFIX = "lc"
PAGE = 48
PAGES = 50
ROWS = PAGE * PAGES
PACKS = 48
MODS_PER_PACK = 100
LISTED = ROWS - 1  # generated mods; the BepInEx pack makes the 2,400th
OWN_ROOT = "dev.orvel.design-preview"
BARE_CATALOG = "bench-bare-lc-catalog.html"
BARE_PACKS = "bench-bare-lc-modpacks.html"
STAMP_SCRIPT = "bench-bare-lc-stamp.js"
REPLY = "bench-lc-workspace.json"
LIBRARY_CAP = 1_040_000
# Forced reloads measured in each round, with the list shown; a round gives their median.
RELOADS = 3


def pack_id(p):
    return "%032x" % ((p * 2654435761) & 0xFFFFFFFF)


def library_text(pad, first_pack=None):
    """library.json in the array form of its mod records. Modpack p holds 100 of the listed mods,
    or the first one the mods numbered in `first_pack`."""
    packs = {}
    for p in range(PACKS):
        selections = []
        numbers = first_pack if p == 0 and first_pack is not None else \
            [(p * 37 + s * 23) % LISTED for s in range(MODS_PER_PACK)]
        for s, i in enumerate(numbers):
            ns, name = f"Author{i % 4000}", f"GeneratedMod_{i}"
            version = "1.0.0"
            record = [ns, name, f"{ns}-{name}", version, '"a"' + "x" * pad,
                      f"https://t.io/i/{i}.png", f"https://t.io/p/{i}/", "", f"https://t.io/d/{i}/",
                      1234567 + s, "2025-01-02T03:04:05Z",
                      ["BepInEx-BepInExPack-5.4.2100"] if s % 8 == 0 else [], ["Mods"]]
            selections.append([record, version])
        packs[pack_id(p)] = {"name": f"Bench pack {p:02d}", "favorite": p % 3 == 0, "hasCover": False,
                             "selections": selections}
    return json.dumps(packs, separators=(",", ":"))


def write_data(data_home, first_pack=None):
    pad = 0
    while len(library_text(pad + 8, first_pack)) <= LIBRARY_CAP:
        pad += 8
    folder = os.path.join(data_home, OWN_ROOT, GAME)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "library.json"), "w") as f:
        f.write(library_text(pad, first_pack))


# The first modpack by name: the catalog's install target in every round.
TARGET = pack_id(0)
# A mod that modpack lacks, whose archive the fake holds back (lc_catalog_host.cpp).
HELD = "Author1-GeneratedMod_1"
TARGET_MODS = [2, 3]

COMMON = """
  const byId = (id) => document.getElementById(id);
  const until = (test, what, ms = 120000) => new Promise((resolve, reject) => {
    const limit = performance.now() + ms;
    const check = () => (test() ? resolve() : performance.now() > limit ? reject(new Error(what())) : requestAnimationFrame(check));
    check();
  });
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  // Resolves at the first change to `node` or anything inside it.
  const changed = (node) => new Promise((resolve) => {
    const watch = new MutationObserver(() => { watch.disconnect(); resolve(); });
    watch.observe(node, { childList: true, subtree: true, attributes: true, characterData: true });
  });
"""

# The catalog with the install target set and every page loaded, by Load more; gives the last
# press's draw.
LOAD_CATALOG = """
  location.hash = '#%(game)s/mods';
  await until(() => byId('%(p)s-results') && byId('%(p)s-more') && byId('%(p)s-target'), () => 'no catalog view in the page', 20000);
  const list = byId('%(p)s-results'), more = byId('%(p)s-more'), target = byId('%(p)s-target');
  const rows = () => list.querySelectorAll('.mod-result').length;
  const buttons = () => list.querySelectorAll('.mod-quick-add').length;
  const status = () => `${rows()} rows, ${buttons()} buttons, "${byId('%(p)s-catalog-status')?.textContent ?? ''}"`;
  await until(() => [...target.options].some((o) => o.value === '%(target)s'), () => 'the target lacks the modpack: ' + status());
  target.value = '%(target)s';
  target.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => rows() === %(page)d && buttons() === %(page)d && !more.hidden && !more.disabled,
    () => 'the first page did not come: ' + status());
  let draw = 0;
  while (rows() < %(rows)d) {
    const expected = rows() + %(page)d;
    await until(() => !more.hidden && !more.disabled, () => 'Load more stayed off: ' + status());
    const started = performance.now();
    more.click();
    await until(() => rows() === expected, () => `page ${expected / %(page)d} did not come: ` + status());
    await frame();
    draw = performance.now() - started;
  }
  if (!more.hidden) throw new Error('the catalog still offers more');
  if (buttons() !== %(rows)d) throw new Error('rows without their one-click button: ' + status());
""" % {"game": GAME, "p": PREFIX, "target": TARGET, "page": PAGE, "rows": ROWS}

# A one-click add on the list, to the frame after the list shows the install under way; then the
# install's end (the fake holds the archive back for seconds, then sends no archive) is waited for.
INSTALL_REPAINT = """
  const add = list.querySelector('.mod-quick-add[data-package="%(held)s"]');
  if (!add || add.textContent.trim() !== 'Add' || add.getAttribute('aria-disabled') === 'true')
    throw new Error('no actionable Add button for %(held)s: ' + status());
  const busy = () => list.querySelector('.mod-quick-add[aria-busy="true"]');
  let renders = 0;
  // A repaint either draws the list again or rewrites its one-click buttons in place.
  const repainted = (r) => r.target === list || r.target.classList?.contains('mod-quick-add');
  const counter = new MutationObserver((records) => { if (records.some(repainted)) renders += 1; });
  counter.observe(list, { childList: true, subtree: true, attributes: true });
  const started = performance.now();
  add.click();
  await Promise.resolve();
  const seenBusy = Boolean(busy());
  await frame();
  const repaint = performance.now() - started;
  counter.disconnect();
  if (!seenBusy) throw new Error('the install did not mark its button busy: ' + (byId('%(p)s-quick-status')?.textContent ?? ''));

  await until(() => !busy() && [...list.querySelectorAll('.mod-quick-add')].some((b) => b.getAttribute('aria-disabled') === 'false'),
    () => 'the install did not end: ' + status(), 60000);
""" % {"held": HELD, "p": PREFIX}

OURS_CATALOG = "async () => { try {" + COMMON + LOAD_CATALOG + SCROLL + INSTALL_REPAINT + """
  return {draw, frames, repaint, renders};
  } catch (error) { return {failed: String(error && error.message || error)}; }
}"""

# The modpacks list entered before the workspace is held, to the second frame after its tiles are
# in the grid (the route's own showing and entrance motion included); then the wait until that
# motion is over (the peer's page has none), so that the reloads after it meet the list at rest.
OURS_ENTRY = "async () => { try {" + COMMON + """
  await until(() => byId('%(p)s-pack-list'), () => 'no modpacks view in the page', 20000);
  const grid = byId('%(p)s-pack-list');
  const tiles = () => grid.querySelectorAll('.modpack-tile').length;
  const arrived = new Promise((resolve, reject) => {
    const watch = new MutationObserver(() => { if (tiles() === %(packs)d) { watch.disconnect(); clearTimeout(limit); resolve(); } });
    watch.observe(grid, { childList: true });
    const limit = setTimeout(() => { watch.disconnect(); reject(new Error(`${tiles()} tiles, "${byId('%(p)s-pack-list-status')?.textContent}"`)); }, 60000);
  });
  const started = performance.now();
  location.hash = '#%(game)s/modpacks';
  await arrived;
  await painted();
  const entry = performance.now() - started;
  // The route's entrance motion (the ambient sweep runs for seconds) is over before a reload.
  await until(() => !document.getAnimations().some((a) => a.playState === 'running'), () => 'the entrance motion did not end', 20000);
  await new Promise((resolve) => setTimeout(resolve, 500));
  return {entry};
  } catch (error) { return {failed: String(error && error.message || error)}; }
}""" % {"game": GAME, "p": PREFIX, "packs": PACKS}

# One forced reload of the list on screen. The reply's body is handed to the page in one task,
# whose microtasks then parse it, read it and draw the list: a frame requested when the body is
# read comes only after all of that. `edited` names the modpack whose favorite flag the data now
# holds the other way, whose tile the reload must draw again.
OURS_RELOAD = "async (edited) => { try {" + COMMON + """
  const grid = byId('%(p)s-pack-list');
  const tiles = () => grid.querySelectorAll('.modpack-tile').length;
  const stamps = {};
  let bodyRead = null;
  const pageFetch = window.fetch;
  const pageText = Response.prototype.text;
  // A reply of 1 MiB or more arrives deflated: the bridge then reads the text of a response of
  // its own over the inflated stream, one with no address, while this reload is the only call
  // with such a reply in flight.
  let own = null, inflated = false;
  window.fetch = async (address, init) => {
    const response = await pageFetch(address, init);
    if (String(address).endsWith('/lc_workspace')) {
      stamps.head = performance.now();
      own = response;
      inflated = response.headers.has('X-Orvel-Reply-Encoding');
    }
    return response;
  };
  Response.prototype.text = async function () {
    const body = await pageText.call(this);
    if (own && (this === own || (inflated && this.url === ''))) {
      own = null;
      stamps.body = performance.now();
      bodyRead?.();
    }
    return body;
  };
  try {
    const done = new Promise((resolve, reject) => {
      const limit = setTimeout(() => reject(new Error('the reload did not answer')), 60000);
      bodyRead = () => {
        bodyRead = null;
        requestAnimationFrame(() => {
          stamps.frame = performance.now();
          requestAnimationFrame(() => { clearTimeout(limit); resolve(performance.now()); });
        });
      };
    });
    const begun = performance.now();
    window.__ORVEL_SHELL__.__emit('launch-status', JSON.stringify({ instanceId: '%(game)s', status: 'exited', detail: null, exitCode: 0 }));
    const end = await done;
    if (tiles() !== %(packs)d || byId('%(p)s-modpack-count')?.textContent !== '%(packs)d modpacks')
      throw new Error(`the reload left ${tiles()} tiles, "${byId('%(p)s-modpack-count')?.textContent}"`);
    if (edited) {
      const shown = grid.querySelector(`.modpack-link[href$="${edited.id}"]`)?.closest('.modpack-tile')?.querySelector('.favorite-toggle');
      if (shown?.getAttribute('aria-pressed') !== String(edited.favorite))
        throw new Error(`the reload did not draw the edited tile: ${shown?.getAttribute('aria-pressed')} ${JSON.stringify(stamps)}`);
    }
    return { total: end - begun, head: stamps.head - begun, reply: stamps.body - begun, frame: stamps.frame - stamps.body };
  } finally {
    window.fetch = pageFetch;
    Response.prototype.text = pageText;
  }
  } catch (error) { return {failed: String(error && error.message || error)}; }
}""" % {"game": GAME, "p": PREFIX, "packs": PACKS}


def flip_favorite(library, p):
    """Turns modpack p's favorite flag in the library file, as an edit leaves it; gives what the
    list must then show. The file is replaced whole, as the back end writes it."""
    with open(library) as f:
        packs = json.load(f)
    entry = packs[pack_id(p)]
    entry["favorite"] = not entry["favorite"]
    with open(library + ".new", "w") as f:
        f.write(json.dumps(packs, separators=(",", ":")))
    os.replace(library + ".new", library)
    return {"id": pack_id(p), "favorite": entry["favorite"]}


def packs_rounds(stage, rounds, settle=1.5):
    """Paired rounds of the modpacks list: our route entry, then 2 x RELOADS forced reloads, every
    other one after the data changed one modpack's favorite flag (the file written between two
    page calls, before the clock starts); the peer's first stamp and as many stamps again."""
    def ours():
        browser = stage.open_launcher()
        try:
            browser.set_script_timeout(180)
            wait_interactive(browser)
            time.sleep(settle)
            figures = browser.call(OURS_ENTRY)
            if "failed" in figures:
                return figures
            library = os.path.join(browser.profile, "data", OWN_ROOT, GAME, "library.json")
            figures["reloads"] = []
            for i in range(2 * RELOADS):
                edited = i % 2 == 0
                changed = flip_favorite(library, (i * 7 + 5) % PACKS) if edited else None
                reload = browser.call(f"() => ({OURS_RELOAD})({json.dumps(changed)})")
                if "failed" in reload:
                    return reload
                figures["reloads"].append(dict(reload, edited=edited))
                time.sleep(0.3)
            return figures
        finally:
            browser.close()

    def peer():
        browser = stage.open_peer(BARE_PACKS, warm_up=settle)
        try:
            browser.set_script_timeout(180)
            time.sleep(settle)
            return browser.call(PEER_PACKS)
        finally:
            browser.close()

    return paired(rounds, ours, peer)


# The launcher's documents for the peer's pages, and the reply they stand on.
CAPTURE_PACKS = "async () => {" + COMMON + """
  const strip = (node) => { for (const s of node.querySelectorAll('script')) s.remove(); return node; };
  const reply = await window.__ORVEL_SHELL__.invoke('lc_workspace', { game: '%(game)s' });
  location.hash = '#%(game)s/modpacks';
  await until(() => byId('%(p)s-pack-list')?.querySelectorAll('.modpack-tile').length === %(packs)d,
    () => 'the modpacks list did not fill: ' + (byId('%(p)s-pack-list-status')?.textContent ?? 'no view'), 60000);
  await painted();
  const tile = byId('%(p)s-pack-list').querySelector('.modpack-tile').outerHTML;
  const body = strip(document.body.cloneNode(true));
  body.querySelector('#%(p)s-pack-list').replaceChildren();
  const packsPage = { root: document.documentElement.className, body: body.outerHTML, tile };
  return { reply: JSON.stringify(reply), packsPage };
}""" % {"game": GAME, "p": PREFIX, "packs": PACKS}

CAPTURE_CATALOG = "async () => {" + COMMON + LOAD_CATALOG + """
  for (const s of document.querySelectorAll('body script')) s.remove();
  window.scrollTo(0, 0);
  await painted();
  return { root: document.documentElement.className, body: document.body.outerHTML };
}"""

PEER_CATALOG_READY = """async () => {
  const nav = performance.getEntriesByType('navigation')[0];
  if (!nav || !(nav.domContentLoadedEventEnd > 0)) throw new Error('no navigation timing');
  const rows = document.querySelectorAll('#%s-results .mod-result').length;
  if (rows !== %d) throw new Error(`${rows} rows in the bare catalog`);
  const paint = performance.getEntriesByType('paint').find((entry) => entry.name === 'first-contentful-paint');
  return paint ? paint.startTime : nav.domContentLoadedEventEnd;
}""" % (PREFIX, ROWS)

PEER_CATALOG = "async (draw) => {" + SCROLL + """
  return {draw, frames, repaint: draw};
}"""

# The peer's list is stamped once, as ours is shown before its reloads; then each fetch of the
# reply and stamping of the tiles again, to the second frame after.
PEER_PACKS = """async () => {
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const tiles = () => document.querySelectorAll('#%(p)s-pack-list .modpack-tile').length;
  const first = performance.now();
  await window.benchStamp({});
  await painted();
  const entry = performance.now() - first;
  if (tiles() !== %(packs)d) throw new Error(`${tiles()} tiles stamped`);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const reloads = [];
  for (let i = 0; i < 2 * %(reloads)d; i += 1) {
    const stamps = {};
    const begun = performance.now();
    await window.benchStamp(stamps);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    stamps.frame = performance.now();
    await new Promise((resolve) => requestAnimationFrame(resolve));
    const end = performance.now();
    if (tiles() !== %(packs)d) throw new Error(`${tiles()} tiles stamped`);
    reloads.push({ total: end - begun, head: stamps.head - begun, reply: stamps.body - begun, frame: stamps.frame - stamps.body });
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  return {entry, reloads};
}""" % {"p": PREFIX, "packs": PACKS, "reloads": RELOADS}

# The peer's stamping, in the order and with the texts the list gives its tiles.
STAMP = """const grid = document.getElementById(%(grid)s);
const model = document.createElement('template');
model.innerHTML = %(tile)s;
const collator = new Intl.Collator(undefined);
window.benchStamp = async (stamps) => {
  const response = await fetch('./%(reply)s', { cache: 'no-store' });
  stamps.head = performance.now();
  const text = await response.text();
  stamps.body = performance.now();
  const state = JSON.parse(text);
  const packs = Object.entries(state.packs).sort(([, a], [, b]) => collator.compare(a.name, b.name));
  const tiles = [];
  for (const [id, pack] of packs) {
    const tile = model.content.firstElementChild.cloneNode(true);
    tile.querySelector('.modpack-link').href = `#%(game)s/modpacks/${id}`;
    tile.querySelector('.tile-caption').textContent = pack.name;
    const favorite = tile.querySelector('.favorite-toggle');
    favorite.setAttribute('aria-label', `Favorite ${pack.name}`);
    favorite.setAttribute('aria-pressed', String(pack.favorite));
    tiles.push(tile);
  }
  grid.replaceChildren(...tiles);
};
"""


def bare_page(page, captured, extra_head=""):
    """index.html's head without its entry module, the launcher's root class and its captured body
    without style attributes (the policy refuses them in a static page)."""
    entry = '<script type="module" src="./preview.js"></script>'
    if entry not in page:
        raise SystemExit("index.html no longer loads ./preview.js as its entry module")
    head = page[:page.index("</head>")].replace(entry, extra_head)
    head = head.replace('<html lang="en">', f'<html lang="en" class="{captured["root"]}">', 1)
    body = re.sub(r'\sstyle="[^"]*"', "", captured["body"])
    return head + "</head>\n" + body + "\n</html>\n"


def write_peer_pages(stage, captured):
    with open(os.path.join(stage.site, "index.html")) as f:
        page = f.read()
    if "catalogPage" in captured:
        with open(os.path.join(stage.site, BARE_CATALOG), "w") as f:
            f.write(bare_page(page, captured["catalogPage"]))
    with open(os.path.join(stage.site, BARE_PACKS), "w") as f:
        f.write(bare_page(page, captured["packsPage"], f'<script type="module" src="./{STAMP_SCRIPT}"></script>'))
    stage.add_file(STAMP_SCRIPT, (STAMP % {"grid": json.dumps(f"{PREFIX}-pack-list"),
                                           "tile": json.dumps(captured["packsPage"]["tile"]),
                                           "reply": REPLY, "game": GAME}).encode())
    stage.add_file(REPLY, captured["reply"].encode())


def capture(stage, source):
    browser = stage.open_launcher()
    try:
        browser.set_script_timeout(600)
        wait_interactive(browser)
        return browser.call(source)
    finally:
        browser.close()


def failed(figures, what):
    for f in figures:
        if "failed" in f:
            raise SystemExit(f"the launcher's {what} round failed: {f['failed']}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--measure", choices=("all", "catalog", "modpacks"), default="all")
    parser.add_argument("--raw", action="store_true", help="also print every round's figures")
    # bench/run.sh hands every benchmark the same arguments; those meant for others are left alone.
    args, _ = parser.parse_known_args()
    host = os.path.join(args.build, "bench", "orvel_bench_lc_catalog_host")
    if not os.path.exists(host):
        raise SystemExit(f"missing {host} (build orvel_bench_lc_catalog_host with the tests and test hooks)")
    with Stage(args.build) as stage:
        network = os.path.join(stage.work, "network.json")
        fake = subprocess.Popen([host, network], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            if fake.stdout.readline().strip() != "ready":
                raise SystemExit("the Thunderstore fake did not start")
            # Every browser the stage opens inherits this environment.
            os.environ["ORVEL_TEST_NETWORK"] = network
            # The catalog's target holds two mods whose dependency chains are short and served
            # (generated mod n needs mod n - 1), so that adding the held one resolves and then
            # waits on the fake; the list's workspace is full.
            data = {"catalog": os.path.join(stage.work, "data-catalog"), "packs": os.path.join(stage.work, "data-packs")}
            write_data(data["catalog"], first_pack=TARGET_MODS)
            write_data(data["packs"])
            use = {"data": data["catalog"]}
            stage.prepare_profile = lambda profile: shutil.copytree(use["data"], os.path.join(profile, "data"))
            use["data"] = data["packs"]
            captured = capture(stage, CAPTURE_PACKS)
            use["data"] = data["catalog"]
            if args.measure in ("all", "catalog"):
                captured["catalogPage"] = capture(stage, CAPTURE_CATALOG)
            write_peer_pages(stage, captured)
            if args.measure in ("all", "catalog"):
                ours, peer = page_pair(stage, args.rounds, OURS_CATALOG, peer_page=BARE_CATALOG,
                                       peer_ready=PEER_CATALOG_READY, peer_source=PEER_CATALOG,
                                       script_timeout_s=600)
                failed(ours, "catalog")
            if args.measure in ("all", "modpacks"):
                use["data"] = data["packs"]
                ours_packs, peer_packs = packs_rounds(stage, args.rounds)
                failed(ours_packs, "modpacks")
        finally:
            fake.stdin.close()
            fake.wait()
    print(f"peer: {PEER_NAME} on the launcher's own document in the same state (captured from it) under the "
          f"same style sheets: the catalog with the same {ROWS} rows and no script; the modpacks list stamped "
          "from the same workspace reply, fetched from loopback, by a few lines of script")
    if args.measure in ("all", "catalog"):
        catalog_lines(ours, peer)
    if args.measure in ("all", "modpacks"):
        packs_lines(ours_packs, peer_packs)
        if args.raw:
            for o, p in zip(ours_packs, peer_packs):
                print("  round: ours", json.dumps(o), "\n         peer", json.dumps(p))


def catalog_lines(ours, peer):
    print(ratio_line(f"lc catalog: last Load more drawn ({ROWS} rows) vs bare page load",
                     [o["draw"] for o in ours], [p["draw"] for p in peer], at_most=1.3))
    print(ratio_line(f"lc catalog: whole list repainted for an install ({ROWS} rows) vs bare page load",
                     [o["repaint"] for o in ours], [p["repaint"] for p in peer], at_most=1.3))
    # The install's end (seconds later: the fake holds the archive back) repaints the list again;
    # a round where it came before the measured frame counts two repaints in its figure.
    doubled = sum(1 for o in ours if o["renders"] != 1)
    if doubled:
        print(f"  {doubled} of {len(ours)} rounds had the install's end repainted inside the measured frame")
    for name, share in (("median", 0.5), ("95th percentile", 0.95)):
        print(ratio_line(f"frame time scrolling {ROWS} lc catalog rows, {name}",
                         [percentile(o["frames"], share) for o in ours],
                         [percentile(p["frames"], share) for p in peer], at_most=1.25))


def packs_lines(ours, peer):
    def per_round(figures, field, edited=None):
        return [statistics.median(r[field] for r in f["reloads"] if edited is None or r["edited"] == edited)
                for f in figures]

    what = f"forced reload of the shown {PACKS} x {MODS_PER_PACK} workspace to the painted list vs fetch and stamp"
    print(ratio_line(f"lc modpacks: {what}, one modpack edited", per_round(ours, "total", True),
                     per_round(peer, "total"), at_most=1.5))
    print(ratio_line(f"lc modpacks: {what}, nothing changed", per_round(ours, "total", False),
                     per_round(peer, "total"), at_most=1.5))
    for field, span in (("head", "the reply's head"), ("reply", "the reply's body read"),
                        ("frame", "body read to the next frame (the page's work, then a frame)")):
        print(f"  of which {span}: ours {statistics.median(per_round(ours, field)):.2f} ms, "
              f"{PEER_NAME} {statistics.median(per_round(peer, field)):.2f} ms (medians)")
    # Not the goal's figure: the route's showing and entrance motion are ours alone.
    print(ratio_line(f"lc modpacks: route entered to the painted list ({PACKS} x {MODS_PER_PACK}) vs first fetch "
                     "and stamp", [o["entry"] for o in ours], [p["entry"] for p in peer]))

if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The mod browser holding 20 pages of results against a bare page of the same 480 rows, in the
launcher and in MiniBrowser.

The launcher searches the catalog fake (orvel_bench_catalog_host: 480 mods, 24 a page, then no next
offset), reached on the catalog's real hosts through the network file; it opens "#mods" and presses
"Load more" until the list holds all 480 rows. Its pictures are refused by the test build's proxy,
so every row shows its fallback icon, as the peer's rows do.

The peer (MiniBrowser) opens a page written beside its copy of ui/ from index.html as shipped: the
launcher's frame with its script taken out and the mods view shown, its list holding the same 480
rows built from the page's own row template with the same texts, under the same style sheets; no
script at all.

Paired rounds (pagebench.page_pair: one unmeasured warm-up, the order turning every round):
  page draw      launcher: the last "Load more", from the press to the frame that shows the list
                 holding 480 rows (the catalog's answer included); peer: from navigation start to
                 its first contentful paint, every row of its page drawn at once;
  frame times    median and 95th percentile while the window scrolls from top to bottom, a third
                 of a window per frame.
Goals: the draw within 1.3x of the peer, median and 95th-percentile frame times within 1.25x.
Prints bench/paired.hpp's "ratio |" lines. Not part of CTest.

usage: bench/shell/mod_catalog_page.py [--build build/dev] [--rounds 3]
"""
import argparse
import html
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no compiled cache left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagebench import PEER_NAME, ROOT, Stage, page_pair, ratio_line  # noqa: E402
from modpacks_page import SCROLL, bare_frame, percentile, template  # noqa: E402

BARE_LIST = "bench-bare-catalog.html"
MODS = 480
PAGE = 24


def compact(count):
    """The English compact count the page draws (Intl's notation, one fraction digit)."""
    for size, mark in ((1_000_000_000, "B"), (1_000_000, "M"), (1_000, "K")):
        if count >= size:
            text = f"{count / size:.1f}".rstrip("0").rstrip(".")
            return text + mark
    return str(count)


def write_bare_page(site):
    with open(os.path.join(site, "index.html")) as f:
        page = f.read()
    row = template(page, "mod-result-card")
    rows = []
    for i in range(MODS):
        ident = f"Mod{i:05d}"
        summary = f"by bench · A mod of the benchmark's catalog, number {i}."
        text = row.replace('<a class="mod-result-link">', f'<a class="mod-result-link" href="#mods/project/{ident}">', 1)
        text = text.replace('<h2 class="tile-caption"></h2>', f'<h2 class="tile-caption">Bench mod {i}</h2>', 1)
        text = text.replace('<span class="mod-result-summary"></span>',
                            f'<span class="mod-result-summary">{html.escape(summary)}</span>', 1)
        text = text.replace('<span class="mod-result-downloads"></span>',
                            f'<span class="mod-result-downloads">{compact(1000 + i * 7919)} downloads</span>', 1)
        rows.append(text)
    bare = bare_frame(page, "mods", "mod-results", "".join(rows))
    bare = bare.replace('href="#modpacks" aria-current="page"', 'href="#modpacks"', 1)
    bare = bare.replace('data-nav="mods" href="#mods"', 'data-nav="mods" href="#mods" aria-current="page"', 1)
    bare = bare.replace('role="status">Open the Windows app to browse mods.</p>', 'role="status" hidden></p>', 1)
    bare = bare.replace('<span id="mod-results-count" class="mod-results-count" aria-live="polite"></span>',
                        f'<span id="mod-results-count" class="mod-results-count" aria-live="polite">{MODS} of {MODS} mods</span>', 1)
    with open(os.path.join(site, BARE_LIST), "w") as f:
        f.write(bare)


# Ours: opens the browser, loads the pages one by one and times the last to its drawn frame.
OURS = """async () => { try {
  const list = document.getElementById('mod-results');
  const more = document.getElementById('mods-more');
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const until = (test) => new Promise((resolve, reject) => {
    const limit = performance.now() + 60000;
    const check = () => (test() ? resolve() : performance.now() > limit ? reject(new Error('no rows')) : requestAnimationFrame(check));
    check();
  });
  location.hash = '#mods';
  const status = () => document.getElementById('mod-results-status').textContent;
  await until(() => list.children.length === %(page)d && !more.hidden && !more.disabled)
    .catch(() => { throw new Error(`the first page did not come: ${list.children.length} rows, "${status()}"`); });
  let draw = 0;
  while (list.children.length < %(mods)d) {
    const expected = list.children.length + %(page)d;
    const started = performance.now();
    more.click();
    await until(() => list.children.length === expected)
      .catch(() => { throw new Error(`page ${expected / %(page)d} did not come: "${status()}"`); });
    // The frame that shows the new rows.
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    draw = performance.now() - started;
  }
  if (!more.hidden) throw new Error('the catalog still offers more');
""" % {"page": PAGE, "mods": MODS} + SCROLL + """
  return {draw, frames};
  } catch (error) { return {failed: String(error && error.message || error)}; }
}"""

PEER_READY = """async () => {
  const nav = performance.getEntriesByType('navigation')[0];
  if (!nav || !(nav.domContentLoadedEventEnd > 0)) throw new Error('no navigation timing');
  if (document.querySelectorAll('#mod-results .mod-result').length !== %d) throw new Error('rows missing');
  // Its first contentful paint shows every row at once; without one, the rows parsed.
  const paint = performance.getEntriesByType('paint').find((entry) => entry.name === 'first-contentful-paint');
  return paint ? paint.startTime : nav.domContentLoadedEventEnd;
}""" % MODS

PEER = "async (draw) => {" + SCROLL + """
  return {draw, frames};
}"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--rounds", type=int, default=3)
    args, _ = parser.parse_known_args()
    host = os.path.join(args.build, "bench", "orvel_bench_catalog_host")
    if not os.path.exists(host):
        raise SystemExit(f"missing {host} (build orvel_bench_catalog_host with the tests and test hooks)")
    with Stage(args.build) as stage:
        network = os.path.join(stage.work, "network.json")
        fake = subprocess.Popen([host, network], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            if fake.stdout.readline().strip() != "ready":
                raise SystemExit("the catalog fake did not start")
            # Every browser the stage opens inherits this environment.
            os.environ["ORVEL_TEST_NETWORK"] = network
            write_bare_page(stage.site)
            ours, peer = page_pair(stage, args.rounds, OURS, peer_page=BARE_LIST, peer_ready=PEER_READY,
                                   peer_source=PEER, script_timeout_s=300)
        finally:
            fake.stdin.close()
            fake.wait()
    for figures in ours:
        if "failed" in figures:
            raise SystemExit(f"the launcher's round failed: {figures['failed']}")
    print(f"peer: {PEER_NAME} on index.html's own markup under the same style sheets with no script, "
          f"showing the mods view with the same {MODS} rows from the page's row template")
    print(ratio_line(f"mod browser: last Load more drawn ({MODS} rows) vs bare page load",
                     [o["draw"] for o in ours], [p["draw"] for p in peer], at_most=1.3))
    for name, share in (("median", 0.5), ("95th percentile", 0.95)):
        print(ratio_line(f"frame time scrolling {MODS} catalog rows, {name}",
                         [percentile(o["frames"], share) for o in ours],
                         [percentile(p["frames"], share) for p in peer], at_most=1.25))


if __name__ == "__main__":
    main()

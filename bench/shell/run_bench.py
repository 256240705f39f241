#!/usr/bin/env python3
"""Launcher window against WebKitGTK's own MiniBrowser on the same page, under a private Xvfb.

Both browsers start the same way, as WebKitWebDriver sessions with fresh profiles (pagebench.py
says exactly what the peer runs: ui/ as shipped from a loopback HTTP server, in the launcher's
window size, with the launcher's page policy and a stand-in window handle so the boot takes the
same window path). Per browser and round:
- process start to the interactive home ("#game" with every module mounted: the boot's last step
  done and the first frame after it drawn, the first contentful paint made, a click answered;
  pagebench.INTERACTIVE), and to the first contentful paint, on the process's first load;
- the page's navigation start to the same interactive home, to the boot's end alone (the page's
  own work before drawing it: fetching, parsing and running its modules) and to the first
  contentful paint, on a reload in the same process once the first load was interactive. The
  engine's first composited frame costs about 2 s once per process on Xvfb's software GL; the
  launcher's first page always pays it after its navigation start, MiniBrowser's only when its
  blank start view has not drawn it before, so first-load page figures swing with the peer's
  start. On the reload neither pays it; each engine keeps or revalidates what its first load
  fetched as its protocol lets it (the peer's loopback server sends plain validators);
- a route change, the rail's "Game library" link pressed: "#game" to "#library" painted, and back
  by the library's Minecraft tile (median of three each);
- the proportional memory (PSS) of the browser with all its web processes once the page is up;
- the round trip of a small IPC call and of an 8 MiB binary reply, against the peer's fetch of the
  same sizes from the loopback server.
One unmeasured warm-up round comes first; each round runs both sides, the order turning each round,
and every ratio (launcher / peer) is taken within its round. Prints min, median and max of each as
"ratio |" lines (the table of bench/run.sh). Not part of CTest.

usage: bench/shell/run_bench.py [--build build/dev] [--rounds=7]
"""
import argparse
import os
import statistics
import sys
import time

sys.dont_write_bytecode = True  # no compiled cache left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagebench import ROOT, Stage, paired, ratio_line, wait_interactive  # noqa: E402

# The page's own part may take at most this much longer than the same page in the peer.
PAGE_GOAL = 1.3

# Presses a link and times it to the next painted frame after the route has shown its view.
ROUTE_CHANGE = """async () => {
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const press = async (selector, hash, view) => {
    await painted();
    const link = document.querySelector(selector);
    const arrived = new Promise((r) => addEventListener('hashchange', r, {once: true}));
    const start = performance.now();
    link.click();
    await arrived;
    await painted();
    const took = performance.now() - start;
    if (location.hash !== hash || document.getElementById(view).hidden) {
      throw new Error(`${selector} did not show ${view}: ${location.hash}`);
    }
    return took;
  };
  const median = (v) => v.sort((a, b) => a - b)[v.length >> 1];
  const library = [], game = [];
  for (let i = 0; i < 3; i++) {
    library.push(await press('.workspace-rail [data-nav="library"]', '#library', 'library'));
    game.push(await press('#minecraft-tile .library-game', '#game', 'game'));
  }
  return {library: median(library), game: median(game)};
}"""

LOOP = """async () => {
  const started = performance.now();
  for (let i = 0; i < %d; i++) { const v = await (%s); if (%s) throw new Error('bad reply'); }
  return (performance.now() - started) / %d;
}"""


def loop(browser, count, expression, bad="false"):
    return browser.call(LOOP % (count, expression, bad, count))


# The page-side figures (from navigation start) come from a reload in the same process; those from
# process start come from the first load.
PAGE_KEYS = ("page_interactive", "page_booted", "page_frame", "page_paint")


def measure_page(browser):
    first = wait_interactive(browser)
    # WebKitGTK draws its first composited frame on Xvfb's software GL about 2 s late, once per
    # process. The launcher navigates at once, so its first page always pays it; MiniBrowser opens
    # a blank view first, so its page pays it or not by how soon that view was drawn. Both pay it
    # in the first load, and the page is timed again from a reload in the warmed process.
    time.sleep(0.5)
    browser.refresh()
    again = wait_interactive(browser)
    figures = {key: (again if key in PAGE_KEYS else first)[key] for key in first}
    figures["first_page_interactive"] = first["page_interactive"]
    time.sleep(1.5)  # the entrance motion ends and the web processes settle
    figures["mem"] = browser.memory_mib()
    routes = browser.call(ROUTE_CHANGE)
    figures["route_library"] = routes["library"]
    figures["route_game"] = routes["game"]
    return figures


def run_launcher(stage):
    browser = stage.open_launcher()
    try:
        figures = measure_page(browser)
        figures["small"] = loop(browser, 300, "window.__ORVEL_SHELL__.invoke('plugin:app|version')",
                                "v !== '0.1.77'")
    finally:
        browser.close()
    host = stage.open_host()
    try:
        figures["large"] = loop(
            host, 10,
            "window.__ORVEL_SHELL__.invoke('read_minecraft_modpack_image', {modpackId: 'local:x'})",
            "v.byteLength !== 8388608")
    finally:
        host.close()
    return figures


def run_peer(stage):
    browser = stage.open_peer()
    try:
        figures = measure_page(browser)
        figures["small"] = loop(
            browser, 300, "fetch('./launcher-release-notes.json', {cache: 'no-store'}).then((r) => r.json())")
        figures["large"] = loop(
            browser, 10, "fetch('./bytes-8m.bin', {cache: 'no-store'}).then((r) => r.arrayBuffer())",
            "v.byteLength !== 8388608")
    finally:
        browser.close()
    return figures


ROWS = [
    ("process start -> interactive #game (ms)", "process_interactive", None),
    ("page, reload: navigation start -> interactive #game (ms)", "page_interactive", PAGE_GOAL),
    ("page, reload: navigation start -> boot done (ms)", "page_booted", PAGE_GOAL),
    ("page: route #game -> #library painted (ms)", "route_library", PAGE_GOAL),
    ("page: game tile #library -> #game painted (ms)", "route_game", PAGE_GOAL),
    ("first load: navigation start -> interactive #game (ms)", "first_page_interactive", None),
    ("process start -> first contentful paint (ms)", "process_paint", None),
    ("reload: navigation start -> first contentful paint (ms)", "page_paint", None),
    ("memory with web processes, PSS (MiB)", "mem", None),
    ("small call round trip (ms): IPC vs HTTP fetch", "small", None),
    ("8 MiB reply (ms): IPC binary vs HTTP fetch", "large", None),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--runs", "--rounds", type=int, default=7)
    # bench/run.sh hands every benchmark the same arguments; those meant for others are left alone.
    args, _ = parser.parse_known_args()
    with Stage(args.build) as stage:
        stage.add_file("bytes-8m.bin", os.urandom(8 << 20))
        ours, peers = paired(args.runs, lambda: run_launcher(stage), lambda: run_peer(stage))
    print(f"{args.runs} paired rounds after a warm-up, load {os.getloadavg()[0]:.2f}; peer: MiniBrowser "
          "(WebKitGTK) on the same ui/ files over loopback HTTP, both started as WebDriver sessions")
    for name, key, goal in ROWS:
        unit = "MiB" if key == "mem" else "ms"
        print(ratio_line(name, [o[key] for o in ours], [p[key] for p in peers], at_most=goal, unit=unit))
    for side, rounds in (("launcher", ours), ("peer", peers)):
        at = {key: statistics.median(r[key] for r in rounds)
              for key in ("page_paint", "page_booted", "page_frame")}
        print(f"  {side}, from navigation start: first contentful paint {at['page_paint']:.0f} ms, boot "
              f"done {at['page_booted']:.0f} ms, first frame after it drawn {at['page_frame']:.0f} ms "
              "(medians)")


if __name__ == "__main__":
    main()
    # ORVEL_BENCH_CATALOG=1 adds the mod browser's page bench (mod_catalog_page.py) to the table.
    if os.environ.get("ORVEL_BENCH_CATALOG") == "1":
        import subprocess
        subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "mod_catalog_page.py"),
                        *sys.argv[1:]], check=True)

#!/usr/bin/env python3
"""The live console of a running game against a bare page replacing the same rows, in the launcher
and in MiniBrowser.

The launcher runs on faked services (bench/shell/console_fixture.cpp: sign-in, game files, and the
main road's fake client printing 1,000 lines a second). In each round the page signs in, creates a
Fabric 1.20.1 modpack, starts it, opens its page and its console, and waits until the console holds
its 960 lines; from then on every 950 ms tick polls the back end for the new lines and redraws.

The peer (MiniBrowser) opens index.html as shipped with its script taken out and the modpack page
with its open console drawn in as markup, under the same style sheets; one small script replaces
the console's 960 rows once every 950 ms with rows of the same shape (time, level, text), made from
lines like the fake client's, and keeps the view at the bottom as ours does while following.

Both sides are measured alike, in the page: a chain of zero-delay timers runs for the whole window,
and every gap between two of its turns longer than a free turn counts as main-thread time (script,
style, layout and painting alike). The figure is that time per 950 ms tick. Paired rounds
(pagebench.page_pair: one unmeasured warm-up, the order turning every round; the peer's page is
reached from the booted home in the same process). Goal: within 1.3x of the peer. Prints
bench/paired.hpp's "ratio |" lines. Not part of CTest.

usage: bench/shell/console_page.py [--build build/dev] [--rounds 3] [--seconds 10]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no compiled cache left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from modpacks_page import bare_frame  # noqa: E402
from pagebench import PEER_NAME, ROOT, Stage, page_pair, ratio_line  # noqa: E402

BARE_CONSOLE = "bench-bare-console.html"
BARE_CONSOLE_SCRIPT = "bench-bare-console.js"
RATE = 1000
LIMIT = 960
TICK_MS = 950

# Main-thread time per tick over a window: the turns of a zero-delay timer chain, each gap beyond
# a free turn (the engine clamps nested timers to 4 ms) being time the thread spent elsewhere.
BUSY = """
  const busyPerTick = (seconds) => new Promise((resolve) => {
    const free = 4;
    const end = performance.now() + seconds * 1000;
    const started = performance.now();
    let last = started;
    let busy = 0;
    const turn = () => {
      const now = performance.now();
      const gap = now - last;
      if (gap > free + 1) busy += gap - free;
      last = now;
      if (now >= end) resolve(busy / ((now - started) / %d));
      else setTimeout(turn, 0);
    };
    setTimeout(turn, 0);
  });
""" % TICK_MS

OURS = "async () => {" + BUSY + """
  const shell = window.__ORVEL_SHELL__;
  const limit = performance.now() + 240000;
  const until = async (test, what) => {
    while (!test()) {
      if (performance.now() > limit) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
  await shell.invoke('create_minecraft_modpack', {name: 'Console bench', version: '1.20.1', loader: 'Fabric'});
  const pack = (await shell.invoke('list_minecraft_modpacks')).find((p) => p.name === 'Console bench');
  if (!pack) throw new Error('the modpack was not created');
  const begun = await shell.invoke('begin_microsoft_login');
  await shell.invoke('complete_microsoft_login', {requestId: begun.requestId});
  await shell.invoke('start_minecraft_modpack', {id: pack.id});
  location.hash = '#modpacks/' + encodeURIComponent(pack.id);
  const button = document.getElementById('pack-console');
  await until(() => !button.hidden && !document.getElementById('modpack-detail').hidden, 'the console button');
  if (button.getAttribute('aria-expanded') !== 'true') button.click();
  const list = document.getElementById('pack-console-lines');
  const gameLines = () => list.querySelectorAll('[data-level="output"], [data-level="warning"], [data-level="error"]').length;
  await until(() => list.children.length === %d && gameLines() > %d, 'a full console of game output');
  const first = list.lastElementChild.textContent;
  await new Promise((resolve) => setTimeout(resolve, 2000));
  if (list.lastElementChild.textContent === first) throw new Error('the console is not moving');
  return busyPerTick(SECONDS);
}""" % (LIMIT, LIMIT // 2)

PEER = "async () => {" + BUSY + """
  const list = document.getElementById('pack-console-lines');
  const limit = performance.now() + 60000;
  while (!(window.benchConsoleTicks > 2)) {
    if (performance.now() > limit) throw new Error('the bare console is not ticking');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  if (list.children.length !== %d) throw new Error('rows missing');
  return busyPerTick(SECONDS);
}""" % LIMIT

# The peer's rows: the shape of ours (minecraft-launch.js lineRow), new lines of the fake client's
# text every tick, the last 960 kept, the view kept at the bottom.
PEER_SCRIPT = """const list = document.getElementById('pack-console-lines');
const output = document.getElementById('pack-console-output');
const levels = ['output', 'output', 'warning', 'output', 'error', 'output', 'output', 'output'];
const labels = { output: 'GAME', warning: 'WARN', error: 'ERROR' };
const format = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' });
let printed = 0;
let lines = [];
window.benchConsoleTicks = 0;
const row = (line) => {
  const item = document.createElement('li');
  item.className = 'pack-console-line';
  item.dataset.level = line.level;
  const time = document.createElement('time');
  const date = new Date(line.time);
  time.dateTime = date.toISOString();
  time.textContent = format.format(date);
  const level = document.createElement('strong');
  level.textContent = labels[line.level];
  const text = document.createElement('span');
  text.textContent = line.text;
  item.append(time, level, text);
  return item;
};
const tick = () => {
  const now = Date.now();
  for (let i = 0; i < RATE_PER_TICK; i++, printed++) {
    lines.push({ time: now, level: levels[printed % levels.length],
      text: `[Render thread/INFO]: chunk ${printed} rebuilt at <${printed % 97}, 64, ${printed % 89}> in ${printed % 13} ms` });
  }
  lines = lines.slice(-LIMIT);
  const fragment = document.createDocumentFragment();
  for (const line of lines) fragment.append(row(line));
  list.replaceChildren(fragment);
  output.scrollTop = output.scrollHeight;
  window.benchConsoleTicks += 1;
};
tick();
setInterval(tick, TICK);
""".replace("RATE_PER_TICK", str(RATE * TICK_MS // 1000)).replace("LIMIT", str(LIMIT)).replace("TICK", str(TICK_MS))


def write_bare_page(site):
    with open(os.path.join(site, "index.html")) as f:
        page = f.read()
    detail = bare_frame(page, "modpack-detail", "pack-console-lines", "")
    for old, new in (
        ('<div id="pack-console-panel" class="pack-console-panel" role="region" aria-labelledby="pack-console-title" hidden>',
         '<div id="pack-console-panel" class="pack-console-panel" role="region" aria-labelledby="pack-console-title">'),
        ('<p id="pack-console-empty" class="pack-console-empty">', '<p id="pack-console-empty" class="pack-console-empty" hidden>'),
        ('aria-controls="pack-console-panel" aria-expanded="false" hidden>',
         'aria-controls="pack-console-panel" aria-expanded="true">'),
        ('<p id="pack-console-clipped" class="pack-console-clipped" hidden>', '<p id="pack-console-clipped" class="pack-console-clipped">'),
        ('<span id="pack-detail-name">Modpack</span>', '<span id="pack-detail-name">Console bench</span>'),
        ('<span id="pack-console-state" class="pack-console-state"></span>',
         '<span id="pack-console-state" class="pack-console-state">Running</span>'),
    ):
        if old not in detail:
            raise SystemExit(f"index.html no longer has {old}")
        detail = detail.replace(old, new, 1)
    detail = detail.replace("</body>", f'<script src="./{BARE_CONSOLE_SCRIPT}"></script>\n</body>', 1)
    with open(os.path.join(site, BARE_CONSOLE), "w") as f:
        f.write(detail)
    with open(os.path.join(site, BARE_CONSOLE_SCRIPT), "w") as f:
        f.write(PEER_SCRIPT)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10.0)
    args, _ = parser.parse_known_args()
    fixture_binary = os.path.join(args.build, "bench", "orvel_bench_console_fixture")
    if not os.path.exists(fixture_binary):
        raise SystemExit(f"missing {fixture_binary} (build orvel_bench_console_fixture)")
    with tempfile.TemporaryDirectory(prefix="orvel-console-fakes-") as work:
        fixture = subprocess.Popen([fixture_binary, work, str(RATE)], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            line = fixture.stdout.readline()
            if not line:
                raise SystemExit("the console fixture did not start")
            with Stage(args.build) as stage:
                stage.launcher_env = dict(json.loads(line), DBUS_SESSION_BUS_ADDRESS="", NO_AT_BRIDGE="1")
                write_bare_page(stage.site)
                seconds = json.dumps(args.seconds)
                ours, peer = page_pair(stage, args.rounds, OURS.replace("SECONDS", seconds),
                                       peer_page=BARE_CONSOLE, peer_source=PEER.replace("SECONDS", seconds),
                                       script_timeout_s=300 + args.seconds)
        finally:
            fixture.stdin.close()
            fixture.wait()
    print(f"peer: {PEER_NAME} on index.html's own markup with the console open under the same style sheets, "
          f"a few lines of script replacing its {LIMIT} rows every {TICK_MS} ms; ours: the console of a game "
          f"printing {RATE} lines a second; main-thread time over {args.seconds:.0f} s")
    print(ratio_line(f"console at {LIMIT} lines, {RATE} lines/s: main-thread ms per {TICK_MS} ms tick",
                     ours, peer, at_most=1.3))


if __name__ == "__main__":
    main()

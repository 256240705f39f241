#!/usr/bin/env python3
"""The local server's open console while the server prints 1,000 lines a second, against a bare page
replacing the same text block, in the launcher and in MiniBrowser.

The launcher runs on faked services (bench/shell/console_fixture.cpp --host: sign-in, game files,
a quiet fake game client, and the fake server jar as Fabric's server launcher, printing 1,000 lines
a second once it is up). The whole run takes place in a network namespace of its own with the LAN
address 192.168.77.2 (tests/minecraft_host/in_network_namespace.sh), as the hosting window tests do,
so the server never binds the machine's own network. In each round the page signs in, creates a
Fabric 1.20.1 modpack with one world, starts its game, opens its page, and through the real server
dialog starts the server on that world, waits for "Server online", opens the console and waits until
it holds the server's last 96 lines and moves; from then on every 1,250 ms the dialog polls the back
end, compares and redraws the console. The server is stopped before the window closes.

The peer (MiniBrowser) opens index.html as shipped with its script taken out, the modpack page and
the online server dialog with its open console drawn in as markup, under the same style sheets; one
small script opens the dialog, then every 1,250 ms replaces the console's text with the last 96 of
1,250 new lines like the fake server's, and keeps the view at the bottom as ours does while
following.

Both sides are measured alike, in the page (console_page.py's measure): a chain of zero-delay
timers runs for the whole window, and every gap between two of its turns longer than a free turn
counts as main-thread time (the poll's answer, the comparison, style, layout and painting alike).
The figure is that time per 1,250 ms tick. Paired rounds (pagebench.paired: one unmeasured warm-up,
the order turning every round; the peer's page is reached from the booted home in the same
process). Goal: within 1.3x of the peer. Prints bench/paired.hpp's "ratio |" lines. Not part of
CTest.

usage: bench/shell/host_console_page.py [--build build/dev] [--rounds 3] [--seconds 10]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no compiled cache left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_page import BUSY as PLAY_BUSY  # noqa: E402
from console_page import TICK_MS as PLAY_TICK_MS  # noqa: E402
from modpacks_page import bare_frame  # noqa: E402
from pagebench import PEER_NAME, ROOT, Stage, paired, ratio_line, wait_interactive  # noqa: E402

NAMESPACE = os.path.join(ROOT, "tests", "minecraft_host", "in_network_namespace.sh")
BARE_HOST = "bench-bare-host.html"
BARE_HOST_SCRIPT = "bench-bare-host.js"
RATE = 1000
LINES = 96
TICK_MS = 1250
WORLD = "World"
# The launcher's own folder under its data home (XDG_DATA_HOME).
OWN_FOLDER = "dev.orvel.design-preview"

BUSY = PLAY_BUSY.replace("/ %d));" % PLAY_TICK_MS, "/ %d));" % TICK_MS)
if BUSY == PLAY_BUSY:
    raise SystemExit("console_page.py's measure no longer divides by its tick")

UNTIL = """
  const limit = performance.now() + 240000;
  const until = async (test, what) => {
    while (!test()) {
      if (performance.now() > limit) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
"""

# Before the world exists: the modpack, the sign-in, a small memory for the game, and the game.
SETUP = """async () => {
  const shell = window.__ORVEL_SHELL__;
  await shell.invoke('save_minecraft_runtime_preferences',
    {settings: {memoryGb: 2, syncSettings: false, sourceId: null}});
  await shell.invoke('create_minecraft_modpack', {name: 'Host bench', version: '1.20.1', loader: 'Fabric'});
  const pack = (await shell.invoke('list_minecraft_modpacks')).find((p) => p.name === 'Host bench');
  if (!pack) throw new Error('the modpack was not created');
  const begun = await shell.invoke('begin_microsoft_login');
  await shell.invoke('complete_microsoft_login', {requestId: begun.requestId});
  await shell.invoke('start_minecraft_modpack', {id: pack.id});
  return pack.id;
}"""

OURS = "async (packId) => {" + BUSY + UNTIL + """
  const byId = (id) => document.getElementById(id);
  location.hash = '#modpacks/' + encodeURIComponent(packId);
  const trigger = byId('pack-host');
  await until(() => !trigger.hidden && !byId('modpack-detail').hidden, 'the "Host server" button');
  // Hosting is offered once the game plays: the back end is asked as the hosting window test does.
  for (;;) {
    const offer = await window.__ORVEL_SHELL__.invoke('minecraft_host_overview', {id: packId});
    if (offer && offer.reason === null) break;
    if (performance.now() > limit) throw new Error(`hosting is not offered: ${JSON.stringify(offer)}`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  trigger.click();
  const dialog = byId('minecraft-host-dialog');
  const world = byId('minecraft-host-world');
  await until(() => dialog.open && !byId('minecraft-host-form').hidden &&
    [...world.options].some((o) => o.value === 'WORLD'), 'the world in the form');
  world.value = 'WORLD';
  world.dispatchEvent(new Event('change'));
  const memory = byId('minecraft-host-memory');
  memory.value = memory.min;
  memory.dispatchEvent(new Event('input'));
  const accept = byId('minecraft-host-accept');
  accept.checked = true;
  accept.dispatchEvent(new Event('change'));
  const start = byId('minecraft-host-start');
  await until(() => !start.disabled, 'an enabled "Start server"');
  start.click();
  const title = byId('minecraft-host-state-title');
  await until(() => !byId('minecraft-host-state').hidden &&
    ['Server online', 'Server couldn’t start'].includes(title.textContent), 'the server online');
  if (title.textContent !== 'Server online') {
    throw new Error(`the server did not start: ${byId('minecraft-host-message').textContent}`);
  }
  const toggle = byId('minecraft-host-console-toggle');
  if (toggle.getAttribute('aria-expanded') !== 'true') toggle.click();
  const output = byId('minecraft-host-console');
  const rows = () => output.textContent.split('\\n');
  await until(() => !output.hidden && rows().length === LINES && rows().every((r) => r.includes('chunk')),
    'a full console of server chatter');
  const first = output.textContent;
  await new Promise((resolve) => setTimeout(resolve, 2 * TICK));
  if (output.textContent === first) throw new Error('the console is not moving');
  const busy = await busyPerTick(SECONDS);
  if (output.textContent === first || rows().length !== LINES) throw new Error('the console stopped');
  if (output.scrollHeight - output.scrollTop - output.clientHeight > 35) throw new Error('the console stopped following');
  return busy;
}""".replace("WORLD", WORLD).replace("LINES", str(LINES)).replace("TICK", str(TICK_MS))

# The server is stopped through the dialog, so the window closes without holding the close.
STOP = "async () => {" + UNTIL + """
  const stop = document.getElementById('minecraft-host-stop');
  await until(() => !stop.hidden && !stop.disabled, 'an enabled "Stop server"');
  stop.click();
  const shell = window.__ORVEL_SHELL__;
  await until(() => !document.getElementById('minecraft-host-back').hidden, '"Host another session"');
  const status = await shell.invoke('minecraft_host_status');
  return status ? status.phase : null;
}"""

PEER = "async () => {" + BUSY + """
  const output = document.getElementById('minecraft-host-console');
  const limit = performance.now() + 60000;
  while (!(window.benchHostTicks > 2)) {
    if (performance.now() > limit) throw new Error('the bare console is not ticking');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  if (!document.getElementById('minecraft-host-dialog').open) throw new Error('the dialog is not open');
  if (output.textContent.split('\\n').length !== LINES) throw new Error('lines missing');
  return busyPerTick(SECONDS);
}""".replace("LINES", str(LINES))

# The peer's text block: the fake server's lines, the last 96 of each tick's new ones, the view
# kept at the bottom.
PEER_SCRIPT = """const dialog = document.getElementById('minecraft-host-dialog');
const output = document.getElementById('minecraft-host-console');
const levels = ['INFO', 'INFO', 'WARN', 'INFO', 'ERROR', 'INFO', 'INFO', 'INFO'];
let printed = 0;
let lines = [];
window.benchHostTicks = 0;
dialog.showModal();
const tick = () => {
  for (let i = 0; i < RATE_PER_TICK; i++, printed++) {
    lines.push(`[12:00:02] [Server thread/${levels[printed % levels.length]}]: chunk ${printed} saved at <${printed % 97}, 64, ${printed % 89}> in ${printed % 13} ms`);
  }
  lines = lines.slice(-LINES);
  output.textContent = lines.join('\\n');
  output.scrollTop = output.scrollHeight;
  window.benchHostTicks += 1;
};
tick();
setInterval(tick, TICK);
""".replace("RATE_PER_TICK", str(RATE * TICK_MS // 1000)).replace("LINES", str(LINES)).replace("TICK", str(TICK_MS))


def write_bare_page(site):
    with open(os.path.join(site, "index.html")) as f:
        page = f.read()
    detail = bare_frame(page, "modpack-detail", "minecraft-host-console", "")
    for old, new in (
        ('<dialog id="minecraft-host-dialog" class="minecraft-host"',
         '<dialog id="minecraft-host-dialog" class="minecraft-host" data-phase="running"'),
        ('<span id="pack-detail-name">Modpack</span>', '<span id="pack-detail-name">Host bench</span>'),
        ('<p id="minecraft-host-pack" class="minecraft-host-pack">MINECRAFT</p>',
         '<p id="minecraft-host-pack" class="minecraft-host-pack">Host bench</p>'),
        ('<h2 id="minecraft-host-title">Host a server</h2>', '<h2 id="minecraft-host-title">Orvel Host</h2>'),
        ('<div id="minecraft-host-state" class="minecraft-host-state" hidden>',
         '<div id="minecraft-host-state" class="minecraft-host-state">'),
        ('<h3 id="minecraft-host-state-title">Server</h3><p id="minecraft-host-world-name" class="minecraft-host-world-name"></p>',
         f'<h3 id="minecraft-host-state-title">Server online</h3><p id="minecraft-host-world-name" class="minecraft-host-world-name">{WORLD}</p>'),
        ('<div id="minecraft-host-address-row" class="minecraft-host-address-row" hidden>',
         '<div id="minecraft-host-address-row" class="minecraft-host-address-row">'),
        ('<code id="minecraft-host-address" class="minecraft-host-address"></code>',
         '<code id="minecraft-host-address" class="minecraft-host-address">192.168.77.2:25565</code>'),
        ('<p id="minecraft-host-join" class="minecraft-host-note" hidden>', '<p id="minecraft-host-join" class="minecraft-host-note">'),
        ('aria-controls="minecraft-host-console" aria-expanded="false">', 'aria-controls="minecraft-host-console" aria-expanded="true">'),
        ('<button type="button" id="minecraft-host-stop" class="button minecraft-host-stop" hidden>',
         '<button type="button" id="minecraft-host-stop" class="button minecraft-host-stop">'),
        ('aria-label="Server console output" hidden></pre>', 'aria-label="Server console output"></pre>'),
    ):
        if old not in detail:
            raise SystemExit(f"index.html no longer has {old}")
        detail = detail.replace(old, new, 1)
    detail = detail.replace("</body>", f'<script src="./{BARE_HOST_SCRIPT}"></script>\n</body>', 1)
    with open(os.path.join(site, BARE_HOST), "w") as f:
        f.write(detail)
    with open(os.path.join(site, BARE_HOST_SCRIPT), "w") as f:
        f.write(PEER_SCRIPT)


def measure(browser, source, argument=None, timeout_s=30):
    browser.set_script_timeout(timeout_s)
    if argument is None:
        return browser.call(source)
    return browser.call(f"() => ({source})({json.dumps(argument)})")


def run_ours(stage, seconds, settle):
    browser = stage.open_launcher()
    try:
        wait_interactive(browser)
        time.sleep(settle)
        pack = measure(browser, SETUP, timeout_s=120)
        # A world in the modpack's saves, as the game leaves one.
        world = os.path.join(browser.profile, "data", OWN_FOLDER, "instances", pack.split(":", 1)[-1],
                             "saves", WORLD)
        os.makedirs(world, exist_ok=True)
        with open(os.path.join(world, "level.dat"), "wb") as f:
            f.write(b"level")
        busy = measure(browser, OURS.replace("SECONDS", json.dumps(seconds)), pack, timeout_s=300 + seconds)
        phase = measure(browser, STOP, timeout_s=120)
        if phase not in (None, "stopped"):
            raise RuntimeError(f"the server did not stop: {phase}")
        return busy
    finally:
        browser.close()


def run_peer(stage, seconds, settle):
    browser = stage.open_peer(BARE_HOST, warm_up=settle)
    try:
        time.sleep(settle)
        return measure(browser, PEER.replace("SECONDS", json.dumps(seconds)), timeout_s=120 + seconds)
    finally:
        browser.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10.0)
    args, _ = parser.parse_known_args()
    # The server announces the machine's network address: only a namespace made for it may be the
    # one it finds.
    if os.environ.get("ORVEL_HOST_NAMESPACE") != "lan":
        os.execv(NAMESPACE, [NAMESPACE, "lan", sys.executable, os.path.abspath(__file__), *sys.argv[1:]])
    fixture_binary = os.path.join(args.build, "bench", "orvel_bench_console_fixture")
    if not os.path.exists(fixture_binary):
        raise SystemExit(f"missing {fixture_binary} (build orvel_bench_console_fixture)")
    settle = 1.5
    with tempfile.TemporaryDirectory(prefix="orvel-host-fakes-") as work:
        # A quiet game (one line a second); the chatter is the server's.
        fixture = subprocess.Popen([fixture_binary, work, "1", "3600", "--host"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            line = fixture.stdout.readline()
            if not line:
                raise SystemExit("the console fixture did not start")
            with Stage(args.build) as stage:
                stage.launcher_env = dict(json.loads(line), DBUS_SESSION_BUS_ADDRESS="", NO_AT_BRIDGE="1")
                write_bare_page(stage.site)
                ours, peer = paired(args.rounds, lambda: run_ours(stage, args.seconds, settle),
                                    lambda: run_peer(stage, args.seconds, settle))
        finally:
            fixture.stdin.close()
            fixture.wait()
    print(f"{args.rounds} paired rounds after a warm-up, load {os.getloadavg()[0]:.2f}; peer: {PEER_NAME} on "
          f"index.html's own markup with the online server dialog and its console open under the same style "
          f"sheets, a few lines of script replacing its {LINES}-line text every {TICK_MS} ms; ours: the server "
          f"dialog's console while the server prints {RATE} lines a second; main-thread time over "
          f"{args.seconds:.0f} s")
    print(ratio_line(f"server console at {LINES} lines, {RATE} lines/s: main-thread ms per {TICK_MS} ms tick",
                     ours, peer, at_most=1.3))


if __name__ == "__main__":
    main()

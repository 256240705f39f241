"""Runs the interface in the launcher's window and in WebKitGTK's MiniBrowser, side by side, and pairs
what a page-side measurement gives in each.

A Stage owns a private Xvfb and a loopback HTTP server holding a copy of ui/ for the peer. Every
browser it opens is a WebKitWebDriver session of its own, with a fresh profile (data, cache and
configuration folders), so each start sees what a first start sees and no round leaves stored
preferences to the next. The GL driver's shader cache is the exception: on a desktop it is one folder
per user that outlives every browser (Mesa keeps it under the user's cache folder), so both browsers
share one for the whole run, warmed by the unmeasured first round. Without that, the software driver
under Xvfb compiled its shaders again in every round, a cost users pay once per driver update; set
ORVEL_BENCH_FRESH_SHADERS=1 (or a bench's --fresh-shaders) to see that cold figure. The peer is
MiniBrowser in its automation mode, given the launcher's window size and then sent to its copy of
the page; that copy is index.html as shipped plus one deferred script, peer-shell.js, which stands
in for the launcher's window handle (see that file).
The peer gets the launcher's response headers too: the same content security policy on the page,
with the same script hashes.

paired() runs any set of measures on both sides, the order turning every round after an unmeasured
warm-up, and ratio_line() prints the "ratio |" lines bench/run.sh collects (bench/paired.hpp's
format). For a later page benchmark the usual road is page_pair(): one async page function, run in
both browsers once the page is interactive, its number paired round by round:

    stage = Stage(build)
    ours, peer = page_pair(stage, rounds, "async () => { ...; return elapsedMs; }")
    print(ratio_line("grid of cards (ms)", ours, peer, at_most=1.3))
"""
import base64
import hashlib
import http.server
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
PEER_NAME = "MiniBrowser"
CLK_TCK = os.sysconf("SC_CLK_TCK")
# The launcher's window (manifest/orvel.conf.json.in), given to the peer so both lay out alike.
WINDOW = (1180, 720)
STAND_IN = "peer-shell.js"
# The launcher's configured policy with its loopback and remote hosts left out: none of them is
# reached by the page in either browser.
POLICY = ("default-src 'self'; connect-src 'self'; img-src 'self' blob:; style-src 'self'; "
          "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'")


# ---- Processes -------------------------------------------------------------------------------


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def proc_stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    rest = text[text.rindex(")") + 2:].split()
    return {"state": rest[0], "ppid": int(rest[1]), "start": int(rest[19])}


def process_start_epoch(pid):
    # The start tick counts from boot on the boot-time clock; /proc/stat's btime is whole seconds
    # only, which would add up to a second to every figure.
    booted_at = time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)
    return booted_at + proc_stat(pid)["start"] / CLK_TCK


def children(pid):
    out = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if proc_stat(int(name))["ppid"] == pid:
                    out.append(int(name))
            except (OSError, ValueError):
                pass
    return out


def tree(pid):
    todo, seen = [pid], []
    while todo:
        p = todo.pop()
        seen.append(p)
        todo.extend(children(p))
    return seen


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


# ---- WebDriver -------------------------------------------------------------------------------


class Driver:
    def __init__(self, env):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        for _ in range(200):
            try:
                self.call("GET", "/status")
                return
            except OSError:
                time.sleep(0.025)
        self.stop()
        raise RuntimeError("WebKitWebDriver did not start")

    def call(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as f:
                return json.loads(f.read())["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError(e.read().decode())

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Browser:
    """One browser process driven by a WebDriver session of its own."""

    def __init__(self, driver, binary, args, profile):
        self.driver, self.profile = driver, profile
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        self.sid = driver.call("POST", "/session", caps)["sessionId"]
        self.pid = next(p for p in children(driver.proc.pid)
                        if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(binary))
        self.started = process_start_epoch(self.pid)

    def navigate(self, url):
        self.driver.call("POST", f"/session/{self.sid}/url", {"url": url})

    def refresh(self):
        """Reloads the page in the same process and waits for its load, as a navigation does."""
        self.driver.call("POST", f"/session/{self.sid}/refresh", {})

    def set_script_timeout(self, seconds):
        self.driver.call("POST", f"/session/{self.sid}/timeouts", {"script": int(seconds * 1000)})
        self.script_timeout_s = seconds

    def resize(self, width, height):
        self.driver.call("POST", f"/session/{self.sid}/window/rect",
                         {"width": width, "height": height})

    def run(self, body):
        """Runs `body` as an async script; it ends by calling done(value)."""
        script = "const done = arguments[arguments.length - 1];\n" + body
        # The answer may take as long as the session lets a script run, and a little more.
        return self.driver.call("POST", f"/session/{self.sid}/execute/async",
                                {"script": script, "args": []},
                                timeout=max(60, getattr(self, "script_timeout_s", 30) + 30))

    def call(self, function_source):
        """Calls an async page function and gives what it returns; a throw raises here."""
        value = self.run(f"Promise.resolve().then({function_source})"
                         ".then((v) => done({ok: v}), (e) => done({failed: String(e)}));")
        if "failed" in value:
            raise RuntimeError(f"page function failed: {value['failed']}")
        return value["ok"]

    def memory_mib(self):
        return sum(pss_kib(p) for p in tree(self.pid)) / 1024.0

    def close(self):
        try:
            self.driver.call("DELETE", f"/session/{self.sid}")
        except (RuntimeError, OSError):
            pass
        for _ in range(200):
            try:
                if proc_stat(self.pid)["state"] == "Z":
                    break
            except OSError:
                break
            time.sleep(0.025)
        self.driver.stop()
        shutil.rmtree(self.profile, ignore_errors=True)


# ---- The page in both browsers ---------------------------------------------------------------

# The boot's last step in desktop mode (and with the peer's stand-in) marks the root "app-window"
# and enables the window buttons; then the boot puts two marks on the performance timeline, when it
# is done and when the first frame after it has been drawn. Interactive: that frame drawn and the
# first contentful paint made, whichever comes later; the script then checks that a click is
# answered (the home's favourite toggle flips, and is put back).
INTERACTIVE = """
const root = document.documentElement;
const enabled = (id) => { const b = document.getElementById(id); return Boolean(b) && !b.disabled; };
const mark = (name) => performance.getEntriesByName(name, 'mark')[0]?.startTime;
const limit = performance.now() + 20000;
const check = () => {
  const nav = performance.getEntriesByType('navigation')[0];
  const paint = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
  const booted = root.classList.contains('app-window') && enabled('window-minimize') &&
    enabled('window-close') && mark('orvel:boot-done') !== undefined &&
    mark('orvel:booted-frame') !== undefined;
  if (!booted || !nav || !paint || !(nav.loadEventEnd > 0)) {
    if (performance.now() < limit) setTimeout(check, 5);
    else done({timeout: {booted, paint: Boolean(paint), hash: location.hash}});
    return;
  }
  const favorite = document.getElementById('favorite');
  const before = favorite.getAttribute('aria-pressed');
  favorite.click();
  const answered = favorite.getAttribute('aria-pressed') !== before;
  favorite.click();
  done({
    origin: performance.timeOrigin, booted: mark('orvel:boot-done'), frame: mark('orvel:booted-frame'),
    paint: paint.startTime, load: nav.loadEventEnd, answered, hash: location.hash,
    home: !document.getElementById('game').hidden,
  });
};
check();
"""


def wait_interactive(browser):
    """Waits for the interactive home; gives its times (ms) from the process's start and from the
    page's navigation start."""
    page = browser.run(INTERACTIVE)
    if "timeout" in page:
        raise RuntimeError(f"the page did not become interactive: {page['timeout']}")
    if not page["answered"] or page["hash"] not in ("", "#game") or not page["home"]:
        raise RuntimeError(f"the page is not the interactive home: {page}")
    interactive = max(page["frame"], page["paint"])
    from_process = (page["origin"] + interactive) / 1000.0 - browser.started
    return {
        "process_interactive": from_process * 1000.0,
        "page_interactive": interactive,
        "page_booted": page["booted"],
        "page_frame": page["frame"],
        "page_paint": page["paint"],
        "process_paint": ((page["origin"] + page["paint"]) / 1000.0 - browser.started) * 1000.0,
    }


class Stage:
    def __init__(self, build):
        self.launcher = os.path.join(build, "orvel")
        self.host = os.path.join(build, "bench", "orvel_bench_shell_host")
        for path in (self.launcher, MINIBROWSER):
            if not os.path.exists(path):
                raise SystemExit(f"missing {path} (build orvel with the shell and test hooks)")
        self.work = tempfile.mkdtemp(prefix="orvel-shell-bench-")
        # One driver shader cache for every browser of the run, as a user's desktop has.
        self.shared_shaders = os.environ.get("ORVEL_BENCH_FRESH_SHADERS") != "1"
        # Called with each fresh profile folder before its browser starts (for example to lay out
        # data under its "data" folder, which the browser sees as XDG_DATA_HOME).
        self.prepare_profile = None
        # Added to the launcher's environment (for example the fakes' network overrides).
        self.launcher_env = {}
        self.site = os.path.join(self.work, "site")
        shutil.copytree(os.path.join(ROOT, "ui"), self.site)
        shutil.copy(os.path.join(HERE, STAND_IN), self.site)
        with open(os.path.join(self.site, "index.html")) as f:
            page = f.read()
        entry = '<script type="module" src="./preview.js"></script>'
        if entry not in page:
            raise SystemExit("index.html no longer loads ./preview.js as its entry module")
        # A deferred classic script runs before the module that follows it, as the launcher's
        # page script does.
        page = page.replace(entry, f'<script defer src="./{STAND_IN}"></script>\n  {entry}')
        with open(os.path.join(self.site, "peer.html"), "w") as f:
            f.write(page)
        self.server = serve(self.site, page_policy(self.site))
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self._start_display()

    def _start_display(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.display = ":" + os.read(read_fd, 32).decode().strip()
        os.close(read_fd)

    def _display_answers(self):
        return self.xvfb.poll() is None and subprocess.run(
            ["xdpyinfo", "-display", self.display], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL).returncode == 0

    def _stop_display(self):
        self.xvfb.terminate()
        self.xvfb.wait()

    def add_file(self, name, data):
        """Puts a file next to the peer's copy of the page (for example a body to fetch)."""
        with open(os.path.join(self.site, name), "wb") as f:
            f.write(data)

    def _open(self, binary, args, extra_env=None):
        # On a shared machine the display server has been seen gone between two sessions (the
        # browser then waits for nothing): a fresh one is started before the next.
        if not self._display_answers():
            self._stop_display()
            self._start_display()
        profile = tempfile.mkdtemp(prefix="profile-", dir=self.work)
        if self.prepare_profile:
            self.prepare_profile(profile)
        env = dict(os.environ, DISPLAY=self.display, ORVEL_AUTOMATION="1",
                   XDG_DATA_HOME=os.path.join(profile, "data"),
                   XDG_CONFIG_HOME=os.path.join(profile, "config"),
                   XDG_CACHE_HOME=os.path.join(profile, "cache"))
        if self.shared_shaders:
            env["MESA_SHADER_CACHE_DIR"] = os.path.join(self.work, "shader-cache")
        env.update(extra_env or {})
        driver = Driver(env)
        try:
            return Browser(driver, binary, args, profile)
        except BaseException:
            driver.stop()
            raise

    def open_launcher(self):
        return self._open(self.launcher, [], self.launcher_env)

    def open_peer(self, page="peer.html", warm_up=None):
        """MiniBrowser in the launcher's window size, sent to `page`. With `warm_up` (seconds), it
        first shows the interface's home as the launcher does (booted, interactive, then left that
        long), so a page of its own is reached in a process that has drawn its first frames, as
        ours has when it changes route."""
        browser = self._open(MINIBROWSER, ["--automation"])
        try:
            # The peer's own tool bar sits above its web view: the view gets the launcher's size.
            chrome = browser.run("done(outerHeight - innerHeight)")
            browser.resize(WINDOW[0], WINDOW[1] + chrome)
            # A page loaded while the window still takes its new size paints late.
            browser.run(f"const settled = () => innerWidth === {WINDOW[0]} && innerHeight === {WINDOW[1]};"
                        "const wait = (n) => settled() || n === 0 ? done(settled()) :"
                        " setTimeout(() => wait(n - 1), 10); wait(300);")
            time.sleep(0.2)
            if warm_up is not None:
                browser.navigate(self.url + "peer.html")
                wait_interactive(browser)
                time.sleep(warm_up)
            browser.navigate(self.url + page)
        except BaseException:
            browser.close()
            raise
        return browser

    def open_host(self):
        """The launcher's shell over the stand-in back end of bench_host.cpp."""
        if not os.path.exists(self.host):
            raise SystemExit(f"missing {self.host} (build orvel_bench_shell_host)")
        return self._open(self.host, [])

    def close(self):
        self.server.shutdown()
        self._stop_display()
        shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def page_policy(site):
    """The policy the launcher sends with its page: the configured one and a hash of every script."""
    hashes = []
    for name in sorted(os.listdir(site)):
        if name.endswith(".js") and name != STAND_IN:
            with open(os.path.join(site, name), "rb") as f:
                hashes.append("'sha256-" + base64.b64encode(hashlib.sha256(f.read()).digest()).decode()
                              + "'")
    return POLICY + "; script-src 'self' " + " ".join(hashes)


def serve(folder, policy):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=folder, **k)

        def end_headers(self):
            if self.path.split("?")[0].endswith(".html"):
                self.send_header("Content-Security-Policy", policy)
            super().end_headers()

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# ---- Pairing ---------------------------------------------------------------------------------


def paired(rounds, ours, peer, warm_up=1):
    """Calls ours() and peer() once per round, the order turning each round, after `warm_up`
    unmeasured rounds; each gives a dict of figures. Gives the two lists of kept dicts."""
    kept_ours, kept_peer = [], []
    for round_ in range(-warm_up, rounds):
        if (round_ + warm_up) % 2 == 0:
            a = ours()
            b = peer()
        else:
            b = peer()
            a = ours()
        if round_ >= 0:
            kept_ours.append(a)
            kept_peer.append(b)
    return kept_ours, kept_peer


# What WebKitWebDriver answers when the browser's page went away under a running script (its web
# process ended or stopped answering, which a loaded machine has been seen to cause), and what a
# driver that stopped answering gives: the browser is gone, not the measure.
LOST_BROWSER = ("Could not parse script result", "Could not retrieve script result",
                "session deleted because of page crash or hang", "invalid session id")


def lost_browser(error):
    return isinstance(error, (TimeoutError, ConnectionError)) or (
        isinstance(error, RuntimeError) and any(text in str(error) for text in LOST_BROWSER))


def page_pair(stage, rounds, function_source, warm_up=1, settle=1.5, peer_page=None,
              peer_source=None, peer_ready=None, script_timeout_s=30, reopen=0):
    """Opens each browser, waits for the interactive home and `settle` seconds more (the entrance
    motion and the compositor's first frames make the next frames slow), calls `function_source`
    (an async page function giving a number) in it and closes it; gives our numbers and the
    peer's, round by round.

    A peer on a page of its own (`peer_page`, next to the copy of ui/) runs `peer_source` in place
    of `function_source`. It is opened from the booted home in the same process (open_peer's
    `warm_up`), so neither side pays the engine's first composited frame (about 2 s once per
    process on Xvfb's software GL) inside its measure. Such a page need not boot: `peer_ready`,
    an async page function, is called as soon as the page is opened and what it gives is passed to
    `peer_source` as its argument (for example the time its content was painted).

    With `reopen`, a round whose browser was lost (lost_browser) is run again in a fresh browser,
    up to that many times in all; each such loss is told on standard error. A page function's own
    failure is never run again."""

    lost = [0]

    def side(opener, ready, source):
        def attempt():
            browser = opener()
            try:
                browser.set_script_timeout(script_timeout_s)
                before = ready(browser)
                time.sleep(settle)
                if before is None:
                    return {"value": browser.call(source)}
                return {"value": browser.call(f"() => ({source})({json.dumps(before)})")}
            finally:
                browser.close()

        def once():
            while True:
                try:
                    return attempt()
                except Exception as error:  # noqa: BLE001 - sorted by lost_browser below
                    if not lost_browser(error) or lost[0] >= reopen:
                        raise
                    lost[0] += 1
                    print(f"browser lost, round run again ({lost[0]} of {reopen}): {error}",
                          file=sys.stderr, flush=True)
        return once

    def interactive(browser):
        wait_interactive(browser)
        return None

    if peer_page is None:
        peer = side(stage.open_peer, interactive, function_source)
    else:
        # Ours reaches its measure from the booted home: the peer's own page is reached the same way.
        peer = side(lambda: stage.open_peer(peer_page, warm_up=settle),
                    (lambda b: b.call(peer_ready)) if peer_ready else (lambda b: None),
                    peer_source or function_source)
    ours, peers = paired(rounds, side(stage.open_launcher, interactive, function_source), peer, warm_up)
    return [o["value"] for o in ours], [p["value"] for p in peers]


def spread(values):
    values = sorted(values)
    return values[0], statistics.median(values), values[-1]


def ratio_line(work, ours, peer, at_most=None, at_least=None, peer_name=PEER_NAME, unit="ms"):
    """The "ratio |" line of bench/paired.hpp for figures paired by round, then the medians."""
    low, mid, high = spread([o / p for o, p in zip(ours, peer)])
    goal, verdict = "-", "-"
    if at_most is not None:
        goal, verdict = f"<= {at_most:.2f}", "holds" if mid <= at_most else "misses"
    elif at_least is not None:
        goal, verdict = f">= {at_least:.2f}", "holds" if mid >= at_least else "misses"
    return (f"ratio | {work} | {peer_name} | {low:.3f} | {mid:.3f} | {high:.3f} | {goal} | {verdict}\n"
            f"  {work}: ours {statistics.median(ours):.2f} {unit}, {peer_name} "
            f"{statistics.median(peer):.2f} {unit} (medians of {len(ours)} paired rounds)")

#!/usr/bin/env python3
"""Launcher window against WebKitGTK's own MiniBrowser on the same page, under a private Xvfb.

Both browsers are started the same way, as WebKitWebDriver sessions (the peer in its automation
mode, then sent to its copy of the page over local HTTP). Measures, per browser: process start to
the page's first contentful paint, navigation start to that same paint entry, and the proportional
memory (PSS) of the browser with all its web processes once the page is up; then the round trip of
a small IPC call and of an 8 MiB binary reply against the peer's same-machine HTTP fetch of the
same sizes. One unmeasured warm-up round comes first; then each round runs both sides, the order
turning each round, and the ratio (launcher / peer) is taken within the round. Prints min, median
and max of each ratio as "ratio |" lines (the table of bench/run.sh). Not part of CTest.

usage: bench/shell/run_bench.py [--build build/dev] [--runs 5]
"""
import argparse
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

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def boot_time():
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("btime "):
                return int(line.split()[1])
    raise RuntimeError("no btime")


def proc_stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    rest = text[text.rindex(")") + 2:].split()
    return {"ppid": int(rest[1]), "start": int(rest[19])}


def process_start_epoch(pid):
    return boot_time() + proc_stat(pid)["start"] / CLK_TCK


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


class Driver:
    def __init__(self, env):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        for _ in range(100):
            try:
                self.call("GET", "/status")
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("WebKitWebDriver did not start")

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as f:
                return json.loads(f.read())["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError(e.read().decode())

    def session(self, binary, args=()):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        return Session(self, self.call("POST", "/session", caps)["sessionId"], binary)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Session:
    def __init__(self, driver, sid, binary):
        self.driver, self.sid = driver, sid
        self.pid = next(p for p in children(driver.proc.pid)
                        if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(binary))

    def navigate(self, url):
        self.driver.call("POST", f"/session/{self.sid}/url", {"url": url})

    def run(self, body):
        script = "const done = arguments[arguments.length - 1];\n" + body
        return self.driver.call("POST", f"/session/{self.sid}/execute/async",
                                {"script": script, "args": []})

    def close(self):
        try:
            self.driver.call("DELETE", f"/session/{self.sid}")
        except RuntimeError:
            pass
        for _ in range(100):
            if not os.path.exists(f"/proc/{self.pid}") or open(f"/proc/{self.pid}/stat").read().split(")")[1].split()[0] == "Z":
                return
            time.sleep(0.05)


PAINT = """
const paint = () => {
  const e = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
  if (e) done([performance.timeOrigin, e.startTime]); else setTimeout(paint, 20);
};
if (document.readyState === 'complete') paint(); else addEventListener('load', paint);
"""

LOOP = """
const started = performance.now();
(async () => {
  for (let i = 0; i < %d; i++) { const v = await (%s); if (%s) throw new Error('bad reply'); }
  done((performance.now() - started) / %d);
})().catch((e) => done('failed: ' + e));
"""


def loop(session, count, expression, bad="false"):
    value = session.run(LOOP % (count, expression, bad, count))
    if not isinstance(value, (int, float)):
        raise RuntimeError(f"{expression}: {value}")
    return value


def measure_page(session):
    origin, paint = session.run(PAINT)
    first_paint = (origin + paint) / 1000.0 - process_start_epoch(session.pid)
    time.sleep(1.5)
    memory = sum(pss_kib(p) for p in tree(session.pid)) / 1024.0
    return first_paint * 1000.0, paint, memory


def serve(folder):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=folder, **k)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_launcher(driver, launcher):
    s = driver.session(launcher)
    try:
        paint, nav, mem = measure_page(s)
        ipc = loop(s, 300, "window.__ORVEL_SHELL__.invoke('plugin:app|version')", "v !== '0.1.77'")
        return {"paint": paint, "nav": nav, "mem": mem, "small": ipc}
    finally:
        s.close()


def run_peer(driver, url):
    s = driver.session(MINIBROWSER, ["--automation"])
    try:
        s.navigate(url)
        paint, nav, mem = measure_page(s)
        small = loop(s, 300, "fetch('./launcher-release-notes.json', {cache: 'no-store'}).then((r) => r.json())")
        large = loop(s, 10, "fetch('./bytes-8m.bin', {cache: 'no-store'}).then((r) => r.arrayBuffer())",
                     "v.byteLength !== 8388608")
        return {"paint": paint, "nav": nav, "mem": mem, "small": small, "large": large}
    finally:
        s.close()


def run_host(driver, host):
    s = driver.session(host)
    try:
        return {"large": loop(
            s, 10, "window.__ORVEL_SHELL__.invoke('read_minecraft_modpack_image', {modpackId: 'local:x'})",
            "v.byteLength !== 8388608")}
    finally:
        s.close()


def spread(values):
    values = sorted(values)
    return values[0], statistics.median(values), values[-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    launcher = os.path.join(args.build, "orvel")
    host = os.path.join(args.build, "bench", "orvel_bench_shell_host")
    for path in (launcher, host, MINIBROWSER):
        if not os.path.exists(path):
            sys.exit(f"missing {path} (build orvel and orvel_bench_shell_host with test hooks)")

    work = tempfile.mkdtemp(prefix="orvel-bench-")
    site = os.path.join(work, "site")
    shutil.copytree(os.path.join(ROOT, "ui"), site)
    with open(os.path.join(site, "bytes-8m.bin"), "wb") as f:
        f.write(os.urandom(8 << 20))
    server = serve(site)
    page_url = f"http://127.0.0.1:{server.server_address[1]}/index.html"

    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    display = os.read(read_fd, 32).decode().strip()
    env = dict(os.environ, DISPLAY=":" + display, ORVEL_AUTOMATION="1",
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_CACHE_HOME=os.path.join(work, "cache"))
    driver = Driver(env)
    rows = [
        ("process start -> first contentful paint (ms)", "paint", "paint"),
        ("navigation start -> first contentful paint (ms)", "nav", "nav"),
        ("memory with web processes, PSS (MiB)", "mem", "mem"),
        ("small call round trip (ms): IPC vs HTTP fetch", "small", "small"),
        ("8 MiB reply (ms): IPC binary vs HTTP fetch", "large", "large"),
    ]
    ours, peers = [], []
    try:
        for round_ in range(-1, args.runs):  # round -1 warms up and is not kept
            if round_ % 2 == 0:
                launcher_side = run_launcher(driver, launcher)
                peer_side = run_peer(driver, page_url)
            else:
                peer_side = run_peer(driver, page_url)
                launcher_side = run_launcher(driver, launcher)
            launcher_side.update(run_host(driver, host))
            if round_ >= 0:
                ours.append(launcher_side)
                peers.append(peer_side)
    finally:
        driver.stop()
        xvfb.terminate()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    print(f"{args.runs} paired rounds after a warm-up; peer: MiniBrowser (WebKitGTK) on the same page "
          "over local HTTP, both started as WebDriver sessions")
    for name, ours_key, peer_key in rows:
        low, mid, high = spread([o[ours_key] / p[peer_key] for o, p in zip(ours, peers)])
        print(f"ratio | {name} | MiniBrowser | {low:.3f} | {mid:.3f} | {high:.3f} | - | -")
        print(f"  {name}: launcher {statistics.median(o[ours_key] for o in ours):.2f}, "
              f"peer {statistics.median(p[peer_key] for p in peers):.2f} (medians)")


if __name__ == "__main__":
    main()

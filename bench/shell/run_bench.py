#!/usr/bin/env python3
"""Launcher window against WebKitGTK's own MiniBrowser on the same page, under a private Xvfb.

Measures, per browser: process start to the page's first paint, navigation start to first paint,
and the proportional memory (PSS) of the browser with all its web processes once the page is up;
then the round trip of a small IPC call and of an 8 MiB binary reply against the peer's same-machine
HTTP fetch of the same sizes. The launcher is driven by WebKitWebDriver; the peer,
which has no automation mode here, reports through one extra script in its copy of the page. Results are printed as a
table with ratios (launcher / peer). Not part of CTest.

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
  const e = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint')
    || performance.getEntriesByType('paint')[0];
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


# Debian's MiniBrowser has no automation mode, so its copy of the page carries one extra script
# that reports the same figures to the bench's HTTP server.
PEER_REPORT = """
(() => {
  const post = (data) => fetch('/report', {method: 'POST', body: JSON.stringify(data)});
  const loop = async (count, run) => {
    const started = performance.now();
    for (let i = 0; i < count; i++) await run();
    return (performance.now() - started) / count;
  };
  const firstPaint = () => new Promise((resolve) => {
    const look = () => {
      const e = performance.getEntriesByType('paint')[0];
      if (e) resolve(e.startTime); else setTimeout(look, 20);
    };
    look();
  });
  addEventListener('load', async () => {
    const paint = await firstPaint();
    await post({kind: 'paint', origin: performance.timeOrigin, paint});
    await new Promise((resolve) => setTimeout(resolve, 2500));
    const small = await loop(300, () => fetch('./launcher-release-notes.json', {cache: 'no-store'})
      .then((r) => r.json()));
    const large = await loop(10, () => fetch('./bytes-8m.bin', {cache: 'no-store'})
      .then((r) => r.arrayBuffer()).then((b) => { if (b.byteLength !== 8388608) throw 0; }));
    await post({kind: 'ipc', small, large});
  });
})();
"""


class Reports:
    def __init__(self):
        self.items = []
        self.cond = threading.Condition()

    def put(self, item):
        with self.cond:
            self.items.append(item)
            self.cond.notify_all()

    def take(self, kind, timeout=60):
        deadline = time.time() + timeout
        with self.cond:
            while True:
                for item in self.items:
                    if item.get("kind") == kind:
                        self.items.remove(item)
                        return item
                left = deadline - time.time()
                if left <= 0:
                    raise RuntimeError(f"no {kind} report from the peer")
                self.cond.wait(left)


def serve(folder, reports):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=folder, **k)

        def log_message(self, *a):
            pass

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            reports.put(json.loads(body))
            self.send_response(204)
            self.end_headers()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_peer(env, url, reports):
    proc = subprocess.Popen([MINIBROWSER, url], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        report = reports.take("paint")
        first_paint = (report["origin"] + report["paint"]) / 1000.0 - process_start_epoch(proc.pid)
        time.sleep(1.5)
        memory = sum(pss_kib(p) for p in tree(proc.pid)) / 1024.0
        ipc = reports.take("ipc")
        return first_paint * 1000.0, report["paint"], memory, ipc["small"], ipc["large"]
    finally:
        proc.terminate()
        proc.wait()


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
    with open(os.path.join(site, "bench-report.js"), "w") as f:
        f.write(PEER_REPORT)
    index = os.path.join(site, "index.html")
    with open(index) as f:
        html = f.read()
    with open(index, "w") as f:
        f.write(html.replace("</head>", '  <script src="./bench-report.js"></script>\n</head>', 1))
    reports = Reports()
    server = serve(site, reports)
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
    results = {k: [] for k in ("l_paint", "l_nav", "l_mem", "l_ipc", "m_paint", "m_nav", "m_mem",
                               "m_fetch", "h_ipc8", "m_fetch8")}
    try:
        for _ in range(args.runs):
            s = driver.session(launcher)
            paint, nav, mem = measure_page(s)
            results["l_paint"].append(paint)
            results["l_nav"].append(nav)
            results["l_mem"].append(mem)
            results["l_ipc"].append(loop(s, 300, "window.__ORVEL_SHELL__.invoke('plugin:app|version')",
                                         "v !== '0.1.77'"))
            s.close()

            paint, nav, mem, small, large = run_peer(env, page_url, reports)
            results["m_paint"].append(paint)
            results["m_nav"].append(nav)
            results["m_mem"].append(mem)
            results["m_fetch"].append(small)
            results["m_fetch8"].append(large)

            s = driver.session(host)
            results["h_ipc8"].append(loop(
                s, 10, "window.__ORVEL_SHELL__.invoke('read_minecraft_modpack_image', {modpackId: 'local:x'})",
                "v.byteLength !== 8388608"))
            s.close()
    finally:
        driver.stop()
        xvfb.terminate()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    med = {k: statistics.median(v) for k, v in results.items()}
    rows = [
        ("process start -> first paint (ms)", med["l_paint"], med["m_paint"]),
        ("navigation start -> first paint (ms)", med["l_nav"], med["m_nav"]),
        ("memory with web processes, PSS (MiB)", med["l_mem"], med["m_mem"]),
        ("small call round trip (ms): IPC vs HTTP fetch", med["l_ipc"], med["m_fetch"]),
        ("8 MiB reply (ms): IPC binary vs HTTP fetch", med["h_ipc8"], med["m_fetch8"]),
    ]
    print(f"medians of {args.runs} runs; peer: MiniBrowser (WebKitGTK) on the same page over local HTTP")
    print(f"{'':48} {'launcher':>10} {'peer':>10} {'ratio':>7}")
    for name, ours, peer in rows:
        print(f"{name:48} {ours:10.2f} {peer:10.2f} {ours / peer:7.2f}")


if __name__ == "__main__":
    main()

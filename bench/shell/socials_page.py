#!/usr/bin/env python3
"""The Socials' snapshot in the launcher's window against curl making the same reads: an account
with 200 friends and 50 incoming requests, from a click on the workspace's refresh button to the
list rendered again (the button enabled once more and the rendering update after it run),
against curl with the window's own access token reading both lists at once (one process,
--parallel) and then the other people's profiles with the same `in` list.

The back end is the real one: a throw-away PostgreSQL cluster (hosted/cluster.sh), a database from
its template, the gateway under the project origin the page is built with, reached by the page
through the shell's test proxy and by curl through --connect-to. The window signs in with the
mailed code once; its profile sync runs at most every 45 s, so a round may hold it, as a person's
refresh may. Each round measures the window, then curl; the figure is the median of the rounds.
Goal: within 1.5x. Prints bench/paired.hpp's "ratio |" line. Not part of CTest.

Under Xvfb the web view composes its layers with the software GL rasteriser, and it composes the
whole layer tree again for every frame, however small the change: each blurred backdrop in it
draws everything behind it once more and filters it. The frame that dims the refresh button at
the click is such a frame, and the one that renders the new list cannot begin before it is done:
that frame, not the requests, is most of the window's share (SOCIALS_TRACE=1 prints each round's
requests and when the list was committed).

usage: bench/shell/socials_page.py [--build build/dev] [--rounds 15]
"""
import argparse
import glob
import http.client
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no compiled cache left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagebench import ROOT, Stage, free_port, ratio_line  # noqa: E402

FRIENDS = 200
REQUESTS = 50
PASSWORD = "correct horse 1"
EMAIL = "bench.owner@example.test"


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise SystemExit(f"{name} is not in {build}/CMakeCache.txt")


class Backend:
    """The cluster, one database and the gateway on a loopback port."""

    def __init__(self, build, work):
        self.work = work
        self.origin = cache_value(build, "ORVEL_BACKEND_ORIGIN")
        self.host = self.origin[len("https://"):]
        self.key = cache_value(build, "ORVEL_BACKEND_KEY")
        self.cluster = os.path.join(tempfile.gettempdir(), f"orvel-bench-socials-{os.getpid()}")
        env = dict(os.environ, ORVEL_NAME_BLOCKLIST=cache_value(build, "ORVEL_NAME_BLOCKLIST"))
        subprocess.run(["bash", os.path.join(ROOT, "hosted", "cluster.sh"), "start", self.cluster],
                       check=True, env=env, stdout=subprocess.DEVNULL)
        self.sql("CREATE DATABASE bench TEMPLATE orvel_template", database="postgres")
        self.cert = os.path.join(work, "cert.pem")
        self.private_key = os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-addext", f"subjectAltName=DNS:localhost,DNS:{self.host}",
                        "-keyout", self.private_key, "-out", self.cert], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        secret = os.path.join(work, "jwt-secret")
        with open(secret, "w") as f:
            f.write("bench-socials-signing-secret-of-at-least-48-bytes-x")
        os.chmod(secret, 0o600)
        self.port = free_port()
        settings = {
            "port": self.port, "tls_certificate": self.cert, "tls_private_key": self.private_key,
            "database": f"host={self.cluster} dbname=bench user=authenticator",
            "project_url": self.origin, "publishable_key": self.key, "jwt_secret_file": secret,
            "outbox": os.path.join(work, "outbox"), "storage": os.path.join(work, "storage"), "threads": 4,
        }
        with open(os.path.join(work, "gateway.json"), "w") as f:
            json.dump(settings, f)
        self.log = open(os.path.join(work, "gateway.log"), "w")
        self.gateway = subprocess.Popen([os.path.join(build, "hosted", "orvel-gateway"), "--settings",
                                         os.path.join(work, "gateway.json")], stdout=self.log,
                                        stderr=subprocess.STDOUT)
        for _ in range(400):
            with open(os.path.join(work, "gateway.log")) as f:
                if "listening on port" in f.read():
                    break
            time.sleep(0.025)
        else:
            raise SystemExit("the gateway did not start")
        self.network = os.path.join(work, "page-network.json")
        with open(self.network, "w") as f:
            json.dump({"connectTo": [f"{self.host}:443:127.0.0.1:{self.port}"],
                       "pageCertificates": {self.host: self.cert}}, f)

    def sql(self, text, database="bench"):
        out = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", self.cluster,
                              "-U", "postgres", "-d", database, "-c", text], check=True,
                             capture_output=True, text=True)
        return out.stdout.strip()

    def post(self, path, body):
        context = ssl.create_default_context(cafile=self.cert)
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=context)
        # The certificate names the project host; the socket goes to the loopback port.
        conn.sock = context.wrap_socket(socket.create_connection(("127.0.0.1", self.port), timeout=120),
                                        server_hostname=self.host)
        conn.request("POST", path, json.dumps(body), {"apikey": self.key, "Content-Type": "application/json",
                                                      "Host": self.host})
        answer = conn.getresponse()
        data = json.loads(answer.read() or b"null")
        conn.close()
        return data

    def sign_in(self, email):
        challenge = self.post("/functions/v1/orvel-login",
                              {"action": "request", "mode": "signin", "email": email, "password": PASSWORD})
        code = None
        for name in sorted(glob.glob(os.path.join(self.work, "outbox", "new", "*")), key=os.path.getmtime):
            with open(name) as f:
                text = f.read()
            if text.startswith(f"To: {email}\n"):
                found = re.search(r"(?:^|\n)(\d{8})(?:\r?\n|$)", text)
                code = found.group(1) if found else code
        return self.post("/functions/v1/orvel-login", {
            "action": "verify", "challengeId": challenge["challengeId"],
            "challengeSecret": challenge["challengeSecret"], "code": code})

    def close(self):
        self.gateway.terminate()
        self.gateway.wait()
        self.log.close()
        subprocess.run(["bash", os.path.join(ROOT, "hosted", "cluster.sh"), "stop", self.cluster],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def seed(backend):
    owner = backend.sql(f"SELECT orvel_private.admin_create_user('{EMAIL}', '{PASSWORD}', 'Bench_Owner')")
    # The other people in one statement each: users, their names, profiles, then the relations.
    backend.sql(f"""
      CREATE TEMP TABLE people AS
        SELECT n, orvel_private.admin_create_user('p' || n || '@example.test', '{PASSWORD}', 'Player_' || n) AS id
        FROM generate_series(1, {FRIENDS + REQUESTS}) n;
      INSERT INTO public.social_profiles (user_id, minecraft_id, minecraft_name, last_seen)
        SELECT id, 'orvel:' || id, 'Player_' || n, now() - (n || ' seconds')::interval FROM people;
      INSERT INTO public.friendships (member_a, member_b, created_at)
        SELECT least(id, '{owner}'::uuid), greatest(id, '{owner}'::uuid), now() - (n || ' minutes')::interval
        FROM people WHERE n <= {FRIENDS};
      INSERT INTO public.friend_requests (sender_id, receiver_id, created_at)
        SELECT id, '{owner}', now() - (n || ' minutes')::interval FROM people WHERE n > {FRIENDS};
    """)
    return owner


# The time from the refresh click to the list drawn after the load: the button is disabled while
# the load runs and enabled in the same commit that stores the new snapshot; the list is drawn
# once the rendering update after that commit has run (a task posted from its animation frame
# callback runs after its style, layout and paint).
REFRESH = """async () => {
  const button = document.querySelector('.social-icon');
  const start = performance.now();
  await new Promise((resolve) => {
    const seen = new MutationObserver(() => {
      if (!button.disabled) {
        window.__enabledAt = performance.now() - start;
        seen.disconnect();
        resolve();
      }
    });
    seen.observe(button, { attributes: true, attributeFilter: ['disabled'] });
    button.click();
  });
  await new Promise((resolve) => requestAnimationFrame(() => {
    const after = new MessageChannel();
    after.port1.onmessage = () => resolve();
    after.port2.postMessage(null);
  }));
  const took = performance.now() - start;
  // For SOCIALS_TRACE: each request of the round, [path, start, end] in ms from the click.
  window.__trace = performance.getEntriesByType('resource').filter((e) => e.startTime >= start)
    .map((e) => [e.name.replace(/^https:\/\/[^/]+/, '').slice(0, 40), Math.round(e.startTime - start), Math.round(e.responseEnd - start)]);
  const friends = document.querySelectorAll('.social-friend').length;
  if (friends !== %d) throw new Error(`the list shows ${friends} friends`);
  return took;
}""" % FRIENDS


def curl_reads(backend, token, ids):
    base = f"https://{backend.host}/rest/v1"
    common = ["curl", "-s", "-f", "--no-progress-meter", "--cacert", backend.cert,
              "--connect-to", f"{backend.host}:443:127.0.0.1:{backend.port}",
              "-H", f"apikey: {backend.key}", "-H", f"Authorization: Bearer {token}"]
    lists = [f"{base}/friendships?select=id,member_a,member_b,created_at&order=created_at.desc",
             f"{base}/friend_requests?select=id,sender_id,receiver_id,created_at&order=created_at.desc"]
    profiles = (f"{base}/social_profiles?select=user_id,minecraft_id,minecraft_name,avatar_url,last_seen"
                f"&user_id=in.({','.join(ids)})")
    start = time.perf_counter()
    subprocess.run(common + ["--parallel", "--parallel-immediate", "-o", "/dev/null", lists[0],
                             "-o", "/dev/null", lists[1]], check=True)
    subprocess.run(common + ["-o", "/dev/null", profiles], check=True)
    return (time.perf_counter() - start) * 1000.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--rounds", type=int, default=15)
    args, _ = parser.parse_known_args()
    work = tempfile.mkdtemp(prefix="orvel-bench-socials-")
    backend = Backend(args.build, work)
    try:
        owner = seed(backend)
        ids = backend.sql("SELECT string_agg(user_id::text, ',' ORDER BY user_id) FROM public.social_profiles"
                          f" WHERE user_id <> '{owner}'").split(",")
        tokens = backend.sign_in(EMAIL)
        stored = json.dumps({"access_token": tokens["accessToken"], "refresh_token": tokens["refreshToken"]})
        with Stage(args.build) as stage:
            stage.launcher_env = {"ORVEL_TEST_NETWORK": backend.network, "NO_AT_BRIDGE": "1"}
            browser = stage.open_launcher()
            try:
                browser.set_script_timeout(60)
                browser.call("async () => { for (let i = 0; i < 600 && !window.__ORVEL_SHELL__; i += 1)"
                             " await new Promise((r) => setTimeout(r, 25)); return true; }")
                browser.call("() => window.__ORVEL_SHELL__.invoke('save_preview_session', {session: %s})"
                             % json.dumps(stored))
                browser.refresh()
                browser.call("async () => { const name = () => document.getElementById('account-name')?.textContent;"
                             " for (let i = 0; i < 1200 && name() !== 'Bench_Owner'; i += 1)"
                             " await new Promise((r) => setTimeout(r, 25)); return name(); }")
                browser.call("async () => { document.getElementById('socials-trigger').click();"
                             " for (let i = 0; i < 1200 && document.querySelectorAll('.social-friend').length !== %d;"
                             " i += 1) await new Promise((r) => setTimeout(r, 25)); return true; }" % FRIENDS)
                # The window's own token, after any refresh the library made.
                session = json.loads(browser.call(
                    "() => window.__ORVEL_SHELL__.invoke('load_preview_session', {})"))
                token = session["access_token"]
                ours, peer = [], []
                for round_ in range(-1, args.rounds):
                    a = browser.call(REFRESH)
                    b = curl_reads(backend, token, ids)
                    if os.environ.get("SOCIALS_TRACE"):
                        print(f"window {a:.0f} ms (list committed at {browser.call('() => window.__enabledAt'):.0f}),"
                              f" curl {b:.0f} ms:", browser.call("() => window.__trace"))
                    if round_ >= 0:
                        ours.append(a)
                        peer.append(b)
            finally:
                browser.close()
        print(ratio_line(f"socials: refresh of {FRIENDS} friends and {REQUESTS} requests, click to "
                         "list drawn", ours, peer, at_most=1.5, peer_name="curl"))
    finally:
        backend.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

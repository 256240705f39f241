// Drives Debian's chromium headless against the files of ui/, served by route fulfilment under a fake
// http origin. Nothing leaves the browser: every request is answered here, and one the test did not
// provide for fails the test when the page is closed.
import { readFile, access } from "node:fs/promises";
import { constants } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = path.resolve(here, "../../ui");
const supportDir = path.join(here, "support");

// A .localhost host is a secure context in Chromium, as the shell registers its own scheme.
export const origin = "http://orvel.localhost";

// Close to the shipped page policy: no inline script, no style element or attribute; CSSOM writes work.
const policyWith = (imgSources = []) => [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self'",
  ["img-src 'self' blob:", ...imgSources].join(" "),
  "object-src 'none'",
  "frame-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

async function findOnPath(name) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, name);
    try {
      await access(candidate, constants.X_OK);
      return candidate;
    } catch {
      // keep looking
    }
  }
  throw new Error(`${name} was not found on PATH; scripts/deps.sh installs it`);
}

// The element with `id` exactly as ui/index.html ships it, so a module's test mounts it on the page's
// own markup (the element's tag must not nest inside itself).
export async function shippedElement(id) {
  const page = await readFile(path.join(uiDir, "index.html"), "utf8");
  const open = new RegExp(`<([a-z]+)\\b[^>]*\\sid="${id}"`).exec(page);
  assert.ok(open, `index.html holds #${id}`);
  const close = `</${open[1]}>`;
  const end = page.indexOf(close, open.index);
  assert.ok(end > open.index, `#${id} is closed`);
  return page.slice(open.index, end + close.length);
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: await findOnPath("chromium"),
    headless: true,
    args: [
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      // Native scrolling lands at once, so a test can tell it from the module's eased scrolling.
      "--disable-smooth-scrolling",
    ],
  });
}

function escapeText(text) {
  return String(text).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
}

function harnessPage({ markup, styles, title }) {
  const links = styles.map((href) => `  <link rel="stylesheet" href="${escapeText(href)}">\n`).join("");
  return `<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>${escapeText(title)}</title>
${links}  <link rel="stylesheet" href="/__harness__/harness.css">
  <script type="module" src="/__harness__/page.js"></script>
</head>
<body>
${markup}
</body>
</html>
`;
}

// Opens one page. Options:
//   markup: the body's markup for a harness page (default: the shipped index.html is loaded instead
//           when `entry` is true);
//   styles: style sheets of ui/ (or /__harness__/) to link, in order;
//   files: extra answers by path, { "/x.json": { body, status, type } };
//   storage: local storage entries set before any module is imported;
//   clock: the time Playwright's clock stands at (default 2026-03-01T12:00:00Z); false for real time;
//   viewport, reducedMotion, forcedColors: the context's emulation;
//   imgSources: further picture origins the page policy admits (the test serves them itself).
export async function openPage(browser, options = {}) {
  const {
    markup = "",
    styles = [],
    files = {},
    storage = {},
    clock = new Date("2026-03-01T12:00:00Z"),
    viewport = { width: 1180, height: 720 },
    reducedMotion = "no-preference",
    forcedColors = "none",
    entry = false,
    title = "Orvel module test",
    imgSources = [],
  } = options;
  const policy = policyWith(imgSources);

  const context = await browser.newContext({ viewport, reducedMotion, forcedColors, serviceWorkers: "block" });
  const unexpected = [];
  const problems = [];

  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== origin) {
      unexpected.push(url.href);
      return route.abort("blockedbyclient");
    }
    const answer = await answerFor(url.pathname);
    if (!answer) {
      unexpected.push(url.href);
      return route.abort("blockedbyclient");
    }
    return route.fulfill({
      status: answer.status ?? 200,
      headers: { "content-type": answer.type, "content-security-policy": policy, "cache-control": "no-store" },
      body: answer.body,
    });
  });

  async function answerFor(pathname) {
    if (Object.hasOwn(files, pathname)) {
      const f = files[pathname];
      return { type: f.type ?? types[path.extname(pathname)] ?? "text/plain", status: f.status, body: f.body };
    }
    if (pathname === "/__harness__/index.html") {
      return { type: types[".html"], body: harnessPage({ markup, styles, title }) };
    }
    let file;
    if (pathname.startsWith("/__harness__/")) {
      file = path.join(supportDir, pathname.slice("/__harness__/".length));
      if (!file.startsWith(supportDir + path.sep)) return null;
    } else {
      file = path.join(uiDir, decodeURIComponent(pathname));
      if (!file.startsWith(uiDir + path.sep)) return null;
    }
    try {
      return { type: types[path.extname(file)] ?? "application/octet-stream", body: await readFile(file) };
    } catch {
      return null;
    }
  }

  // The clock stands still until the test moves it (runFor, fastForward), timers and frames included.
  if (clock) {
    await context.clock.install({ time: new Date(clock.getTime() - 1000) });
    await context.clock.pauseAt(clock);
  }
  const page = await context.newPage();
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });

  await page.goto(`${origin}${entry ? "/index.html" : "/__harness__/index.html"}`);
  if (!entry) await page.waitForFunction(() => window.__harness && window.__harness.ready);
  if (Object.keys(storage).length) {
    await page.evaluate((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, storage);
  }

  const ui = {
    page,
    context,
    clock: page.clock,
    unexpected,
    problems,
    // Imports a module of ui/ and calls one of its exports. `args` is passed through JSON; the
    // string "$services" stands for the mock services record.
    async mount(modulePath, exportName, args = []) {
      return page.evaluate(
        async ({ modulePath, exportName, args }) => window.__harness.mount(modulePath, exportName, args),
        { modulePath, exportName, args },
      );
    },
    // The mock `invoke`'s calls so far: [{ id, command, args, settled }].
    async calls() {
      return page.evaluate(() => window.__harness.calls.map(({ id, command, args, settled }) => ({ id, command, args, settled })));
    },
    async resolve(id, value) {
      await page.evaluate(({ id, value }) => window.__harness.settle(id, "resolve", value), { id, value });
    },
    async reject(id, reason) {
      await page.evaluate(({ id, reason }) => window.__harness.settle(id, "reject", reason), { id, reason });
    },
    // Answers every later call of a command at once (a call not answered is held back).
    async answer(command, how, value) {
      await page.evaluate(({ command, how, value }) => window.__harness.answer(command, how, value), { command, how, value });
    },
    async notices() {
      return page.evaluate(() => window.__harness.notices.slice());
    },
    // Closes the page; fails when a request went unanswered or the page reported an error.
    async close() {
      await context.close();
      assert.deepEqual(unexpected, [], "requests the test did not serve");
      assert.deepEqual(problems, [], "errors reported by the page");
    },
  };
  return ui;
}

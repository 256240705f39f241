// The shipped page outside the desktop window: the router over the real address bar, the command
// bridge's maintenance gate, the guest texts of the account and Socials buttons, and the motion switches.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, origin } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The page as shipped; `storage` is in place before the boot reads it, `hash` is the address's hash.
async function shipped({ storage = {}, hash = "", ...options } = {}) {
  const ui = await openPage(browser, { entry: true, storage, ...options });
  if (Object.keys(storage).length || hash) {
    await ui.page.goto("about:blank");
    await ui.page.goto(`${origin}/index.html${hash}`);
  }
  return ui;
}

// What the router left on screen.
const shown = (page) => page.evaluate(() => ({
  hash: window.location.hash,
  views: [...document.querySelectorAll("main > .view")].filter((v) => !v.hidden).map((v) => v.id),
  title: document.getElementById("game-title").textContent,
  art: document.getElementById("game").dataset.game,
  hero: [...document.querySelectorAll(".hero-actions > button")].filter((b) => !b.hidden).map((b) => b.id),
  rail: Object.fromEntries([...document.querySelectorAll(".workspace-rail [data-nav]")]
    .map((a) => [a.dataset.nav, a.getAttribute("href")])),
  marked: [...document.querySelectorAll(".workspace-rail [aria-current='page']")].map((a) => a.dataset.nav),
  strip: [...document.querySelectorAll(".recent-game[aria-current='true']")].map((a) => a.dataset.game),
  history: history.length,
}));

// The page's scripted animations; the style sheets' own transitions and keyframes answer to CSS.
const scripted = (page) => page.evaluate(() => document.getAnimations()
  .filter((a) => !(a instanceof CSSAnimation) && !(a instanceof CSSTransition))
  .map((a) => a.effect.target.className));

// Follows an address as a typed or linked one does: a new history entry, then the router.
const follow = (page, hash) => page.evaluate((hash) => new Promise((resolve) => {
  // Heard after the router's own listener, which was added at boot.
  window.addEventListener("hashchange", () => resolve(), { once: true });
  window.location.hash = hash;
}), hash);

test("with no hash the start page comes from the preferences by a replacement", async () => {
  const cases = [
    { prefs: { startPage: "last", lastPage: "mods" }, hash: "#mods", view: "mods" },
    { prefs: { startPage: "library" }, hash: "#library", view: "library" },
    // A page earlier versions offered as the start page now means "the last page".
    { prefs: { startPage: "game-settings", lastPage: "library" }, hash: "#game-settings", view: "game-settings" },
    { prefs: { startPage: "game" }, hash: "", view: "game" },
    // Damaged or oversized records give the defaults.
    { raw: "{\"startPage\":\"library\"", hash: "", view: "game" },
    { raw: JSON.stringify({ startPage: "library", pad: "x".repeat(5000) }), hash: "", view: "game" },
  ];
  for (const c of cases) {
    const text = c.raw ?? JSON.stringify(c.prefs);
    const ui = await shipped({ storage: { "orvel.launcher.preferences.v1": text } });
    const before = await ui.page.evaluate(() => history.length);
    await ui.page.reload();
    const state = await shown(ui.page);
    assert.equal(state.hash, c.hash, text.slice(0, 60));
    assert.deepEqual(state.views, [c.view], text.slice(0, 60));
    assert.equal(state.history, before, "the start page replaces the entry");
    await ui.close();
  }
});

test("the route table over the real address bar", async () => {
  const ui = await shipped();
  const home = (hash) => ({
    hash, expect: { hash, views: ["game"], title: "Minecraft", art: "minecraft", hero: ["minecraft-play", "favorite"], marked: ["game"] },
  });
  const cases = [
    { hash: "#rdr2/mods", expect: { hash: "#library", views: ["library"], marked: ["library"] } },
    { hash: "#rdr2", expect: { hash: "#library", views: ["library"], marked: ["library"] } },
    home("#repo/"),
    home("#lethal-company/modpacks/0123456789ABCDEF0123456789ABCDEF"),
    home("#modpacks/local%3Apack_1/content/mods/%2E%2E"),
    home("#modpacks/local%3Apack_1/content/mods/a%3Ab.jar"),
    home("#modpacks/local:pack_1"),
    home(`#modpacks/local%3A${"a".repeat(101)}`),
    home("#modpacks/local%3Apack_1/content/mods/%E0%A4%A.jar"),
    { hash: "#<img src=x onerror=alert(1)>", expect: {
      hash: "#%3Cimg%20src=x%20onerror=alert(1)%3E", views: ["game"], title: "Minecraft", marked: ["game"],
    } },
    { hash: "#modpacks/LOCAL%3apack_1", expect: { views: ["modpack-detail"], marked: ["modpacks"] } },
    { hash: "#modpacks/local%3Apack_1/content/Shaders/glow.zip", expect: { views: ["mod-detail"], marked: ["modpacks"] } },
    { hash: "#mods/project/shader/AANobbMI", expect: { views: ["mod-detail"], marked: ["mods"] } },
    { hash: "#game-settings", expect: { views: ["game-settings"], marked: ["game-settings"] } },
    // A workspace's home shows its own buttons only, which its module inserts.
    { hash: "#peak", expect: { views: ["game"], title: "PEAK", art: "peak", hero: ["peak-play", "peak-home-favorite"], marked: ["game"], strip: ["peak"] } },
    { hash: "#peak/modpacks", expect: { views: ["peak-modpacks"], marked: ["modpacks"], strip: ["peak"] } },
    // The library leaves the selected game as it was: the rail and the strip stay on PEAK.
    { hash: "#library", expect: {
      views: ["library"], marked: ["library"], strip: ["peak"],
      rail: { game: "#peak", library: "#library", modpacks: "#peak/modpacks", mods: "#peak/mods", "game-settings": "#peak/settings" },
    } },
    { hash: "#mods", expect: { views: ["mods"], strip: ["minecraft"], rail: {
      game: "#game", library: "#library", modpacks: "#modpacks", mods: "#mods", "game-settings": "#game-settings",
    } } },
  ];
  for (const { hash, expect } of cases) {
    const before = await ui.page.evaluate(() => history.length);
    await follow(ui.page, hash);
    const state = await shown(ui.page);
    for (const [key, value] of Object.entries(expect)) assert.deepEqual(state[key], value, `${hash}: ${key}`);
    assert.equal(state.history, before + 1, `${hash}: the router adds no entry of its own`);
  }
  await ui.close();
});

test("a link to an address set by a replacement is shown on click; one shown already is not redone", async () => {
  const ui = await shipped();
  const result = await ui.page.evaluate(() => {
    const visible = () => [...document.querySelectorAll("main > .view")].filter((v) => !v.hidden).map((v) => v.id);
    const link = document.querySelector(".workspace-rail [data-nav='mods']");
    // A replacement fires no hash change; the link to the same address then changes no hash either.
    history.replaceState(null, "", "#mods");
    const untouched = visible();
    link.click();
    const clicked = visible();
    const isScripted = (a) => !(a instanceof CSSAnimation) && !(a instanceof CSSTransition);
    for (const animation of document.getAnimations()) animation.cancel();
    link.click();
    return { untouched, clicked, again: document.getAnimations().filter(isScripted).length };
  });
  assert.deepEqual(result, { untouched: ["game"], clicked: ["mods"], again: 0 });
  await ui.close();
});

test("the bridge's gate: exempt commands pass, the watcher hears nothing, the rest is refused", async () => {
  const ui = await shipped();
  const outcomes = await ui.page.evaluate(async () => {
    const { createBridge } = await import("/preview.js");
    const passed = [];
    let blocked = true;
    const invoke = createBridge((command, args) => {
      passed.push(command);
      return command === "list_minecraft_modpacks" ? Promise.reject("That modpack is no longer available.")
        : Promise.resolve({ command, args });
    }, () => blocked);
    const settle = (p) => p.then((v) => ["resolve", v], (e) => ["reject", e]);
    const during = [];
    for (const command of ["list_minecraft_modpacks", "minecraft_host_status", "stop_minecraft_host",
      "check_minecraft_shared_settings", "open_launcher_storage"]) {
      during.push(await settle(invoke(command, { id: "local:a" })));
    }
    blocked = false;
    const afterwards = [await settle(invoke("list_minecraft_modpacks", {})), await settle(invoke("check_minecraft_shared_settings", {}))];
    return { during, afterwards, passed };
  });
  assert.deepEqual(outcomes.during, [
    ["reject", "Launcher maintenance is active."],
    ["resolve", { command: "minecraft_host_status", args: { id: "local:a" } }],
    ["resolve", { command: "stop_minecraft_host", args: { id: "local:a" } }],
    ["resolve", null],
    ["reject", "Launcher maintenance is active."],
  ]);
  // A back end's own refusal passes through unchanged once maintenance is over.
  assert.deepEqual(outcomes.afterwards, [
    ["reject", "That modpack is no longer available."],
    ["resolve", { command: "check_minecraft_shared_settings", args: {} }],
  ]);
  assert.deepEqual(outcomes.passed, ["minecraft_host_status", "stop_minecraft_host", "list_minecraft_modpacks", "check_minecraft_shared_settings"]);
  await ui.close();
});

test("outside the desktop window the account and Socials buttons show the guest texts and load nothing", async () => {
  const ui = await shipped();
  const { page } = ui;
  const state = await page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const out = {};
    document.getElementById("account-trigger").click();
    out.account = [document.getElementById("account-dialog").open, text("account-description")];
    document.getElementById("account-close").click();
    document.getElementById("account-close").click();
    out.closed = document.getElementById("account-dialog").open;
    document.getElementById("socials-trigger").click();
    out.socials = [document.getElementById("socials-dialog").open, text("socials-welcome-detail")];
    // Connect closes the Socials and opens the account dialog in their place.
    document.getElementById("socials-connect").click();
    out.connect = [document.getElementById("socials-dialog").open, document.getElementById("account-dialog").open];
    out.scripts = [...document.scripts].map((s) => new URL(s.src).pathname);
    out.controls = [...document.querySelectorAll(".window-tools button")].map((b) => b.disabled);
    out.appWindow = document.documentElement.classList.contains("app-window");
    return out;
  });
  assert.deepEqual(state, {
    account: [true, "Sign-in is available in the Windows app."],
    closed: false,
    socials: [true, "Sign in from the Windows app to open Orvel Socials."],
    connect: [false, true],
    scripts: ["/preview.js"],
    controls: [true, true],
    appWindow: false,
  });
  await ui.close();
});

test("route changes animate unless either motion switch is on", async () => {
  const cases = [
    { reducedMotion: "no-preference", prefs: {}, moving: true },
    { reducedMotion: "reduce", prefs: {}, moving: false },
    { reducedMotion: "no-preference", prefs: { reduceMotion: true }, moving: false },
  ];
  for (const c of cases) {
    const ui = await shipped({ reducedMotion: c.reducedMotion, storage: { "orvel.launcher.preferences.v1": JSON.stringify(c.prefs) } });
    await ui.page.reload();
    await follow(ui.page, "#library");
    const running = await scripted(ui.page);
    if (c.moving) {
      assert.ok(running.includes("library-ambient") && running.includes("game-grid"), running.join());
    } else {
      assert.deepEqual(running, [], JSON.stringify(c));
    }
    await ui.close();
  }
});

// The glows and their sweep sit in the box the ambient layer has on a view of the window's height:
// such a view looks as if the layer drew them itself, and a long list keeps them at its top.
test("the ambient glows keep a window-high box at the top of any view", async () => {
  for (const viewport of [{ width: 1180, height: 720 }, { width: 740, height: 480 }]) {
    const ui = await shipped({ viewport });
    await follow(ui.page, "#modpacks");
    const measure = () => ui.page.evaluate(() => {
      const view = document.getElementById("modpacks");
      const ambient = view.querySelector(".library-ambient");
      const layer = ambient.getBoundingClientRect();
      const glow = getComputedStyle(ambient, "::before");
      const sweep = document.getAnimations().filter((a) => a.effect?.target === ambient);
      return {
        view: view.getBoundingClientRect().top + scrollY,
        viewHeight: view.getBoundingClientRect().height,
        window: innerHeight,
        layer: [layer.left, layer.top + scrollY, layer.width, layer.height],
        glow: [layer.left + parseFloat(glow.left), layer.top + scrollY + parseFloat(glow.top),
          parseFloat(glow.width), parseFloat(glow.height)],
        sweep: sweep.map((a) => a.effect.pseudoElement),
      };
    });
    const close = (actual, expected, what) => actual.forEach((value, i) =>
      assert.ok(Math.abs(value - expected[i]) < 0.5, `${what} at ${viewport.width}: ${actual} against ${expected}`));

    const short = await measure();
    assert.equal(short.viewHeight, short.window);
    close(short.glow, short.layer, "a window-high view");
    assert.deepEqual(short.sweep, ["::before"]);

    await ui.page.evaluate(() => {
      const filler = document.createElement("div");
      filler.style.height = "9000px";
      document.getElementById("modpacks").append(filler);
    });
    const tall = await measure();
    assert.ok(tall.viewHeight > 9000);
    close(tall.glow, [tall.layer[0], tall.view - tall.window / 10, tall.layer[2], tall.window * 1.2], "a tall view");
    await ui.close();
  }
});

test("the system's reduced-motion switch stops what is running", async () => {
  const ui = await shipped();
  await follow(ui.page, "#library");
  assert.ok((await scripted(ui.page)).length > 0);
  // A query of the test's own, made after the page's: its change is told after theirs.
  await ui.page.evaluate(() => {
    window.reduceQuery = window.matchMedia("(prefers-reduced-motion: reduce)");
    window.reduceQuery.addEventListener("change", () => { window.reduceTold = window.reduceQuery.matches; });
  });
  await ui.page.emulateMedia({ reducedMotion: "reduce" });
  // Media changes are told at the next rendering step, in real time, which a loaded machine
  // reaches late; the pointer asks for a frame in case none was coming.
  for (let i = 0, deadline = Date.now() + 20000; Date.now() < deadline; i += 1) {
    if (await ui.page.evaluate(() => window.reduceTold === true)) break;
    await ui.page.mouse.move(40 + (i % 2), 40);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.equal(await ui.page.evaluate(() => window.reduceTold), true, "the change was told");
  assert.deepEqual(await scripted(ui.page), []);
  await ui.close();
});

test("a storage that throws leaves the page working in memory", async () => {
  const ui = await openPage(browser, { entry: true });
  await ui.context.addInitScript(() => {
    Object.defineProperty(window, "localStorage", { get() { throw new DOMException("denied", "SecurityError"); } });
  });
  await ui.page.reload();
  await follow(ui.page, "#mods");
  const state = await shown(ui.page);
  assert.deepEqual(state.views, ["mods"]);
  await ui.close();
});

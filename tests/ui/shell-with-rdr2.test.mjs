// The shipped page served as the RDR2 build serves it: the routes module's one switch line turned
// on, as the asset packer does, and everything else as shipped. The page shell's RDR2 branches
// (library tile and search title, the strip's second link, the home buttons, the rail's targets
// and marks) come alive; the page with the switch off is shell.test.mjs's and library.test.mjs's.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { launchBrowser, openPage, origin, uiDir } from "./harness.mjs";

let browser;
let switchedRoutes;
before(async () => {
  browser = await launchBrowser();
  const text = await readFile(path.join(uiDir, "game-routes.js"), "utf8");
  const off = "export const rdr2Enabled = false;";
  const lines = text.split("\n");
  // The packer's own rule: the line exactly once, as a whole line.
  assert.equal(lines.filter((line) => line === off).length, 1, "game-routes.js holds the switch line once");
  switchedRoutes = lines.map((line) => (line === off ? "export const rdr2Enabled = true;" : line)).join("\n");
});
after(async () => { await browser?.close(); });

const hexPack = "0123456789abcdef0123456789abcdef";
const hexEntry = "fedcba9876543210fedcba9876543210";

// The page with the switch on; `files` adds or replaces further answers.
async function switchedOn({ hash = "", files = {}, ...options } = {}) {
  const ui = await openPage(browser, {
    entry: true, files: { "/game-routes.js": { body: switchedRoutes }, ...files }, ...options,
  });
  if (hash) {
    await ui.page.goto("about:blank");
    await ui.page.goto(`${origin}/index.html${hash}`);
  }
  return ui;
}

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

const follow = (page, hash) => page.evaluate((hash) => new Promise((resolve) => {
  window.addEventListener("hashchange", () => resolve(), { once: true });
  window.location.hash = hash;
}), hash);

const library = (page) => page.evaluate(() => ({
  tiles: [...document.querySelectorAll(".library-tile")].filter((t) => !t.hidden).map((t) => t.id),
  count: document.getElementById("game-count").textContent,
  empty: document.getElementById("library-empty").hidden ? null : document.getElementById("library-empty").textContent,
}));

const rdr2Rail = { game: "#rdr2", library: "#library", modpacks: "#rdr2/modpacks", mods: "#rdr2/mods", "game-settings": "#rdr2/settings" };
const minecraftRail = { game: "#game", library: "#library", modpacks: "#modpacks", mods: "#mods", "game-settings": "#game-settings" };

test("the strip's second link is RDR2's, and the routes module says the switch is on", async () => {
  const ui = await switchedOn();
  const strip = await ui.page.evaluate(async () => ({
    links: [...document.querySelectorAll("#recent-games .recent-game")].map((a) => [a.dataset.game, a.getAttribute("href"), a.getAttribute("aria-label"), a.textContent]),
    enabled: (await import("/game-routes.js")).rdr2Enabled,
  }));
  assert.equal(strip.enabled, true);
  assert.deepEqual(strip.links, [
    ["minecraft", "#game", "Minecraft", ""],
    ["rdr2", "#rdr2", "Red Dead Redemption 2", ""],
    ["lethal-company", "#lethal-company", "Lethal Company", ""],
    ["repo", "#repo", "R.E.P.O.", ""],
    ["peak", "#peak", "PEAK", ""],
    ["content-warning", "#content-warning", "Content Warning", ""],
  ]);
  await ui.close();
});

test("RDR2 addresses reach their views, the rail follows RDR2, and bad ids stay unrouted", async () => {
  const ui = await switchedOn();
  const home = (hash) => ({
    hash, expect: { hash, views: ["game"], title: "Minecraft", art: "minecraft", hero: ["minecraft-play", "favorite"], marked: ["game"], strip: ["minecraft"], rail: minecraftRail },
  });
  const rdr2 = (hash, views, marked) => ({ hash, expect: { hash, views, marked, strip: ["rdr2"], rail: rdr2Rail } });
  const cases = [
    // No replacement by "#library" any more: the address stays as typed.
    { hash: "#rdr2", expect: {
      hash: "#rdr2", views: ["game"], title: "Red Dead Redemption 2", art: "rdr2",
      hero: ["rdr2-play", "rdr2-home-favorite"], marked: ["game"], strip: ["rdr2"], rail: rdr2Rail,
    } },
    rdr2("#rdr2/modpacks", ["rdr2-modpacks"], ["modpacks"]),
    rdr2(`#rdr2/modpacks/${hexPack}`, ["rdr2-pack"], ["modpacks"]),
    // A texture pack opened from its modpack belongs to the modpacks entry; from the list, to mods.
    rdr2(`#rdr2/modpacks/${hexPack}/mods/${hexEntry}`, ["rdr2-mod-detail"], ["modpacks"]),
    rdr2(`#rdr2/mods/${hexPack}/${hexEntry}`, ["rdr2-mod-detail"], ["mods"]),
    rdr2("#rdr2/mods/nexus/3024", ["rdr2-mod-detail"], ["mods"]),
    rdr2("#rdr2/mods/nexus/4294967295", ["rdr2-mod-detail"], ["mods"]),
    rdr2("#rdr2/mods", ["rdr2-mods"], ["mods"]),
    rdr2("#rdr2/settings", ["rdr2-settings"], ["game-settings"]),
    // The library keeps RDR2 selected: the rail still points at its screens.
    { hash: "#library", expect: { views: ["library"], marked: ["library"], strip: ["rdr2"], rail: rdr2Rail } },
    // Ids no route takes show the Minecraft home and stay in the address bar.
    home("#rdr2/mods/nexus/0"),
    home("#rdr2/mods/nexus/01"),
    home("#rdr2/mods/nexus/4294967296"),
    home(`#rdr2/modpacks/${hexPack.toUpperCase()}`),
    home(`#rdr2/mods/${hexPack}/${hexEntry.toUpperCase()}`),
    home("#rdr2/"),
    home("#RDR2"),
    rdr2(`#rdr2/modpacks/${hexPack}`, ["rdr2-pack"], ["modpacks"]),
    // Back on a Minecraft screen, the RDR2 home buttons are hidden again.
    home("#game"),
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

test("an RDR2 address at start opens its screen, and a Steam home hides the RDR2 buttons", async () => {
  for (const [hash, expect] of [
    ["#rdr2/settings", { views: ["rdr2-settings"], marked: ["game-settings"], strip: ["rdr2"] }],
    ["#rdr2", { views: ["game"], hero: ["rdr2-play", "rdr2-home-favorite"], title: "Red Dead Redemption 2" }],
  ]) {
    const ui = await switchedOn({ hash });
    const state = await shown(ui.page);
    assert.equal(state.hash, hash);
    for (const [key, value] of Object.entries(expect)) assert.deepEqual(state[key], value, `${hash}: ${key}`);
    await follow(ui.page, "#peak");
    const peak = await shown(ui.page);
    // PEAK's own home buttons, none of RDR2's.
    assert.deepEqual([peak.title, peak.art, peak.hero, peak.strip],
      ["PEAK", "peak", ["peak-play", "peak-home-favorite"], ["peak"]]);
    await ui.close();
  }
});

test("the RDR2 home plays its entrance on its own buttons", async () => {
  const ui = await switchedOn();
  const moving = await ui.page.evaluate(() => new Promise((resolve) => {
    window.addEventListener("hashchange", () => resolve(document.getAnimations()
      .filter((a) => !(a instanceof CSSAnimation) && !(a instanceof CSSTransition))
      .map((a) => a.effect.target.id || a.effect.target.className)), { once: true });
    window.location.hash = "#rdr2";
  }));
  assert.ok(moving.includes("rdr2-play") && moving.includes("rdr2-home-favorite"), JSON.stringify(moving));
  assert.ok(!moving.includes("minecraft-play") && !moving.includes("favorite"), JSON.stringify(moving));
  await ui.close();
});

test("the library finds RDR2 by its title and key, and its two favourites are one flag in memory", async () => {
  const ui = await switchedOn({ hash: "#library" });
  const { page } = ui;
  const every = ["minecraft-tile", "rdr2-tile", "lc-tile", "repo-tile", "peak-tile", "cw-tile"];
  assert.deepEqual(await library(page), { tiles: every, count: "6 games", empty: null });
  const cases = [
    ["rdr2", ["rdr2-tile"]],
    ["  RDR2  ", ["rdr2-tile"]],
    ["red dead", ["rdr2-tile"]],
    ["Redemption 2", ["rdr2-tile"]],
    ["2 rdr", ["rdr2-tile"]],
    ["dead redemption 3", []],
    ["rdr2 minecraft", []],
    ["e", every],
    ["", every],
  ];
  for (const [query, tiles] of cases) {
    await page.locator("#game-search").fill(query);
    const state = await library(page);
    assert.deepEqual(state.tiles, tiles, query);
    assert.equal(state.count, `${tiles.length} ${tiles.length === 1 ? "game" : "games"}`, query);
  }

  const flags = () => page.evaluate(() => [
    document.getElementById("rdr2-favorite").getAttribute("aria-pressed"),
    document.getElementById("rdr2-home-favorite").getAttribute("aria-pressed"),
    document.querySelector("#rdr2-home-favorite .favorite-label").textContent,
    document.getElementById("library-favorite").getAttribute("aria-pressed"),
  ]);
  await page.click("#rdr2-favorite");
  assert.deepEqual(await flags(), ["true", "true", "Favorited", "false"]);
  await page.click("[data-filter='favorites']");
  assert.deepEqual(await library(page), { tiles: ["rdr2-tile"], count: "1 game", empty: null });
  await follow(page, "#rdr2");
  await page.click("#rdr2-home-favorite");
  assert.deepEqual(await flags(), ["false", "false", "Favorite", "false"]);
  await follow(page, "#library");
  assert.deepEqual(await library(page), { tiles: [], count: "0 games", empty: "No favorites yet." });
  await page.click("[data-filter='all']");
  await page.click("#rdr2-favorite");
  // Nothing of it is stored: the next start has it off again.
  assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.includes("rdr2"))), []);
  await page.reload();
  assert.deepEqual(await flags(), ["false", "false", "Favorite", "false"]);
  await ui.close();
});

test("the RDR2 tile's menu opens from the keyboard and opens the game", async () => {
  const ui = await switchedOn({ hash: "#library" });
  const { page } = ui;
  await page.click("#rdr2-favorite");
  await page.focus("#rdr2-tile .library-game");
  await page.keyboard.press("Shift+F10");
  const menu = await page.evaluate(() => {
    const element = document.getElementById("library-game-menu");
    return {
      open: !element.hidden,
      label: element.getAttribute("aria-label"),
      items: [...element.querySelectorAll("[role='menuitem']")].map((b) => b.textContent.trim()),
      focused: document.activeElement.dataset.gameAction ?? null,
    };
  });
  assert.deepEqual(menu, {
    open: true, label: "Red Dead Redemption 2 actions", items: ["Open game", "Remove from favorites"], focused: "open",
  });
  await Promise.all([
    page.waitForFunction(() => window.location.hash === "#rdr2"),
    page.keyboard.press("Enter"),
  ]);
  const state = await shown(page);
  assert.deepEqual([state.views, state.hero, state.strip], [["game"], ["rdr2-play", "rdr2-home-favorite"], ["rdr2"]]);
  assert.equal(await page.evaluate(() => document.getElementById("library-game-menu").hidden), true);
  await ui.close();
});

// Stands in for the workspace module: records that it was imported and every mount with what
// the page shell handed it, and what the page showed at that moment.
const recordingWorkspace = `
window.__rdr2 = { imported: true, mounts: [] };
export function mountRdr2(services) {
  window.__rdr2.mounts.push({
    services: Object.keys(services).sort().map((key) => [key, typeof services[key]]),
    hash: location.hash,
    views: [...document.querySelectorAll("main > .view")].filter((v) => !v.hidden).map((v) => v.id),
    // Later screens are mounted after this one: the dropdowns (last) have dressed no select yet.
    dressed: document.querySelectorAll(".orvel-select").length,
  });
  services.subscribeRoute((route) => window.__rdr2.routes.push(route));
  window.__rdr2.routes = [];
}
`;

test("the workspace is mounted once, after the first route, only with the switch on", async () => {
  const files = { "/rdr2.js": { body: recordingWorkspace } };
  const on = await switchedOn({ hash: "#rdr2/settings", files });
  await follow(on.page, "#rdr2/mods");
  assert.deepEqual(await on.page.evaluate(() => window.__rdr2), {
    imported: true,
    mounts: [{
      // Outside the desktop window there is no command function, and the key says so.
      services: [["animate", "function"], ["invoke", "undefined"], ["reveal", "function"], ["subscribeRoute", "function"]],
      hash: "#rdr2/settings", views: ["rdr2-settings"], dressed: 0,
    }],
    routes: ["rdr2-mods"],
  });
  await on.close();

  // Switched off, the module is still imported (importing runs nothing visible) but never mounted.
  const off = await openPage(browser, { entry: true, files });
  assert.deepEqual(await off.page.evaluate(() => window.__rdr2), { imported: true, mounts: [] });
  await off.close();
});

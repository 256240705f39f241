// The home favourite and the library grid of the shipped page: one flag behind two buttons, the
// filter, the search and its live count, focus when a tile goes, and the tile menu by keyboard.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const library = (page) => page.evaluate(() => ({
  tiles: [...document.querySelectorAll(".library-tile")].filter((t) => !t.hidden).map((t) => t.id),
  count: document.getElementById("game-count").textContent,
  empty: document.getElementById("library-empty").hidden ? null : document.getElementById("library-empty").textContent,
}));

async function openLibrary(options = {}) {
  const ui = await openPage(browser, { entry: true, ...options });
  await ui.page.evaluate(() => new Promise((resolve) => {
    window.addEventListener("hashchange", () => resolve(), { once: true });
    window.location.hash = "#library";
  }));
  return ui;
}

test("search and the favourites filter decide the tiles, the count and the empty text", async () => {
  const ui = await openLibrary();
  const { page } = ui;
  const all = { tiles: ["minecraft-tile", "lc-tile", "repo-tile", "peak-tile", "cw-tile"], count: "5 games", empty: null };
  assert.deepEqual(await library(page), all);
  const search = page.locator("#game-search");
  const cases = [
    // The switched-off workspace is never found, not even by its own key.
    ["rdr2", { tiles: [], count: "0 games", empty: "No matching games." }],
    ["  MINE ", { tiles: ["minecraft-tile"], count: "1 game", empty: null }],
    ["<b>minecraft</b>", { tiles: [], count: "0 games", empty: "No matching games." }],
    // A workspace is found by its title and by its key.
    ["r.e.p.o", { tiles: ["repo-tile"], count: "1 game", empty: null }],
    ["content-warning", { tiles: ["cw-tile"], count: "1 game", empty: null }],
    ["", all],
  ];
  for (const [query, expected] of cases) {
    await search.fill(query);
    assert.deepEqual(await library(page), expected, query);
  }
  await page.click("[data-filter='favorites']");
  assert.deepEqual(await library(page), { tiles: [], count: "0 games", empty: "No favorites yet." });
  assert.deepEqual(await page.$$eval("[data-filter]", (b) => b.map((x) => x.getAttribute("aria-pressed"))), ["false", "true"]);
  await page.click("[data-filter='all']");
  assert.deepEqual(await library(page), all);
  await ui.close();
});

test("the home and tile favourites are one flag, forgotten at the next start", async () => {
  const ui = await openPage(browser, { entry: true });
  const { page } = ui;
  const flags = () => page.evaluate(() => [
    document.getElementById("favorite").getAttribute("aria-pressed"),
    document.getElementById("library-favorite").getAttribute("aria-pressed"),
    document.querySelector("#favorite .favorite-label").textContent,
  ]);
  await page.click("#favorite");
  assert.deepEqual(await flags(), ["true", "true", "Favorited"]);
  await page.evaluate(() => { window.location.hash = "#library"; });
  await page.click("[data-filter='favorites']");
  assert.deepEqual(await library(page), { tiles: ["minecraft-tile"], count: "1 game", empty: null });
  // Unfavouriting the focused tile hides it; focus lands on the pressed filter, not on the body.
  await page.focus("#library-favorite");
  await page.keyboard.press("Enter");
  assert.deepEqual(await flags(), ["false", "false", "Favorite"]);
  assert.deepEqual(await library(page), { tiles: [], count: "0 games", empty: "No favorites yet." });
  assert.equal(await page.evaluate(() => document.activeElement.dataset.filter), "favorites");
  await page.click("[data-filter='all']");
  await page.click("#library-favorite");
  assert.deepEqual(await flags(), ["true", "true", "Favorited"]);
  await page.reload();
  assert.deepEqual(await flags(), ["false", "false", "Favorite"]);
  await ui.close();
});

test("the tile menu opens from the keyboard only on the library and acts on its tile", async () => {
  const ui = await openLibrary();
  const { page } = ui;
  const menu = () => page.evaluate(() => {
    const m = document.getElementById("library-game-menu");
    return {
      open: !m.hidden && m.getAttribute("aria-hidden") !== "true",
      label: m.getAttribute("aria-label"),
      favorite: m.querySelector("[data-game-action='favorite']").textContent,
      focus: document.activeElement.dataset.gameAction ?? document.activeElement.className,
    };
  });
  await page.focus("#minecraft-tile .library-game");
  await page.keyboard.press("Shift+F10");
  assert.deepEqual(await menu(), { open: true, label: "Minecraft actions", favorite: "Add to favorites", focus: "open" });
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  assert.equal(await page.getAttribute("#library-favorite", "aria-pressed"), "true");
  // Focus went back to the tile's link, so the shortcut opens the menu again, now to remove.
  await page.keyboard.press("Shift+F10");
  assert.deepEqual(await menu(), { open: true, label: "Minecraft actions", favorite: "Remove from favorites", focus: "open" });
  await page.keyboard.press("Escape");
  assert.equal((await menu()).focus, "library-game");
  // Leaving the library closes an open menu at once.
  await page.keyboard.press("Shift+F10");
  await page.evaluate(() => { window.location.hash = "#mods"; });
  assert.equal(await page.evaluate(() => document.getElementById("library-game-menu").hidden), true);
  // Off the library the tile's menu stays shut.
  await page.evaluate(() => {
    const tile = document.getElementById("minecraft-tile");
    tile.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 30, clientY: 30 }));
  });
  assert.equal(await page.evaluate(() => document.getElementById("library-game-menu").hidden), true);
  // "Open game" follows the tile's link to the game's home.
  await page.evaluate(() => { window.location.hash = "#library"; });
  await page.focus("#minecraft-tile .library-game");
  await page.keyboard.press("Shift+F10");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => window.location.hash), "#game");
  await ui.close();
});

test("Tab alone reaches every enabled control of the frame, the home and the library", async () => {
  const ui = await openPage(browser, { entry: true });
  const { page } = ui;
  // Each press names the newly focused control, or says the order has come round again.
  const step = () => page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return null;
    if (window.tabSeen.has(e)) return { repeat: true };
    window.tabSeen.add(e);
    return { name: e.id || e.getAttribute("aria-label") || e.dataset.filter || e.textContent.trim() };
  });
  const reached = async () => {
    await page.evaluate(() => { window.tabSeen = new Set(); document.activeElement?.blur(); });
    const seen = [];
    for (let i = 0; i < 60; i += 1) {
      await page.keyboard.press("Tab");
      const current = await step();
      if (current?.repeat) break;
      if (current) seen.push(current.name);
    }
    return seen;
  };
  const frame = [
    "Orvel Launcher home", "Minecraft", "Lethal Company", "R.E.P.O.", "PEAK", "Content Warning", "All games",
    "launcher-settings-trigger", "launcher-notifications-trigger", "account-trigger",
    "Selected game", "Game library", "Modpacks", "Mods", "Game debugging and settings", "socials-trigger",
  ];
  const home = await reached();
  for (const control of [...frame, "minecraft-play", "favorite"]) assert.ok(home.includes(control), `home: ${control} in ${home}`);
  // Disabled controls stay out of the order: the window controls outside the desktop window.
  for (const control of ["window-minimize", "window-close"]) assert.ok(!home.includes(control), control);
  await page.evaluate(() => { window.location.hash = "#library"; });
  const library = await reached();
  for (const control of [...frame, "all", "favorites", "game-search", "library-favorite"]) {
    assert.ok(library.includes(control), `library: ${control} in ${library}`);
  }
  // The strip's Minecraft link and the tile's own.
  assert.equal(library.filter((n) => n === "Minecraft").length, 2, "the tile's link");
  await ui.close();
});

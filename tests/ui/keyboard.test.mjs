// The shipped frame driven by the keyboard alone: every pop-up the frame owns opens and closes from
// the keys, and focus lands where a keyboard user left it (or where the pop-up sends it).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, origin } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const inbox = JSON.stringify([
  { id: "n1", title: "Minecraft launch or game failed", message: "Exit code 1", tone: "error", kind: "failure",
    createdAt: Date.parse("2026-03-01T11:59:00Z"), read: false },
  { id: "n2", title: "Updated to Orvel 0.1.77", message: "", tone: "success", kind: "update",
    createdAt: Date.parse("2026-03-01T11:00:00Z"), read: true },
]);

async function shipped() {
  const ui = await openPage(browser, { entry: true, reducedMotion: "reduce" });
  await ui.page.evaluate((text) => localStorage.setItem("orvel.launcher.notifications.v1", text), inbox);
  await ui.page.goto("about:blank");
  await ui.page.goto(`${origin}/index.html`);
  return ui;
}

// A name for the focused control: its id, else its label, else its menu action or text.
const focusName = (page) => page.evaluate(() => {
  const e = document.activeElement;
  if (!e || e === document.body) return "body";
  return e.id || e.getAttribute("aria-label") || e.dataset.gameAction || e.textContent.trim();
});

const state = (page) => page.evaluate(() => ({
  dialogs: [...document.querySelectorAll("dialog[open]")].map((d) => d.id),
  inbox: document.getElementById("launcher-notifications-trigger").getAttribute("aria-expanded") === "true" &&
    !document.getElementById("launcher-notifications-panel").hidden,
  menu: !document.getElementById("library-game-menu").hidden,
}));

// Presses Tab (or Shift+Tab) until the named control holds focus; fails when the order comes round
// without it.
async function tabTo(page, name, key = "Tab") {
  const seen = [];
  for (;;) {
    await page.keyboard.press(key);
    const now = await focusName(page);
    if (now === name) return;
    if (seen.includes(now)) assert.fail(`${name} is not reachable by ${key}; reached ${seen}`);
    seen.push(now);
  }
}

// Each step: keys pressed (a name to Tab to is written "tab:name"), then the focus and the open
// pop-ups expected after them.
async function walk(page, steps) {
  for (const [keys, focus, open] of steps) {
    for (const key of keys) {
      if (key.startsWith("tab:")) await tabTo(page, key.slice(4));
      else if (key.startsWith("back:")) await tabTo(page, key.slice(5), "Shift+Tab");
      else await page.keyboard.press(key);
    }
    const what = `after ${keys.join(", ")}`;
    assert.equal(await focusName(page), focus, `focus ${what}`);
    assert.deepEqual(await state(page), { dialogs: [], inbox: false, menu: false, ...open }, `open ${what}`);
  }
}

test("the settings dialog opens and closes by keys and gives focus back to where it was", async () => {
  const ui = await shipped();
  const { page } = ui;
  const settings = { dialogs: ["launcher-settings-dialog"] };
  await walk(page, [
    [["tab:launcher-settings-trigger", "Enter"], "launcher-settings-close", settings],
    [["Escape"], "launcher-settings-trigger", {}],
    [["Enter", "Enter"], "launcher-settings-trigger", {}],
    // The shortcut from anywhere, back to that place.
    [["tab:Game library", "Enter", "tab:game-search", "Control+Comma"], "launcher-settings-close", settings],
    [["Control+Comma"], "game-search", {}],
    [["Control+Comma", "Escape"], "game-search", {}],
    // Through the tabs by arrows to "Open inbox": the dialog closes and the inbox opens on its title.
    [["Control+Comma", "tab:launcher-tab-general", "ArrowDown", "ArrowDown"], "launcher-tab-notifications", settings],
    [["tab:launcher-open-inbox", "Enter"], "launcher-notifications-title", { inbox: true }],
    [["Escape"], "launcher-notifications-trigger", {}],
  ]);
  await ui.close();
});

test("the inbox opens and closes by keys; its rows are reached in order", async () => {
  const ui = await shipped();
  const { page } = ui;
  const open = { inbox: true };
  await walk(page, [
    [["tab:launcher-notifications-trigger", "Enter"], "launcher-notifications-title", open],
    [["Tab"], "launcher-notifications-read-all", open],
    [["Tab"], "Minecraft launch or game failed. Exit code 1. Mark as read", open],
    [["Tab"], "Dismiss Minecraft launch or game failed", open],
    [["Tab"], "Updated to Orvel 0.1.77", open],
    [["Tab"], "Dismiss Updated to Orvel 0.1.77", open],
    // Reading the first row from the keyboard keeps focus on it and disables "Mark all as read".
    [["Shift+Tab", "Shift+Tab", "Shift+Tab", "Enter"], "Minecraft launch or game failed. Exit code 1", open],
    [["Escape"], "launcher-notifications-trigger", {}],
    // Focus leaving the panel, either way, closes it and stays where it went.
    [["Enter", "Shift+Tab"], "account-trigger", {}],
    [["Shift+Tab", "Enter", "tab:Dismiss Updated to Orvel 0.1.77", "Tab"], "Selected game", {}],
  ]);
  assert.equal(await page.getAttribute("#launcher-notifications-read-all", "disabled"), "");
  await ui.close();
});

test("the account and Socials dialogs open and close by keys and give focus back to their buttons", async () => {
  const ui = await shipped();
  const { page } = ui;
  const account = { dialogs: ["account-dialog"] };
  const socials = { dialogs: ["socials-dialog"] };
  await walk(page, [
    [["tab:account-trigger", "Enter"], "account-close", account],
    [["Enter"], "account-trigger", {}],
    [["Enter", "Escape"], "account-trigger", {}],
    [["tab:socials-trigger", "Enter"], "socials-close", socials],
    [["Escape"], "socials-trigger", {}],
    [["Enter", "Enter"], "socials-trigger", {}],
    // "Connect" hands over to the account dialog; closing that comes back to the Socials button.
    [["Enter", "tab:socials-connect", "Enter"], "account-close", account],
    [["Escape"], "socials-trigger", {}],
  ]);
  assert.equal(await page.textContent("#account-description"), "Sign-in is available in the Windows app.");
  await ui.close();
});

test("the tile menu opens from the context-menu key and Shift+F10 and closes back onto the tile", async () => {
  const ui = await shipped();
  const { page } = ui;
  const menu = { menu: true };
  await walk(page, [
    [["tab:Game library", "Enter", "tab:Minecraft"], "Minecraft", {}],
  ]);
  // The strip's Minecraft button comes first in the order; the tile's link is the one in the grid.
  const inGrid = () => page.evaluate(() => document.activeElement.closest("#minecraft-tile") !== null);
  if (!(await inGrid())) await tabTo(page, "Minecraft");
  assert.equal(await inGrid(), true);
  await walk(page, [
    [["ContextMenu"], "open", menu],
    [["ArrowDown"], "favorite", menu],
    [["ArrowDown"], "open", menu],
    [["Escape"], "Minecraft", {}],
    [["Shift+F10"], "open", menu],
    // Tab closes the menu onto the tile's link, and moves on from there as usual.
    [["Tab"], "library-favorite", {}],
    [["Shift+Tab", "Shift+F10", "End", "Enter"], "Minecraft", {}],
  ]);
  assert.equal(await page.getAttribute("#library-favorite", "aria-pressed"), "true");
  assert.equal(await inGrid(), true);
  await ui.close();
});

// The launcher settings dialog on the page's markup: opening rules, tabs, the controls and what they
// save, the desktop actions with their answers, the version, the window size and the reset.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, openPage, origin, shippedElement } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
// The harness page sits one folder down, where the page's relative picture address would not reach.
const dialogMarkup = (await shippedElement("launcher-settings-dialog"))
  .replaceAll('src="./orvel-icon.svg"', 'src="/orvel-icon.svg"');
const iconBank = await readFile(path.join(here, "../../tools/artwork/icon-bank.svg"), "utf8");

// The title bar's two buttons the dialog works with, the inbox it opens, and another dialog.
const markup = `
${iconBank}
  <div class="account-tools">
    <button type="button" id="launcher-settings-trigger" aria-label="Launcher settings" aria-haspopup="dialog"
      aria-controls="launcher-settings-dialog">Settings</button>
    <button type="button" id="launcher-notifications-trigger" aria-label="Notifications" aria-expanded="false"
      aria-controls="launcher-notifications-panel">Bell <span id="launcher-notifications-count" hidden></span></button>
  </div>
  <section id="launcher-notifications-panel" class="launcher-notifications" role="dialog"
    aria-labelledby="launcher-notifications-title" hidden>
    <h2 id="launcher-notifications-title" tabindex="-1">Notifications</h2>
    <button type="button" id="launcher-notifications-read-all" disabled>Mark all as read</button>
    <p id="launcher-notifications-empty">No notifications yet.</p>
    <ul id="launcher-notifications-list" class="launcher-notifications-list"></ul>
  </section>
${dialogMarkup}
  <dialog id="account-dialog" aria-label="Orvel account"><button type="button" id="account-close">Close</button></dialog>
`;

const styles = ["/preview.css", "/motion.css", "/launcher-settings.css", "/__harness__/fixtures.css"];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Opens the page and mounts the dialog as the page shell does: the store on local storage (or a
// failing one), the appearance subscription, the dialog, then the custom selects last.
// `desktop`: an invoke and a version query exist; `versions`: the answers of successive queries
// (a value to resolve, or { reject } to fail).
async function mount(options = {}) {
  const { desktop = true, versions = ["0.1.77"], storage = {}, failingStorage = false, ...pageOptions } = options;
  const ui = await openPage(browser, { markup, styles, storage, ...pageOptions });
  ui.page.setDefaultTimeout(5000);
  await ui.page.evaluate(async ({ desktop, versions, failingStorage }) => {
    const prefs = await import("/launcher-preferences.js");
    const { mountLauncherSettings } = await import("/launcher-settings.js");
    const { mountLauncherNotifications } = await import("/launcher-notifications.js");
    const { mountDropdowns } = await import("/dropdowns.js");
    const storage = failingStorage
      ? { getItem: (k) => localStorage.getItem(k), setItem() { throw new Error("full"); } }
      : localStorage;
    const preferences = prefs.createLauncherPreferences(storage);
    preferences.subscribe((record) => prefs.applyLauncherAppearance(document.documentElement, record));
    window.preferences = preferences;
    window.versionCalls = 0;
    window.blocked = false;
    const answers = versions.slice();
    const getVersion = () => {
      window.versionCalls += 1;
      const next = answers.length > 1 ? answers.shift() : answers[0];
      return next && typeof next === "object" && "reject" in next ? Promise.reject(next.reject) : Promise.resolve(next);
    };
    mountLauncherNotifications({ preferences });
    mountLauncherSettings({
      preferences,
      invoke: desktop ? window.__harness.services.invoke : undefined,
      getVersion: desktop ? getVersion : undefined,
      canOpen: () => !window.blocked,
    });
    mountDropdowns();
  }, { desktop, versions, failingStorage });
  return ui;
}

// Lets promise chains already under way finish (the clock stands still, so no timer helps here).
const settle = (page) => page.evaluate(async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
});
// Waits for something the browser does on its own time, such as the clipboard.
const feedbackOtherThan = (page, text) => page.waitForFunction(
  (text) => document.getElementById("launcher-settings-feedback").textContent !== text, text, { polling: 20 });

async function dialogState(page) {
  return page.evaluate(() => {
    const dialog = document.getElementById("launcher-settings-dialog");
    const feedback = document.getElementById("launcher-settings-feedback");
    const selected = [...dialog.querySelectorAll('[role="tab"]')].filter((t) => t.getAttribute("aria-selected") === "true");
    return {
      open: dialog.open,
      tab: selected.map((t) => t.id).join(),
      panels: [...dialog.querySelectorAll('[role="tabpanel"]')].filter((p) => !p.hidden).map((p) => p.id).join(),
      focus: document.activeElement?.id || document.activeElement?.textContent.trim() || null,
      feedback: feedback.textContent,
      error: feedback.hasAttribute("data-error"),
    };
  });
}

async function controls(page) {
  return page.evaluate(() => {
    const dialog = document.getElementById("launcher-settings-dialog");
    const out = {};
    for (const c of dialog.querySelectorAll("[data-launcher-pref]")) {
      out[c.dataset.launcherPref] = c.type === "checkbox" ? c.checked : `${c.value}|${c.nextElementSibling.textContent}`;
    }
    out.accent = [...dialog.querySelectorAll("[data-launcher-color]")]
      .filter((s) => s.getAttribute("aria-pressed") === "true").map((s) => s.dataset.launcherColor).join();
    return out;
  });
}

const shownDefaults = {
  startPage: "game|Home", rememberWindow: false, updateMode: "notify|Notify only", ambient: true, compactLists: false,
  reduceMotion: false, unreadBadge: true, localFailures: true, accent: "neutral",
};

test("the controls show the stored record; damaged or hostile stored text shows the defaults", async () => {
  const key = "orvel.launcher.preferences.v1";
  const cases = [
    ["nothing stored", null, {}],
    ["damaged JSON", '{"accent":"amber",', {}],
    ["wrong types", '{"ambient":"no","reduceMotion":1,"accent":["ice"],"startPage":{"x":1}}', {}],
    ["HTML-looking values", '{"startPage":"<img src=x onerror=alert(1)>","updateMode":"<b>auto</b>"}', {}],
    ["4,096 characters", `{"accent":"ice"}${" ".repeat(4080)}`, {}],
    ["good values", '{"startPage":"library","accent":"violet","ambient":false,"compactLists":true,"updateMode":"off","unreadBadge":false}',
      { startPage: "library|Library", accent: "violet", ambient: false, compactLists: true, updateMode: "off|Off", unreadBadge: false }],
    ["an old start page", '{"startPage":"mods","lastPage":"game"}', { startPage: "last|Last page" }],
  ];
  for (const [name, text, changes] of cases) {
    const ui = await mount({ storage: text === null ? {} : { [key]: text } });
    assert.deepEqual(await controls(ui.page), { ...shownDefaults, ...changes }, name);
    const html = await ui.page.evaluate(() => document.getElementById("launcher-settings-dialog").querySelectorAll("img:not([src$='orvel-icon.svg']), b").length);
    assert.equal(html, 0, `${name}: nothing stored becomes markup`);
    await ui.close();
  }
});

test("the button and Ctrl+, open the dialog; the shortcut toggles it and is refused over another dialog", async () => {
  const ui = await mount({ reducedMotion: "reduce" });
  const { page } = ui;
  const shortcut = (init) => page.evaluate((init) => {
    const event = new KeyboardEvent("keydown", { key: ",", bubbles: true, cancelable: true, ...init });
    document.activeElement.dispatchEvent(event);
    return { prevented: event.defaultPrevented, open: document.getElementById("launcher-settings-dialog").open };
  }, init);

  await page.click("#launcher-settings-trigger");
  assert.deepEqual(await dialogState(page), {
    open: true, tab: "launcher-tab-general", panels: "launcher-settings-general", focus: "launcher-settings-close",
    feedback: "Saved on this device", error: false,
  });
  assert.deepEqual(await page.evaluate(() => {
    const nav = document.querySelector(".launcher-settings-nav");
    const indicator = nav.firstElementChild;
    const tab = document.getElementById("launcher-tab-general");
    return [indicator.className, indicator.getAttribute("aria-hidden"), indicator.hidden, nav.hasAttribute("data-has-indicator"),
      indicator.offsetWidth === tab.offsetWidth && indicator.getBoundingClientRect().top === tab.getBoundingClientRect().top];
  }), ["launcher-settings-tab-indicator", "true", false, true, true]);

  // The shortcut closes the open dialog; focus goes back to the button that opened it.
  assert.deepEqual(await shortcut({ ctrlKey: true }), { prevented: true, open: false });
  assert.equal(await page.evaluate(() => document.activeElement.id), "launcher-settings-trigger");
  assert.equal(await page.evaluate(() => document.querySelector(".launcher-settings-tab-indicator").hidden), true);

  const cases = [
    ["without Ctrl", {}, false, false],
    ["with Alt", { ctrlKey: true, altKey: true }, false, false],
    ["with Meta", { ctrlKey: true, metaKey: true }, false, false],
    ["auto-repeat", { ctrlKey: true, repeat: true }, false, false],
    ["with Shift too", { ctrlKey: true, shiftKey: true }, true, true],
  ];
  for (const [name, init, prevented, open] of cases) {
    assert.deepEqual(await shortcut(init), { prevented, open }, name);
    if (open) await page.evaluate(() => document.getElementById("launcher-settings-dialog").close());
  }

  // Another dialog open: neither the shortcut nor the button opens settings over it.
  await page.evaluate(() => document.getElementById("account-dialog").showModal());
  assert.deepEqual(await shortcut({ ctrlKey: true }), { prevented: false, open: false });
  await page.evaluate(() => document.getElementById("launcher-settings-trigger").click());
  assert.equal((await dialogState(page)).open, false);
  await page.keyboard.press("Escape");

  // Maintenance (canOpen false): nothing opens.
  await page.evaluate(() => { window.blocked = true; });
  assert.deepEqual(await shortcut({ ctrlKey: true }), { prevented: false, open: false });
  await page.click("#launcher-settings-trigger");
  assert.equal((await dialogState(page)).open, false);
  await page.evaluate(() => { window.blocked = false; });

  // The real key press, then Esc.
  await page.keyboard.press("Control+Comma");
  assert.equal((await dialogState(page)).open, true);
  await page.keyboard.press("Escape");
  assert.equal((await dialogState(page)).open, false);
  await ui.close();
});

test("tabs: arrows wrap, Home and End, the panel, the status line and the reset row follow", async () => {
  const ui = await mount({ reducedMotion: "reduce" });
  const { page } = ui;
  await page.click("#launcher-settings-trigger");
  await page.focus("#launcher-tab-general");
  const presses = [
    ["ArrowLeft", "launcher-tab-about"],
    ["ArrowRight", "launcher-tab-general"],
    ["ArrowDown", "launcher-tab-appearance"],
    ["End", "launcher-tab-about"],
    ["ArrowDown", "launcher-tab-general"],
    ["ArrowUp", "launcher-tab-about"],
    ["Home", "launcher-tab-general"],
  ];
  for (const [key, tab] of presses) {
    await page.keyboard.press(key);
    const state = await dialogState(page);
    assert.deepEqual([state.tab, state.focus, state.panels], [tab, tab, tab.replace("launcher-tab-", "launcher-settings-")], key);
  }
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[role="tab"]')].map((t) => t.tabIndex)), [0, -1, -1, -1, -1]);

  // A message and an open reset confirmation go when another tab is chosen.
  await page.click("#launcher-tab-about");
  await page.click("#launcher-reset-settings");
  await page.click("#launcher-copy-build");
  await feedbackOtherThan(page, "Saved on this device");
  assert.equal(await page.isVisible("#launcher-reset-confirm"), true);
  // The tab already shown changes nothing.
  const message = (await dialogState(page)).feedback;
  await page.click("#launcher-tab-about");
  assert.deepEqual([await page.isVisible("#launcher-reset-confirm"), (await dialogState(page)).feedback], [true, message]);
  await page.click("#launcher-tab-storage");
  await page.click("#launcher-tab-about");
  assert.equal(await page.isVisible("#launcher-reset-confirm"), false);
  assert.equal((await dialogState(page)).feedback, "Saved on this device");

  // The selected tab survives closing and reopening.
  await page.keyboard.press("Escape");
  await page.click("#launcher-settings-trigger");
  assert.deepEqual([(await dialogState(page)).tab, (await dialogState(page)).panels], ["launcher-tab-about", "launcher-settings-about"]);
  await ui.close();
});

test("switches, selects and swatches save, the root follows, and a failing storage says so", async () => {
  for (const failingStorage of [false, true]) {
    const ui = await mount({ reducedMotion: "reduce", failingStorage, viewport: { width: 1000, height: 700 } });
    const { page } = ui;
    await page.click("#launcher-settings-trigger");
    await page.click("#launcher-tab-appearance");
    await page.click('[data-launcher-color="amber"]');
    await page.click('[data-launcher-pref="compactLists"]');
    await page.click('[data-launcher-pref="ambient"]');
    await page.click("#launcher-tab-general");
    // Through the dressed select, as a person picks it.
    await page.click("#launcher-start-page + .orvel-select");
    await page.click(".orvel-select-option:has-text('Last page')");
    await page.click('[data-launcher-pref="rememberWindow"]');
    const record = await page.evaluate(() => window.preferences.get());
    assert.deepEqual(
      [record.accent, record.compactLists, record.ambient, record.startPage, record.rememberWindow, record.windowSize],
      ["amber", true, false, "last", true, { width: 1000, height: 700 }], `failing storage: ${failingStorage}`);
    const root = await page.evaluate(() => [...document.documentElement.attributes].map((a) => a.name + "=" + a.value).filter((a) => a.startsWith("data-")).sort());
    assert.deepEqual(root.filter((a) => !a.startsWith("data-pointer")), ["data-compact-lists=", "data-hide-ambient=", "data-launcher-accent=amber"]);
    const state = await dialogState(page);
    assert.deepEqual([state.feedback, state.error], failingStorage
      ? ["Applied for this session. Could not save on this device.", true]
      : ["Saved on this device", false]);
    const stored = await page.evaluate(() => localStorage.getItem("orvel.launcher.preferences.v1"));
    assert.equal(stored === null, failingStorage);
    // Switching remembering off forgets the size.
    await page.click('[data-launcher-pref="rememberWindow"]');
    assert.equal(await page.evaluate(() => window.preferences.get().windowSize), null);
    await ui.close();
  }
});

test("window presets and the folder: the command's answer, or the fallback for a rejection that is not a text", async () => {
  const ui = await mount({ reducedMotion: "reduce" });
  const { page } = ui;
  await page.click("#launcher-settings-trigger");
  const preset = (name) => `[data-window-preset="${name}"]`;
  const disabled = (selector) => page.evaluate((s) => document.querySelector(s).disabled, selector);

  await page.click(preset("wide"));
  let [call] = (await ui.calls()).filter((c) => c.command === "resize_launcher_window");
  assert.deepEqual(call.args, { width: 1440, height: 880 });
  assert.equal(await disabled(preset("wide")), true, "disabled while its call runs");
  assert.equal(await disabled(preset("compact")), false, "the others stay usable");
  await ui.resolve(call.id, null);
  await settle(page);
  assert.equal(await disabled(preset("wide")), false);
  assert.deepEqual([(await dialogState(page)).feedback, (await dialogState(page)).error], ["Window resized.", false]);

  const rejections = [
    ["a sentence", "That window size is not supported.", "That window size is not supported."],
    ["HTML-looking text", "<b>Orvel could not resize this window.</b>", "<b>Orvel could not resize this window.</b>"],
    ["null", null, "Could not resize the window."],
    ["an object", { message: "x" }, "Could not resize the window."],
    ["a number", 42, "Could not resize the window."],
    ["an empty text", "", "Could not resize the window."],
  ];
  for (const [name, reason, shown] of rejections) {
    await page.click(preset("compact"));
    call = (await ui.calls()).at(-1);
    assert.deepEqual([call.command, call.args], ["resize_launcher_window", { width: 960, height: 600 }]);
    await ui.reject(call.id, reason);
    await settle(page);
    const state = await dialogState(page);
    assert.deepEqual([state.feedback, state.error], [shown, true], name);
    assert.equal(await page.evaluate(() => document.querySelectorAll("#launcher-settings-feedback *").length), 0, name);
  }
  // A later success clears the error mark.
  await page.click(preset("standard"));
  call = (await ui.calls()).at(-1);
  assert.deepEqual(call.args, { width: 1180, height: 720 });
  await ui.resolve(call.id, null);
  await settle(page);
  assert.equal((await dialogState(page)).error, false);

  await page.click("#launcher-tab-storage");
  for (const [how, value, shown, error] of [
    ["resolve", null, "Opened in File Explorer.", false],
    ["reject", "Orvel’s data folder is not available.", "Orvel’s data folder is not available.", true],
    ["reject", undefined, "Could not open this folder.", true],
  ]) {
    await page.click("[data-launcher-folder]");
    call = (await ui.calls()).at(-1);
    assert.deepEqual([call.command, call.args], ["open_launcher_storage", { folder: "launcher" }]);
    assert.equal(await disabled("[data-launcher-folder]"), true);
    await (how === "resolve" ? ui.resolve(call.id, value) : ui.reject(call.id, value));
    await settle(page);
    const state = await dialogState(page);
    assert.deepEqual([state.feedback, state.error], [shown, error]);
    assert.equal(await disabled("[data-launcher-folder]"), false);
  }
  await ui.close();
});

test("the version: only a valid text is shown, asked again at each opening until one arrives", async () => {
  const ui = await mount({
    reducedMotion: "reduce",
    versions: [{ reject: "no" }, "0.1", "<b>1.2.3</b>", `1.2.3-${"a".repeat(31)}`, "0.1.77"],
  });
  const { page } = ui;
  await ui.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  const version = () => page.textContent("#launcher-settings-version");
  for (let opening = 1; opening <= 4; opening += 1) {
    await page.click("#launcher-settings-trigger");
    await settle(page);
    assert.equal(await version(), "Launcher", `opening ${opening}`);
    await page.keyboard.press("Escape");
  }
  await page.click("#launcher-settings-trigger");
  await settle(page);
  assert.equal(await version(), "Launcher 0.1.77 · Windows");
  await page.keyboard.press("Escape");
  await page.click("#launcher-settings-trigger");
  await settle(page);
  assert.equal(await page.evaluate(() => window.versionCalls), 5, "not asked again once known");

  await page.click("#launcher-tab-about");
  await page.click("#launcher-copy-build");
  await feedbackOtherThan(page, "Saved on this device");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "Orvel 0.1.77 (Windows)");
  assert.equal((await dialogState(page)).feedback, "Build info copied.");

  // A clipboard that refuses.
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new DOMException("denied")); });
  await page.click("#launcher-copy-build");
  await feedbackOtherThan(page, "Build info copied.");
  assert.deepEqual([(await dialogState(page)).feedback, (await dialogState(page)).error], ["Clipboard access is unavailable.", true]);
  await ui.close();
});

test("in a plain browser the desktop controls are disabled and the build text is the plain name", async () => {
  const ui = await mount({ desktop: false, reducedMotion: "reduce" });
  const { page } = ui;
  await ui.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  await page.click("#launcher-settings-trigger");
  const disabled = await page.evaluate(() => [...document.querySelectorAll("#launcher-settings-dialog button, #launcher-settings-dialog input, #launcher-settings-dialog select")]
    .filter((c) => c.disabled).map((c) => c.dataset.windowPreset || c.dataset.launcherPref || c.dataset.launcherFolder || c.id));
  assert.deepEqual(disabled, ["rememberWindow", "compact", "standard", "wide", "updateMode", "launcher-update-check", "launcher"]);
  assert.equal(await page.getAttribute("#launcher-update-mode + .orvel-select", "aria-disabled"), "true");
  await page.click("#launcher-tab-about");
  await page.click("#launcher-copy-build");
  await feedbackOtherThan(page, "Saved on this device");
  assert.equal(await page.textContent("#launcher-settings-version"), "Launcher");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "Orvel Launcher");
  assert.deepEqual(await ui.calls(), []);
  await ui.close();
});

test("in the desktop window only the update check waits for its module", async () => {
  const ui = await mount({ reducedMotion: "reduce" });
  const disabled = await ui.page.evaluate(() => [...document.querySelectorAll("#launcher-settings-dialog button, #launcher-settings-dialog input, #launcher-settings-dialog select")]
    .filter((c) => c.disabled).map((c) => c.id));
  assert.deepEqual(disabled, ["launcher-update-check"]);
  await ui.close();
});

test("the remembered size: restored at mount, kept current after resizes settle, refusals ignored", async () => {
  const key = "orvel.launcher.preferences.v1";
  const remembered = JSON.stringify({ rememberWindow: true, windowSize: { width: 1300, height: 800 } });
  const ui = await mount({ storage: { [key]: remembered } });
  const { page } = ui;
  await settle(page);
  const [restore] = await ui.calls();
  assert.deepEqual([restore.command, restore.args], ["resize_launcher_window", { width: 1300, height: 800 }]);
  await ui.reject(restore.id, "Launcher maintenance is active.");
  await settle(page);
  assert.equal(await page.textContent("#launcher-settings-feedback"), "Saved on this device", "nothing is shown");

  // The browser tells of a new size in its own time; the test waits for the event, then moves the clock.
  await page.evaluate(() => {
    window.resizes = 0;
    window.addEventListener("resize", () => { window.resizes += 1; });
  });
  const resize = async (width, height) => {
    const seen = await page.evaluate(() => window.resizes);
    await page.setViewportSize({ width, height });
    await page.waitForFunction((seen) => window.resizes > seen, seen, { polling: 20 });
  };
  await resize(1000, 700);
  await ui.clock.runFor(100);
  await resize(1010, 710);
  await ui.clock.runFor(239);
  assert.deepEqual(await page.evaluate(() => window.preferences.get().windowSize), { width: 1300, height: 800 }, "not before 240 ms of quiet");
  await ui.clock.runFor(1);
  assert.deepEqual(await page.evaluate(() => window.preferences.get().windowSize), { width: 1010, height: 710 });

  // Below the window's bounds nothing is remembered; with remembering off, resizes write nothing.
  await resize(700, 500);
  await ui.clock.runFor(240);
  assert.equal(await page.evaluate(() => window.preferences.get().windowSize), null);
  await page.evaluate(() => window.preferences.set({ rememberWindow: false }));
  const before = await page.evaluate(() => localStorage.getItem("orvel.launcher.preferences.v1"));
  await resize(1100, 700);
  await ui.clock.runFor(500);
  assert.equal(await page.evaluate(() => localStorage.getItem("orvel.launcher.preferences.v1")), before);
  assert.equal((await ui.calls()).length, 1);
  await ui.close();

  // Not remembered, or outside the desktop window: no restore call.
  for (const options of [{ storage: {} }, { storage: { [key]: remembered }, desktop: false }]) {
    const other = await mount(options);
    await settle(other.page);
    assert.deepEqual(await other.calls(), []);
    await other.close();
  }
});

test("reset asks first, restores the defaults and moves focus as it goes", async () => {
  for (const failingStorage of [false, true]) {
    const ui = await mount({ reducedMotion: "reduce", failingStorage });
    const { page } = ui;
    await page.evaluate(() => window.preferences.set({ accent: "ice", reduceMotion: true }));
    await page.click("#launcher-settings-trigger");
    await page.click("#launcher-tab-about");
    await page.click("#launcher-reset-settings");
    assert.deepEqual([await page.isVisible("#launcher-reset-confirm"), (await dialogState(page)).focus], [true, "launcher-reset-cancel"]);
    await page.click("#launcher-reset-cancel");
    assert.deepEqual([await page.isVisible("#launcher-reset-confirm"), (await dialogState(page)).focus], [false, "launcher-reset-settings"]);
    assert.equal(await page.evaluate(() => window.preferences.get().accent), "ice");
    await page.click("#launcher-reset-settings");
    await page.click("#launcher-reset-apply");
    const state = await dialogState(page);
    assert.deepEqual([state.focus, state.feedback, state.error], failingStorage
      ? ["launcher-reset-settings", "Defaults applied for this session only.", true]
      : ["launcher-reset-settings", "Launcher preferences restored.", false]);
    assert.equal(await page.isVisible("#launcher-reset-confirm"), false);
    assert.deepEqual(await controls(page), shownDefaults);
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute("data-static-motion")), false);
    await ui.close();
  }
});

test("Open inbox closes the dialog and opens the panel once", async () => {
  const ui = await mount({ reducedMotion: "reduce" });
  const { page } = ui;
  await page.click("#launcher-settings-trigger");
  await page.click("#launcher-tab-notifications");
  await page.click("#launcher-open-inbox");
  assert.deepEqual([(await dialogState(page)).open, await page.getAttribute("#launcher-notifications-trigger", "aria-expanded"),
    await page.isVisible("#launcher-notifications-panel")], [false, "true", true]);
  // Already open: the bell is not pressed again (that would close the panel).
  await page.evaluate(() => document.getElementById("launcher-settings-dialog").showModal());
  await page.evaluate(() => document.getElementById("launcher-open-inbox").click());
  assert.equal(await page.getAttribute("#launcher-notifications-trigger", "aria-expanded"), "true");
  await ui.close();
});

test("an animated tab change lays an inert copy of the old panel over the stage and settles", async () => {
  // Short enough that the General panel scrolls: the copy must stay where the scrolled panel was.
  const ui = await mount({ clock: false, viewport: { width: 1000, height: 420 } });
  const { page } = ui;
  // Only the module's own animations: the style sheets' transitions are not its business here.
  await page.evaluate(() => {
    window.scripted = () => document.getElementById("launcher-settings-dialog").getAnimations({ subtree: true })
      .filter((a) => !(a instanceof CSSTransition) && !(a instanceof CSSAnimation)).length;
  });
  await page.click("#launcher-settings-trigger");
  await page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
  const where = () => page.evaluate(() => {
    const rows = document.querySelectorAll("#launcher-settings-dialog .launcher-setting-row");
    return [...rows].filter((r) => r.getClientRects().length &&
      (r.closest(".launcher-settings-outgoing") || r.closest("#launcher-settings-general")))
      .map((r) => Math.round(r.getBoundingClientRect().top));
  });
  const scrolled = await page.evaluate(() => {
    const content = document.querySelector(".launcher-settings-content");
    content.scrollTop = 40;
    return content.scrollTop;
  });
  assert.equal(scrolled, 40, "the fixture's General panel scrolls");
  const shown = await where();
  await page.click("#launcher-tab-about");
  await page.evaluate(() => document.getAnimations().forEach((a) => { a.pause(); a.currentTime = 0; }));
  assert.deepEqual(await where(), shown, "the copy starts where the old panel was");
  const during = await page.evaluate(() => {
    const dialog = document.getElementById("launcher-settings-dialog");
    const copy = dialog.querySelector(".launcher-settings-outgoing");
    const animations = dialog.getAnimations({ subtree: true }).map((a) => a.effect.target.className || a.effect.target.id);
    return {
      motion: dialog.hasAttribute("data-tab-motion"),
      copy: copy && [copy.inert, copy.getAttribute("aria-hidden"), copy.querySelectorAll("[id]").length + (copy.id ? 1 : 0),
        copy.querySelector("h3").textContent],
      animations: animations.sort(),
      timings: dialog.getAnimations({ subtree: true }).map((a) => a.effect.getTiming().duration).sort((x, y) => x - y),
    };
  });
  assert.equal(during.motion, true);
  assert.deepEqual(during.copy, [true, "true", 0, "General"]);
  assert.ok(during.timings.includes(205) && during.timings.includes(365) && during.timings.includes(430), during.timings.join());
  // All effects settled: the copy is gone and the attribute cleared.
  await page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
  await settle(page);
  assert.deepEqual(await page.evaluate(() => [
    document.querySelectorAll(".launcher-settings-outgoing").length,
    document.getElementById("launcher-settings-dialog").hasAttribute("data-tab-motion"),
  ]), [0, false]);

  // A tab change during a running one replaces it; switching reduce motion on stops it at once.
  await page.click("#launcher-tab-general");
  await page.click("#launcher-tab-storage");
  assert.equal(await page.evaluate(() => document.querySelectorAll(".launcher-settings-outgoing").length), 1);
  await page.evaluate(() => window.preferences.set({ reduceMotion: true }));
  assert.deepEqual(await page.evaluate(() => [
    document.querySelectorAll(".launcher-settings-outgoing").length,
    document.getElementById("launcher-settings-dialog").hasAttribute("data-tab-motion"),
    scripted(),
  ]), [0, false, 0]);
  await page.click("#launcher-tab-about");
  assert.equal(await page.evaluate(() => scripted()), 0);
  await ui.close();
});

test("with the system asking for reduced motion a tab change does not move", async () => {
  const ui = await mount({ reducedMotion: "reduce" });
  const { page } = ui;
  await page.click("#launcher-settings-trigger");
  await page.click("#launcher-tab-notifications");
  assert.deepEqual(await page.evaluate(() => [
    document.querySelectorAll(".launcher-settings-outgoing").length,
    document.getElementById("launcher-settings-dialog").getAnimations({ subtree: true })
      .filter((a) => !(a instanceof CSSTransition) && !(a instanceof CSSAnimation)).length,
  ]), [0, 0]);
  await ui.close();
});

test("the keyboard alone reaches every control of every tab", async () => {
  const ui = await mount({ reducedMotion: "reduce" });
  const { page } = ui;
  await page.focus("#launcher-settings-trigger");
  await page.keyboard.press("Control+Comma");
  const name = () => page.evaluate(() => {
    const a = document.activeElement;
    return a.getAttribute("aria-label") || a.id || a.textContent.trim();
  });
  const expected = {
    "launcher-tab-general": ["Start page: Home", "Remember window size", "Small", "Default", "Wide", "Launcher updates: Notify only"],
    "launcher-tab-appearance": ["Neutral", "Ice blue", "Violet", "Amber", "Ambient backgrounds", "Compact lists", "Reduce motion"],
    "launcher-tab-notifications": ["Unread badge", "Local error alerts", "launcher-open-inbox"],
    "launcher-tab-storage": ["Open folder"],
    "launcher-tab-about": ["launcher-copy-build", "launcher-reset-settings"],
  };
  // From the close button, Tab reaches the selected tab; arrows walk the tabs; Tab walks each panel.
  await page.keyboard.press("Tab");
  for (const [tab, controls] of Object.entries(expected)) {
    assert.equal(await name(), tab);
    const reached = [];
    for (let i = 0; i < controls.length; i += 1) {
      await page.keyboard.press("Tab");
      reached.push(await name());
    }
    assert.deepEqual(reached, controls, tab);
    for (let i = 0; i < controls.length; i += 1) await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("ArrowDown");
  }
  assert.equal(await name(), "launcher-tab-general", "the arrows wrapped around");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.activeElement.id), "launcher-settings-trigger", "focus returns to the opener");
  await ui.close();
});

test("a window resize places the indicator on the tab's new box, also across the narrow layout", async () => {
  const ui = await mount({ reducedMotion: "reduce", viewport: { width: 1000, height: 700 } });
  const { page } = ui;
  await page.click("#launcher-settings-trigger");
  await page.click("#launcher-tab-storage");
  const boxes = () => page.evaluate(() => {
    const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); };
    return [box(document.querySelector(".launcher-settings-tab-indicator")), box(document.getElementById("launcher-tab-storage"))];
  });
  for (const width of [1000, 500, 900]) {
    await page.setViewportSize({ width, height: 700 });
    await page.waitForFunction(() => {
      const i = document.querySelector(".launcher-settings-tab-indicator").getBoundingClientRect();
      const t = document.getElementById("launcher-tab-storage").getBoundingClientRect();
      return Math.round(i.left) === Math.round(t.left) && Math.round(i.top) === Math.round(t.top);
    }, null, { polling: 20, timeout: 20000 }).catch(() => {});
    const [indicator, tab] = await boxes();
    assert.deepEqual(indicator, tab, `at ${width} px`);
  }
  await ui.close();
});

test("the style sheet turns the root's appearance attributes into the look", async () => {
  const fixture = `
    <nav class="pill rail workspace-rail"><a class="icon-button" data-nav="game" href="#game" aria-current="page">G</a></nav>
    <section class="library-view"><div class="library-ambient"></div></section>
    <div class="mod-results-list"><a class="mod-result-link"><span class="mod-card-art"></span></a></div>
    <ul id="pack-content-list"></ul>
    <input type="checkbox" role="switch" class="launcher-switch" checked>`;
  const ui = await openPage(browser, { markup: fixture, styles, reducedMotion: "no-preference" });
  const { page } = ui;
  const look = (attributes) => page.evaluate((attributes) => {
    const root = document.documentElement;
    for (const name of ["data-launcher-accent", "data-hide-ambient", "data-compact-lists", "data-static-motion"]) root.removeAttribute(name);
    for (const [name, value] of Object.entries(attributes)) root.setAttribute(name, value);
    // Colour changes ease in on the browser's own time; the test reads where they end.
    getComputedStyle(document.querySelector(".launcher-switch")).backgroundColor;
    document.getAnimations().forEach((a) => a.finish());
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    return {
      accent: getComputedStyle(root).getPropertyValue("--orvel-accent").trim(),
      rail: style(".workspace-rail .icon-button").backgroundColor,
      switchOn: style(".launcher-switch").backgroundColor,
      ambient: style(".library-ambient").display,
      row: style(".mod-result-link").minHeight,
      art: style(".mod-card-art").width,
      gap: style("#pack-content-list").rowGap,
      switchMotion: style(".launcher-switch").transitionDuration,
    };
  }, attributes);
  const neutral = await look({ "data-launcher-accent": "neutral" });
  assert.deepEqual([neutral.accent, neutral.rail, neutral.switchOn], ["#f5f5f5", "rgb(245, 245, 245)", "rgb(245, 245, 245)"]);
  assert.notEqual(neutral.ambient, "none");
  assert.notEqual(neutral.switchMotion, "0s");
  for (const [accent, colour, rgb] of [
    ["ice", "#a9d8ff", "rgb(169, 216, 255)"], ["violet", "#d3baff", "rgb(211, 186, 255)"], ["amber", "#ffd48b", "rgb(255, 212, 139)"],
  ]) {
    const shown = await look({ "data-launcher-accent": accent });
    assert.deepEqual([shown.accent, shown.rail, shown.switchOn], [colour, rgb, rgb], accent);
  }
  const switched = await look({ "data-launcher-accent": "neutral", "data-hide-ambient": "", "data-compact-lists": "", "data-static-motion": "" });
  assert.deepEqual([switched.ambient, switched.row, switched.art, switched.gap, switched.switchMotion], ["none", "48px", "35px", "4px", "0s"]);
  await ui.close();
});

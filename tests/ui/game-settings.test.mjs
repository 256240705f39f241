// The game settings screen on the page's markup with a scripted back end: its tabs by keyboard, the
// log viewer and its tickets, the storage shortcuts, and the launch preferences with their watcher
// over Playwright's clock.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, openPage, shippedElement } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const iconBank = await readFile(path.join(here, "../../tools/artwork/icon-bank.svg"), "utf8");
const markup = `${iconBank}
  <a id="elsewhere" href="#modpacks">Elsewhere</a>
  ${(await shippedElement("game-settings")).replace(/^(<section[^>]*?) hidden>/, "$1>")}
`;
const styles = ["/preview.css", "/__harness__/fixtures.css"];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const packA = { id: "local:pack-a", name: "Alpha", gameVersion: "1.20.1", loader: "Fabric" };
const packB = { id: "local:pack-b", name: "Beta", gameVersion: "1.21", loader: "Vanilla" };
const packC = { id: "existing:pack-c", name: "Gamma", gameVersion: "1.19.4", loader: "" };
const defaults = { memoryGb: 6, syncSettings: true, sourceId: null, systemMemoryGb: 16, maxMemoryGb: 14, recommendedMemoryGb: 6 };

// Mounts the screen as the page shell does: the watcher and the Settings tab, then the tabs and the
// other two panels; `answers` are given before the mount, so the mount's own calls see them.
async function mount({ desktop = true, hash = "#game-settings", answers = {} } = {}) {
  const ui = await openPage(browser, { markup, styles });
  ui.page.setDefaultTimeout(5000);
  for (const [command, [how, value]] of Object.entries(answers)) await ui.answer(command, how, value);
  await ui.page.evaluate(async ({ desktop, hash }) => {
    if (hash) history.replaceState(null, "", hash);
    const { mountMinecraftRuntime } = await import("/minecraft-runtime.js");
    const { mountGameSettings } = await import("/game-settings.js");
    const { mountDropdowns } = await import("/dropdowns.js");
    const s = window.__harness.services;
    const invoke = desktop ? s.invoke : undefined;
    mountMinecraftRuntime({ invoke, reveal: s.reveal, notify: s.notify, activeRoute: s.activeRoute });
    mountGameSettings({ invoke, reveal: s.reveal, activeRoute: s.activeRoute });
    mountDropdowns();
  }, { desktop, hash });
  return ui;
}

const settle = (page) => page.evaluate(async () => { for (let i = 0; i < 20; i += 1) await Promise.resolve(); });
async function callsOf(ui, command, count = 1) {
  await ui.page.waitForFunction(({ command, count }) =>
    window.__harness.calls.filter((c) => c.command === command).length >= count, { command, count }, { polling: 10 });
  return (await ui.calls()).filter((c) => c.command === command);
}
const lastCall = async (ui, command, count = 1) => (await callsOf(ui, command, count)).at(-1);
const countOf = async (ui, command) => (await ui.calls()).filter((c) => c.command === command).length;
const shownText = (page, id) => page.evaluate((id) => {
  const el = document.getElementById(id);
  return el.hidden ? null : el.textContent;
}, id);

function tabs(page) {
  return page.evaluate(() => ({
    selected: [...document.querySelectorAll('[role="tab"]')].filter((t) => t.getAttribute("aria-selected") === "true").map((t) => t.textContent).join(),
    tabindex: [...document.querySelectorAll('[role="tab"]')].map((t) => t.tabIndex).join(),
    panels: [...document.querySelectorAll('[role="tabpanel"]')].filter((p) => !p.hidden).map((p) => p.id).join(),
    focus: document.activeElement?.textContent,
  }));
}

test("the tabs go by keyboard alone, wrap around and survive a visit elsewhere", async () => {
  const ui = await mount({ answers: {
    minecraft_runtime_preferences: ["resolve", defaults], list_minecraft_modpacks: ["resolve", [packA]],
    minecraft_game_log: ["resolve", null],
  } });
  await ui.page.focus("#game-runtime-tab");
  const cases = [
    // [key, tab selected and focused after it]
    ["ArrowLeft", "Storage"],
    ["ArrowRight", "Settings"],
    ["ArrowRight", "Debugging"],
    ["End", "Storage"],
    ["Home", "Settings"],
    ["End", "Storage"],
    ["ArrowRight", "Settings"],
    ["ArrowRight", "Debugging"],
  ];
  for (const [key, expected] of cases) {
    await ui.page.keyboard.press(key);
    const shown = await tabs(ui.page);
    assert.equal(shown.selected, expected, key);
    assert.equal(shown.focus, expected, `${key}: focus`);
    const index = ["Settings", "Debugging", "Storage"].indexOf(expected);
    assert.equal(shown.tabindex, [0, 1, 2].map((i) => (i === index ? 0 : -1)).join(), key);
    assert.equal(shown.panels, ["game-runtime-panel", "game-debug-panel", "game-storage-panel"][index], key);
  }
  await ui.page.keyboard.press("a");
  assert.equal((await tabs(ui.page)).selected, "Debugging", "other keys do nothing");
  await ui.page.evaluate(() => { window.location.hash = "#modpacks"; });
  await ui.page.evaluate(() => { window.location.hash = "#game-settings"; });
  await settle(ui.page);
  assert.equal((await tabs(ui.page)).selected, "Debugging");
  await ui.close();
});

// Opens the Debugging tab with `packs` listed.
async function debugging(ui, packs, count = 1) {
  await ui.page.click("#game-debug-tab");
  await ui.resolve((await lastCall(ui, "list_minecraft_modpacks", count)).id, packs);
  await settle(ui.page);
}
function logView(page) {
  return page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const text = el("game-debug-text");
    return {
      status: el("game-debug-status").hidden ? null : el("game-debug-status").textContent,
      shown: !el("game-debug-view").hidden,
      file: el("game-debug-file").textContent,
      text: text.textContent,
      atBottom: text.scrollHeight - text.scrollTop - text.clientHeight < 2,
      atTop: text.scrollTop === 0,
      scrolls: text.scrollHeight > text.clientHeight,
      refresh: el("game-debug-refresh").disabled,
    };
  });
}

test("the log viewer: the end of a game log, the start of a crash report, none, empty, and failures", async () => {
  const long = Array.from({ length: 3000 }, (_, i) => `[12:00:00] [main/INFO]: line ${i} <b>bold</b> \ufffd`).join("\n");
  const cases = [
    ["a long game log", "latest", ["resolve", { fileName: "latest.log", text: long, truncated: true, modifiedMs: null }],
      { status: null, shown: true, file: "latest.log \u00b7 Showing the end of the file", text: long, atBottom: true, scrolls: true }],
    ["a long crash report", "crash", ["resolve", { fileName: "crash-2026-03-01.txt", text: long, truncated: true, modifiedMs: "soon" }],
      { status: null, shown: true, file: "crash-2026-03-01.txt \u00b7 Showing the start of the report", text: long, atTop: true, scrolls: true }],
    ["no game log", "latest", ["resolve", null],
      { status: "No game log yet. Minecraft creates one when it runs.", shown: false, text: "" }],
    ["no crash report", "crash", ["resolve", null], { status: "No crash report in this modpack.", shown: false }],
    ["an empty file", "latest", ["resolve", { fileName: "latest.log", text: "", truncated: false, modifiedMs: Number.NaN }],
      { status: null, shown: true, file: "latest.log", text: "This file is empty." }],
    ["a text failure", "latest", ["reject", "This log could not be read."], { status: "This log could not be read.", shown: false }],
    ["another failure", "crash", ["reject", { code: 7 }], { status: "Could not read the Minecraft log.", shown: false }],
  ];
  for (const [name, kind, [how, value], expected] of cases) {
    const ui = await mount({ answers: { minecraft_runtime_preferences: ["resolve", defaults] } });
    await debugging(ui, [packA, packB]);
    const first = await lastCall(ui, "minecraft_game_log");
    assert.deepEqual(first.args, { id: packA.id, kind: "latest" });
    if (kind === "crash") {
      await ui.resolve(first.id, null);
      await ui.page.selectOption("#game-debug-kind", "crash", { force: true });
    }
    const call = await lastCall(ui, "minecraft_game_log", kind === "crash" ? 2 : 1);
    assert.deepEqual(call.args, { id: packA.id, kind });
    assert.equal((await logView(ui.page)).status, "Reading log…");
    assert.equal((await logView(ui.page)).refresh, true);
    if (how === "resolve") await ui.resolve(call.id, value);
    else await ui.reject(call.id, value);
    await settle(ui.page);
    const shown = await logView(ui.page);
    for (const [key, want] of Object.entries(expected)) assert.deepEqual(shown[key], want, `${name}: ${key}`);
    assert.equal(shown.refresh, false, `${name}: Refresh again`);
    assert.equal(await ui.page.locator("#game-debug-text b").count(), 0, `${name}: text stays text`);
    await ui.close();
  }
});

test("the Debugging tab drops what a tab change overtook and keeps the chosen modpack while it exists", async () => {
  const ui = await mount({ answers: { minecraft_runtime_preferences: ["resolve", defaults] } });
  await debugging(ui, [packA, packB, packC]);
  assert.deepEqual(await ui.page.evaluate(() => [...document.getElementById("game-settings-pack").options].map((o) => o.textContent)),
    ["Alpha \u00b7 1.20.1 \u00b7 Fabric", "Beta \u00b7 1.21 \u00b7 Vanilla", "Gamma \u00b7 1.19.4"]);
  await ui.resolve((await lastCall(ui, "minecraft_game_log")).id, null);
  await ui.page.selectOption("#game-settings-pack", packC.id, { force: true });
  const slow = await lastCall(ui, "minecraft_game_log", 2);
  assert.deepEqual(slow.args, { id: packC.id, kind: "latest" });
  // Left while the log loads: its answer never shows, not even after coming back.
  await ui.page.click("#game-storage-tab");
  await ui.page.click("#game-debug-tab");
  const relist = await lastCall(ui, "list_minecraft_modpacks", 2);
  await ui.resolve(slow.id, { fileName: "latest.log", text: "stale", truncated: false, modifiedMs: null });
  await settle(ui.page);
  assert.equal((await logView(ui.page)).shown, false);
  await ui.resolve(relist.id, [packA, packB, packC]);
  await settle(ui.page);
  assert.equal(await ui.page.inputValue("#game-settings-pack"), packC.id, "kept across the visit");
  const fresh = await lastCall(ui, "minecraft_game_log", 3);
  assert.deepEqual(fresh.args, { id: packC.id, kind: "latest" });
  await ui.resolve(fresh.id, { fileName: "latest.log", text: "fresh", truncated: false, modifiedMs: null });
  await settle(ui.page);
  assert.equal((await logView(ui.page)).text, "fresh");

  // Removed meanwhile: the first modpack is chosen.
  await ui.page.evaluate(() => { window.location.hash = "#modpacks"; });
  await ui.page.evaluate(() => { window.location.hash = "#game-settings"; });
  await ui.resolve((await lastCall(ui, "list_minecraft_modpacks", 3)).id, [packB, packA]);
  await settle(ui.page);
  assert.equal(await ui.page.inputValue("#game-settings-pack"), packB.id);

  // "Open folder" hands the chosen id on; its failure shows in the tab's status line.
  await ui.page.click("#game-settings-folder");
  const opened = await lastCall(ui, "open_minecraft_modpack_folder");
  assert.deepEqual(opened.args, { id: packB.id });
  await ui.reject(opened.id, "The modpack folder could not be opened.");
  await settle(ui.page);
  assert.equal(await shownText(ui.page, "game-settings-status"), "The modpack folder could not be opened.");
  await ui.close();
});

test("the Debugging tab without modpacks, with a failed list, and outside the app", async () => {
  const cases = [
    ["no modpacks", true, ["resolve", []], { options: "No modpacks yet", status: "Create a modpack to view its logs.", create: true }],
    ["a failed list", true, ["reject", { code: 1 }], { options: "Modpacks unavailable", status: "Could not load modpacks.", create: false }],
    ["outside the app", false, null, { options: "Choose a modpack", status: "Open the Windows app to view Minecraft logs.", create: false }],
  ];
  for (const [name, desktop, answer, expected] of cases) {
    const ui = await mount({ desktop, answers: { minecraft_runtime_preferences: ["resolve", defaults] } });
    await ui.page.click("#game-debug-tab");
    if (answer) {
      const call = await lastCall(ui, "list_minecraft_modpacks", 2);
      if (answer[0] === "resolve") await ui.resolve(call.id, answer[1]);
      else await ui.reject(call.id, answer[1]);
    }
    await settle(ui.page);
    const shown = await ui.page.evaluate(() => ({
      options: [...document.getElementById("game-settings-pack").options].map((o) => o.textContent).join(),
      disabled: document.getElementById("game-settings-pack").disabled,
      status: document.getElementById("game-settings-status").textContent,
      create: !document.getElementById("game-settings-create").hidden,
      tools: !document.getElementById("game-debug-tools").hidden,
      folder: !document.getElementById("game-settings-folder").hidden,
    }));
    assert.deepEqual(shown, { ...expected, disabled: true, tools: false, folder: false }, name);
    assert.equal(await countOf(ui, "minecraft_game_log"), 0, name);
    await ui.close();
  }
});

test("Storage hands its folder names to the back end and shows what it answers", async () => {
  const ui = await mount({ answers: { minecraft_runtime_preferences: ["resolve", defaults], list_minecraft_modpacks: ["resolve", []] } });
  await ui.page.click("#game-storage-tab");
  const cases = [
    ["runtime", ["resolve", null], null],
    ["packs", ["reject", "This folder appears after creating your first modpack."], "This folder appears after creating your first modpack."],
    ["legacy", ["reject", "No older Orvel modpacks were found on this PC."], "No older Orvel modpacks were found on this PC."],
    ["runtime", ["reject", new Array(3)], "Could not open this game folder."],
  ];
  let n = 0;
  for (const [folder, [how, value], status] of cases) {
    n += 1;
    const button = `#game-storage-panel [data-game-folder="${folder}"]`;
    await ui.page.focus(button);
    await ui.page.keyboard.press("Enter");
    assert.equal(await ui.page.isDisabled(button), true, "blocked while it runs");
    await ui.page.keyboard.press("Enter");
    const call = await lastCall(ui, "open_launcher_storage", n);
    assert.equal(await countOf(ui, "open_launcher_storage"), n, "one request per press while it runs");
    assert.deepEqual(call.args, { folder });
    if (how === "resolve") await ui.resolve(call.id, value);
    else await ui.reject(call.id, value);
    await settle(ui.page);
    assert.equal(await shownText(ui.page, "game-storage-status"), status, folder);
    assert.equal(await ui.page.isDisabled(button), false);
  }
  await ui.close();

  const offline = await mount({ desktop: false });
  assert.deepEqual(await offline.page.evaluate(() =>
    [...document.querySelectorAll("[data-game-folder]")].map((b) => b.disabled)), [true, true, true]);
  assert.equal(await shownText(offline.page, "game-runtime-status"), "Open the Windows app to manage Minecraft launch settings.");
  await offline.clock.runFor(20_000);
  assert.deepEqual(await offline.calls(), [], "no watcher outside the app");
  await offline.close();
});

test("the file line of a log", async () => {
  const ui = await openPage(browser, { markup: "" });
  const lines = await ui.page.evaluate(async () => {
    const { formatLogMeta } = await import("/game-settings.js");
    const at = Date.UTC(2026, 1, 3, 4, 5, 6);
    return {
      plain: formatLogMeta({ fileName: "latest.log", truncated: false, modifiedMs: at }, "latest"),
      stamp: new Date(at).toLocaleString(),
      endless: formatLogMeta({ fileName: "latest.log", truncated: true, modifiedMs: 8.64e15 + 1 }, "latest"),
      report: formatLogMeta({ fileName: "crash-1.txt", truncated: true, modifiedMs: null }, "crash"),
      nameless: formatLogMeta({ fileName: "", truncated: false, modifiedMs: null }, "latest"),
    };
  });
  assert.equal(lines.plain, `latest.log \u00b7 ${lines.stamp}`);
  assert.equal(lines.endless, "latest.log \u00b7 Showing the end of the file", "a time past what a date can hold is left out");
  assert.equal(lines.report, "crash-1.txt \u00b7 Showing the start of the report");
  assert.equal(lines.nameless, "");
  await ui.close();
});

// ---- The Settings tab and the watcher ------------------------------------------------------------

function form(page) {
  return page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    return {
      shown: !el("game-runtime-form").hidden,
      status: el("game-runtime-status").hidden ? null : el("game-runtime-status").textContent,
      memory: [el("game-memory").value, el("game-memory").max, el("game-memory-value").textContent, el("game-memory").getAttribute("aria-valuetext")],
      sync: el("game-sync-enabled").checked,
      source: el("game-sync-source").value,
      sourceOptions: [...el("game-sync-source").options].map((o) => o.textContent),
      sourceDisabled: el("game-sync-source").disabled,
      save: [el("game-runtime-save").textContent, el("game-runtime-save").disabled],
      syncNow: [el("game-sync-now").textContent, el("game-sync-now").disabled],
      syncStatus: el("game-sync-status").hidden ? null : el("game-sync-status").textContent,
      fieldset: el("game-runtime-fields").disabled,
    };
  });
}

// Mounts on the Settings tab with the stored `view` and the `packs`, and answers the screen's load.
async function settings(view, packs, options = {}) {
  const ui = await mount(options);
  // The screen's load and the watcher's own read at mount.
  const reads = await callsOf(ui, "minecraft_runtime_preferences", 2);
  await ui.resolve((await lastCall(ui, "list_minecraft_modpacks")).id, packs);
  for (const read of reads) await ui.resolve(read.id, view);
  await settle(ui.page);
  return ui;
}

test("the preferences form: defaults, a changed draft, a lost source, and a save", async () => {
  let ui = await settings(defaults, [packA, packB]);
  let shown = await form(ui.page);
  assert.deepEqual(shown, {
    shown: true, status: null, memory: ["6", "14", "6 GB", "6 GB"], sync: true, source: "",
    sourceOptions: ["Choose a modpack", "Alpha \u00b7 1.20.1 \u00b7 Fabric", "Beta \u00b7 1.21 \u00b7 Vanilla"], sourceDisabled: false,
    save: ["Save settings", true], syncNow: ["Sync now", true], syncStatus: null, fieldset: false,
  });
  // A change enables Save; going back to the stored values disables it again.
  const steps = [
    [async () => ui.page.fill("#game-memory", "8"), false],
    [async () => ui.page.fill("#game-memory", "6"), true],
    [async () => ui.page.selectOption("#game-sync-source", packB.id, { force: true }), false],
    [async () => ui.page.selectOption("#game-sync-source", "", { force: true }), true],
    [async () => ui.page.click("#game-sync-enabled"), false],
  ];
  for (const [step, disabled] of steps) {
    await step();
    assert.equal((await form(ui.page)).save[1], disabled);
  }
  assert.equal((await form(ui.page)).sourceDisabled, true, "no source while sharing is off");
  await ui.page.click("#game-sync-enabled");
  await ui.page.selectOption("#game-sync-source", packA.id, { force: true });
  await ui.page.fill("#game-memory", "4");
  await ui.page.click("#game-runtime-save");
  const saving = await lastCall(ui, "save_minecraft_runtime_preferences");
  assert.deepEqual(saving.args, { settings: { memoryGb: 4, syncSettings: true, sourceId: packA.id } });
  shown = await form(ui.page);
  assert.deepEqual([shown.save, shown.fieldset, shown.status], [["Saving…", true], true, "Saving settings…"]);
  await ui.reject(saving.id, "Another modpack change is in progress. Try again in a moment.");
  await settle(ui.page);
  shown = await form(ui.page);
  assert.deepEqual([shown.save, shown.fieldset, shown.status],
    [["Save settings", false], false, "Another modpack change is in progress. Try again in a moment."]);
  await ui.page.click("#game-runtime-save");
  await ui.resolve((await lastCall(ui, "save_minecraft_runtime_preferences", 2)).id, { ...defaults, memoryGb: 4, sourceId: packA.id });
  await settle(ui.page);
  shown = await form(ui.page);
  assert.deepEqual([shown.save, shown.status, shown.syncNow], [["Save settings", true], "Minecraft settings saved.", ["Sync now", false]]);
  await ui.close();

  // A small PC: the slider ends at its limit. A stored source that is gone: nothing chosen, Save at once.
  ui = await settings({ ...defaults, memoryGb: 3, maxMemoryGb: 3, sourceId: "local:gone" }, [packA, packB]);
  shown = await form(ui.page);
  assert.deepEqual(shown.memory, ["3", "3", "3 GB", "3 GB"]);
  assert.equal(shown.status, "The old sync source is unavailable. Choose another modpack.");
  assert.equal(shown.source, "");
  assert.equal(shown.save[1], false);
  await ui.page.click("#game-runtime-save");
  assert.deepEqual((await lastCall(ui, "save_minecraft_runtime_preferences")).args,
    { settings: { memoryGb: 3, syncSettings: true, sourceId: null } });
  await ui.close();

  // Damaged or failing answers.
  for (const [view, status] of [["not a view", "Could not load Minecraft settings."], [null, "Could not load Minecraft settings."]]) {
    ui = await settings(view, [packA]);
    shown = await form(ui.page);
    assert.deepEqual([shown.shown, shown.status], [false, status]);
    await ui.close();
  }
});

test("Sync now: when it is offered, what its report says, and which failures reach the inbox", async () => {
  const stored = { ...defaults, sourceId: packA.id };
  const offered = [
    ["two modpacks, sharing on", stored, [packA, packB], null, false],
    ["one modpack", stored, [packA], null, true],
    ["the switch turned off", stored, [packA, packB], "#game-sync-enabled", true],
    ["sharing off in the stored preferences", { ...stored, syncSettings: false }, [packA, packB], "#game-sync-enabled", true],
  ];
  for (const [name, view, packs, click, disabled] of offered) {
    const ui = await settings(view, packs);
    if (click) await ui.page.click(click);
    assert.equal((await form(ui.page)).syncNow[1], disabled, name);
    await ui.close();
  }

  const runs = [
    [["resolve", { updated: 1, unchanged: 0, skipped: [] }], "Synced 1 modpack.", 0],
    [["resolve", { updated: 4, unchanged: 1, skipped: ["<i>a</i>", "b", "c", "d", "e"] }], "Synced 4 modpacks. Skipped: <i>a</i>, b, c and 2 more.", 0],
    [["resolve", { updated: 0, unchanged: 2, skipped: ["a", "b", "c"] }], "The other modpacks are already up to date. Skipped: a, b, c.", 0],
    [["resolve", { updated: 0, unchanged: 0, skipped: [] }], "No other modpacks were updated.", 0],
    [["reject", "Close Minecraft before syncing its settings."], "Close Minecraft before syncing its settings.", 0],
    [["reject", "The source modpack has no in-game settings yet."], "The source modpack has no in-game settings yet.", 0],
    [["reject", "Shared settings are busy."], "Shared settings are busy.", 1],
    [["reject", { code: 3 }], "Could not sync Minecraft settings.", 1],
  ];
  for (const [[how, value], text, notices] of runs) {
    const ui = await settings(stored, [packA, packB, packC]);
    await ui.page.selectOption("#game-sync-source", packB.id, { force: true });
    await ui.page.click("#game-sync-now");
    const call = await lastCall(ui, "sync_minecraft_modpack_options");
    assert.deepEqual(call.args, { sourceId: packB.id }, "the source chosen in the form, saved or not");
    let shown = await form(ui.page);
    assert.deepEqual([shown.syncNow, shown.fieldset, shown.syncStatus], [["Syncing…", true], true, "Checking the source and syncing settings…"]);
    if (how === "resolve") await ui.resolve(call.id, value);
    else await ui.reject(call.id, value);
    await settle(ui.page);
    shown = await form(ui.page);
    assert.equal(shown.syncStatus, text);
    assert.equal(shown.fieldset, false);
    assert.equal(await ui.page.locator("#game-sync-status i").count(), 0);
    const posted = await ui.notices();
    assert.equal(posted.length, notices, text);
    if (notices) assert.deepEqual(posted[0], { kind: "failure", tone: "error", title: "Minecraft settings sync failed", message: text });
    await ui.close();
  }
});

test("the watcher checks every 8 s while the stored preferences share a source, one check at a time", async () => {
  const stored = { ...defaults, sourceId: packA.id };
  // Elsewhere in the page: its report still shows, its failure does not.
  const ui = await mount({ hash: "#modpacks" });
  await ui.resolve((await lastCall(ui, "minecraft_runtime_preferences")).id, stored);
  const first = await lastCall(ui, "check_minecraft_shared_settings");
  await ui.resolve(first.id, null);
  await ui.clock.runFor(8000);
  const second = await lastCall(ui, "check_minecraft_shared_settings", 2);
  await ui.clock.runFor(16_000);
  assert.equal(await countOf(ui, "check_minecraft_shared_settings"), 2, "none while one is in flight");
  await ui.resolve(second.id, { updated: 1, unchanged: 0, skipped: [] });
  await settle(ui.page);
  assert.equal(await shownText(ui.page, "game-sync-status"), "Auto-synced 1 modpack.");
  await ui.clock.runFor(8000);
  await ui.reject((await lastCall(ui, "check_minecraft_shared_settings", 3)).id, "Could not check shared Minecraft settings.");
  await settle(ui.page);
  assert.equal(await shownText(ui.page, "game-sync-status"), "Auto-synced 1 modpack.");

  // On the screen a failure shows; a form change does not disarm the watcher, a saved one does.
  await ui.page.evaluate(() => { window.location.hash = "#game-settings"; });
  const [load, listed] = await Promise.all([lastCall(ui, "minecraft_runtime_preferences", 2), lastCall(ui, "list_minecraft_modpacks")]);
  await ui.resolve(listed.id, [packA, packB]);
  await ui.resolve(load.id, stored);
  await settle(ui.page);
  await ui.clock.runFor(8000);
  await ui.reject((await lastCall(ui, "check_minecraft_shared_settings", 4)).id, { code: 1 });
  await settle(ui.page);
  assert.equal(await shownText(ui.page, "game-sync-status"), "Automatic sync could not complete.");
  await ui.page.click("#game-sync-enabled");
  await ui.clock.runFor(8000);
  await ui.resolve((await lastCall(ui, "check_minecraft_shared_settings", 5)).id, { updated: 2, unchanged: 0, skipped: [] });
  await settle(ui.page);
  assert.equal(await shownText(ui.page, "game-sync-status"), "Auto-synced 2 modpacks.");
  await ui.page.click("#game-runtime-save");
  await ui.resolve((await lastCall(ui, "save_minecraft_runtime_preferences")).id, { ...stored, syncSettings: false });
  await settle(ui.page);
  await ui.clock.runFor(24_000);
  assert.equal(await countOf(ui, "check_minecraft_shared_settings"), 5, "disarmed by the saved preferences");
  await ui.close();

  // Without a source stored, the watcher never asks.
  const idle = await mount({ hash: "#modpacks" });
  await idle.resolve((await lastCall(idle, "minecraft_runtime_preferences")).id, defaults);
  await idle.clock.runFor(24_000);
  assert.equal(await countOf(idle, "check_minecraft_shared_settings"), 0);
  await idle.close();
});

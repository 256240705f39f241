// Playing Red Dead Redemption 2 and its Game settings screen: the play rule in the dialog and on the
// modpack page, the dialog's status precedence and kept errors, the settings states, buttons and tabs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser } from "./harness.mjs";
import {
  openRdr2, go, nthCall, countOf, shown, isError, workspace, profile, pack, texture, hex,
} from "./rdr2-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function record(ui, value, n = 1) {
  const call = await nthCall(ui, "rdr2_workspace", n);
  await ui.resolve(call.id, value);
  await ui.page.waitForFunction(() => [...document.querySelectorAll(".rdr2-status")].every((l) => l.textContent !== "Working…"));
}

const warning = "Orvel's LML folder name is occupied by a folder it does not own.";
const empty = profile(1, "Empty");
const clean = profile(2, "Clean", [pack(1, "Trees")]);
const clash = profile(3, "Clash", [pack(2, "A", [texture("x.ytd")]), pack(3, "B", [texture("X.ytd")])]);
const game = (fields = {}) => ({ root: "/g", build: "1", loaderFound: true, ...fields });

// [label, record fields, choice, Play enabled, status text]
const rule = [
  ["none, no loader", { game: game({ loaderFound: false }) }, "", true, "Choose Story Mode when the game opens."],
  ["empty modpack, no loader", { game: game({ loaderFound: false }) }, hex(1), true, "Choose Story Mode when the game opens."],
  ["packs, no loader", { game: game({ loaderFound: false }) }, hex(2), false, "Lenny’s Mod Loader is required for this modpack."],
  ["packs, loader", {}, hex(2), true, "Choose Story Mode when the game opens."],
  ["conflicts", {}, hex(3), false, "Resolve conflicting files in the modpack before playing."],
  ["no game", { game: null }, "", false, "Red Dead Redemption 2 was not found in Steam."],
  ["warning", { deploymentWarning: warning }, "", false, "Choose Story Mode when the game opens."],
  ["warning, modpack", { deploymentWarning: warning }, hex(2), false, "Choose Story Mode when the game opens."],
];

test("the play rule, one table for the dialog and the modpack page", async () => {
  for (const [label, fields, choice, enabled, status] of rule) {
    const ui = await openRdr2(browser, { hash: "#rdr2" });
    const { page } = ui;
    await page.click("#rdr2-play");
    await record(ui, workspace({ profiles: [empty, clean, clash], ...fields }));
    await page.selectOption("#rdr2-play-select", choice);
    assert.deepEqual(await page.evaluate(() => [!document.getElementById("rdr2-open-steam").disabled,
      document.getElementById("rdr2-play-status").textContent]), [enabled, status], label);
    await page.evaluate(() => document.getElementById("rdr2-play-dialog").close());
    if (choice) {
      await go(page, `#rdr2/modpacks/${choice}`);
      assert.equal(await page.evaluate(() => !document.getElementById("rdr2-pack-play").disabled), enabled, `${label}: page`);
    }
    await ui.close();
  }
});

test("the play dialog: opens on the deployed modpack, says what it waits for, keeps an error until the choice changes", async () => {
  const ui = await openRdr2(browser, { hash: "#rdr2" });
  const { page } = ui;
  await page.click("#rdr2-play");
  assert.deepEqual(await page.evaluate(() => [document.getElementById("rdr2-play-status").textContent, document.getElementById("rdr2-play-select").disabled]), ["Checking Steam…", true]);
  await record(ui, workspace({ activeId: hex(2), profiles: [empty, clean] }));
  assert.deepEqual(await page.evaluate(() => [...document.getElementById("rdr2-play-select").options].map((o) => [o.value, o.textContent])),
    [["", "No Orvel mods"], [hex(1), "Empty"], [hex(2), "Clean"]]);
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-play-select").value), hex(2));
  await page.click("#rdr2-open-steam");
  const play = await nthCall(ui, "rdr2_play");
  assert.deepEqual(play.args, { profileId: hex(2) });
  await page.keyboard.press("Escape");
  await page.click("#rdr2-play-close");
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-play-dialog").open), true, "not while busy");
  const running = "Close Red Dead Redemption 2 before changing the active modpack.";
  await ui.reject(play.id, running);
  await page.waitForFunction((t) => document.getElementById("rdr2-play-status").textContent === t, running);
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-play-status").getAttribute("data-operation-error")), "true");
  assert.equal(await isError(page, "rdr2-play-status"), true);
  // Redraws keep it: a refresh from elsewhere redraws the open dialog.
  await page.evaluate(() => window.screen.redraw());
  assert.equal(await shown(page, "rdr2-play-status"), running);
  await page.selectOption("#rdr2-play-select", "");
  assert.equal(await shown(page, "rdr2-play-status"), "Choose Story Mode when the game opens.");
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-play-status").hasAttribute("data-operation-error")), false);
  await page.click("#rdr2-open-steam");
  const none = await nthCall(ui, "rdr2_play", 2);
  assert.deepEqual(none.args, { profileId: null });
  await ui.resolve(none.id, null);
  await record(ui, workspace({ profiles: [empty, clean] }), 2);
  await page.waitForFunction(() => !document.getElementById("rdr2-play-dialog").open);
  // Opened again with nothing deployed: "No Orvel mods".
  await page.click("#rdr2-play");
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-play-select").value), "");
  await ui.close();
});

test("a failed load on the home shows nothing there and the dialog reads the game as not found", async () => {
  const ui = await openRdr2(browser, { hash: "#rdr2" });
  const { page } = ui;
  await page.click("#rdr2-play");
  const call = await nthCall(ui, "rdr2_workspace");
  await ui.reject(call.id, "RDR2 workspace: disk full");
  await page.waitForFunction(() => document.getElementById("rdr2-play-status").textContent === "Red Dead Redemption 2 was not found in Steam.");
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-open-steam").disabled), true);
  await ui.close();
  const offline = await openRdr2(browser, { hash: "#rdr2", invoke: false });
  await offline.page.click("#rdr2-play");
  assert.equal(await shown(offline.page, "rdr2-play-status"), "Open the Windows app to play.");
  await offline.close();
});

test("the modpack page plays its own modpack at once and tells the user to choose Story Mode", async () => {
  const ui = await openRdr2(browser, { hash: `#rdr2/modpacks/${hex(2)}` });
  const { page } = ui;
  await record(ui, workspace({ profiles: [clean] }));
  await page.click("#rdr2-pack-play");
  const play = await nthCall(ui, "rdr2_play");
  assert.deepEqual(play.args, { profileId: hex(2) });
  await ui.resolve(play.id, null);
  await record(ui, workspace({ activeId: hex(2), profiles: [clean] }), 2);
  assert.equal(await shown(page, "rdr2-pack-status"), "Choose Story Mode when the game opens.");
  assert.equal(await shown(page, "rdr2-profile-meta"), "Story Mode · Current");
  await ui.close();
});

test("Game settings: states from the record, clearing, refreshing, folders without a reload", async () => {
  const states = [
    [workspace({ game: game({ build: "" }), activeId: hex(2), profiles: [clean] }), ["Installed", "Detected", "Clean", false, false]],
    [workspace({ game: game({ build: "14920101", loaderFound: false }) }), ["Build 14920101", "Not found", "None", true, false]],
    [workspace({ game: null, activeId: hex(9) }), ["Not found", "Not found", "Orvel modpack", false, true]],
  ];
  for (const [value, expected] of states) {
    const ui = await openRdr2(browser, { hash: "#rdr2/settings" });
    assert.deepEqual(await ui.page.evaluate(() => [document.getElementById("rdr2-game-state").textContent, document.getElementById("rdr2-loader-state").textContent]), ["Not checked", "Not checked"]);
    await record(ui, value);
    assert.deepEqual(await ui.page.evaluate(() => ["rdr2-game-state", "rdr2-loader-state", "rdr2-active-state"].map((id) => document.getElementById(id).textContent)
      .concat([document.getElementById("rdr2-disable").disabled, document.getElementById("rdr2-game-folder").disabled])), expected);
    await ui.close();
  }
  const ui = await openRdr2(browser, { hash: "#rdr2/settings" });
  const { page } = ui;
  await record(ui, workspace({ activeId: hex(2), profiles: [clean] }));
  await page.click("#rdr2-disable");
  const clear = await nthCall(ui, "rdr2_disable_profile");
  await ui.resolve(clear.id, null);
  await record(ui, workspace({ profiles: [clean], deploymentWarning: null }), 2);
  assert.equal(await shown(page, "rdr2-settings-status"), "Orvel mods cleared. Other mods stay installed.");
  await page.click("#rdr2-storage-tab");
  for (const [button, target] of [["#rdr2-game-folder", "game"], ["#rdr2-data-folder", "profiles"]]) {
    await page.click(button);
    const open = (await ui.calls()).filter((c) => c.command === "rdr2_open_target").at(-1);
    assert.deepEqual(open.args, { target });
    assert.equal(await shown(page, "rdr2-settings-status"), "Working…");
    await ui.resolve(open.id, null);
    await page.waitForFunction(() => document.getElementById("rdr2-settings-status").hidden);
  }
  await page.click("#rdr2-data-folder");
  const failed = await nthCall(ui, "rdr2_open_target", 3);
  await ui.reject(failed.id, "RDR2 workspace: No such file or directory");
  await page.waitForFunction(() => document.getElementById("rdr2-settings-status").textContent === "RDR2 workspace: No such file or directory");
  assert.equal(await countOf(ui, "rdr2_workspace"), 2, "opening folders reloads nothing");
  // A warning shows at every drawing of the screen.
  await page.click("#rdr2-debug-tab");
  await page.click("#rdr2-refresh");
  await record(ui, workspace({ profiles: [clean], deploymentWarning: warning }), 3);
  await go(page, "#rdr2/modpacks");
  await go(page, "#rdr2/settings");
  assert.equal(await shown(page, "rdr2-settings-status"), warning);
  assert.equal(await isError(page, "rdr2-settings-status"), true);
  await ui.close();
});

test("settings tabs: arrows wrap, Home and End, one Tab stop, the choice kept across visits", async () => {
  const ui = await openRdr2(browser, { hash: "#rdr2/settings" });
  const { page } = ui;
  await record(ui, workspace());
  const state = () => page.evaluate(() => ({
    focus: document.activeElement.id,
    selected: [...document.querySelectorAll('#rdr2-settings [role="tab"]')].filter((t) => t.getAttribute("aria-selected") === "true").map((t) => t.id),
    stops: [...document.querySelectorAll('#rdr2-settings [role="tab"]')].filter((t) => t.tabIndex === 0).map((t) => t.id),
    panels: ["rdr2-runtime-panel", "rdr2-debug-panel", "rdr2-storage-panel"].filter((id) => !document.getElementById(id).hidden),
  }));
  await page.focus("#rdr2-runtime-tab");
  const steps = [
    ["ArrowLeft", "rdr2-storage-tab", "rdr2-storage-panel"],
    ["ArrowRight", "rdr2-runtime-tab", "rdr2-runtime-panel"],
    ["ArrowRight", "rdr2-debug-tab", "rdr2-debug-panel"],
    ["End", "rdr2-storage-tab", "rdr2-storage-panel"],
    ["Home", "rdr2-runtime-tab", "rdr2-runtime-panel"],
    ["End", "rdr2-storage-tab", "rdr2-storage-panel"],
  ];
  for (const [key, tab, panel] of steps) {
    await page.keyboard.press(key);
    assert.deepEqual(await state(), { focus: tab, selected: [tab], stops: [tab], panels: [panel] }, key);
  }
  await go(page, "#rdr2/mods");
  await go(page, "#rdr2/settings");
  assert.deepEqual((await state()).selected, ["rdr2-storage-tab"]);
  await ui.close();
});

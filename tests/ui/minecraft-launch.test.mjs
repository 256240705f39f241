// Playing Minecraft on the page's markup with a scripted back end: the play and account dialogs, the
// start and its races, polling over Playwright's clock, the failure notice and the live console.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, shippedElement } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const markup = `
  <button type="button" id="minecraft-play" class="button button-primary" disabled>Play</button>
  ${await shippedElement("minecraft-play-dialog")}
  ${await shippedElement("minecraft-account-dialog")}
  ${(await shippedElement("modpack-detail")).replace(/^(<section[^>]*?) hidden>/, "$1>")}
`;
const styles = ["/preview.css", "/__harness__/fixtures.css"];

const packA = { id: "local:pack-a", name: "Alpha", gameVersion: "1.20.1", loader: "Fabric", local: true, hasImage: false };
const packB = { id: "local:pack-b", name: "Beta", gameVersion: "1.21", loader: "", local: true, hasImage: false };
const hashA = "#modpacks/local%3Apack-a";
const run = (pack, runId, status, detail = "Preparing Minecraft", progress = 0) =>
  ({ packId: pack.id, runId, status, detail, progress, exitCode: null });
const line = (sequence, source, level, text) => ({ sequence, time: Date.UTC(2026, 2, 1, 12, 0, sequence % 60), level, source, text });
const signedIn = { state: "authenticated", account: { id: "u1", username: "Steve", ownsJava: true, sessionState: "active", skinPath: null } };
const signedOut = { state: "signedOut", account: null };

// Mounts the module as the page shell does, with a double of the server panel that records what
// every redraw hands it. `desktop` false leaves the bridge out.
async function mount({ desktop = true, hash = "", answers = {} } = {}) {
  const ui = await openPage(browser, { markup, styles });
  ui.page.setDefaultTimeout(5000);
  for (const [command, [how, value]] of Object.entries(answers)) await ui.answer(command, how, value);
  await ui.page.evaluate(async ({ desktop, hash }) => {
    if (hash) history.replaceState(null, "", hash);
    const { mountMinecraftLaunch } = await import("/minecraft-launch.js");
    window.hosted = [];
    const services = window.__harness.services;
    window.launch = mountMinecraftLaunch({
      invoke: desktop ? services.invoke : undefined,
      reveal: services.reveal,
      notify: services.notify,
      activeRoute: () => (window.location.hash.startsWith("#modpacks/") ? "modpack-detail" : window.location.hash.slice(1) || "game"),
      mountHost: () => ({ update: (pack, run) => window.hosted.push([pack?.id ?? null, run?.runId ?? null]) }),
    });
  }, { desktop, hash });
  return ui;
}

const settle = (page) => page.evaluate(async () => { for (let i = 0; i < 20; i += 1) await Promise.resolve(); });

// The calls of one command, once there are at least `count` of them.
async function callsOf(ui, command, count = 1) {
  await ui.page.waitForFunction(({ command, count }) =>
    window.__harness.calls.filter((c) => c.command === command).length >= count, { command, count }, { polling: 10 });
  return (await ui.calls()).filter((c) => c.command === command);
}
async function lastCall(ui, command, count = 1) {
  const calls = await callsOf(ui, command, count);
  return calls[calls.length - 1];
}
const countOf = async (ui, command) => (await ui.calls()).filter((c) => c.command === command).length;

function state(page) {
  return page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const shown = (id) => (el(id) && !el(id).hidden ? el(id).textContent.trim() : null);
    return {
      hash: window.location.hash,
      playOpen: el("minecraft-play-dialog").open,
      accountOpen: el("minecraft-account-dialog").open,
      options: [...el("minecraft-play-pack").options].map((o) => [o.value, o.textContent]),
      selected: el("minecraft-play-pack").value,
      selectDisabled: el("minecraft-play-pack").disabled,
      submitDisabled: el("minecraft-play-submit").disabled,
      playStatus: shown("minecraft-play-status"),
      create: !el("minecraft-play-create").hidden,
      accountText: el("minecraft-account-text").textContent,
      connect: [el("minecraft-account-connect").textContent, el("minecraft-account-connect").disabled],
      disconnect: el("minecraft-account-disconnect").hidden ? null : el("minecraft-account-disconnect").disabled,
      packPlay: el("pack-play").hidden ? null
        : [el("pack-play").lastElementChild.textContent, el("pack-play").disabled, el("pack-play").getAttribute("aria-description")],
      consoleButton: el("pack-console").hidden ? null : el("pack-console").getAttribute("aria-expanded"),
      launchStatus: shown("pack-launch-status"),
      badge: [el("pack-console-state").textContent, el("pack-console-state").dataset.state ?? null],
      progress: el("pack-console-progress").hidden ? null : el("pack-console-progress").value,
      panel: !el("pack-console-panel").hidden,
      rows: [...el("pack-console-lines").children].map((r) => [r.dataset.level, r.children[1].textContent, r.children[2].textContent]),
      empty: shown("pack-console-empty"),
      clipped: !el("pack-console-clipped").hidden,
    };
  });
}

async function openPlayDialog(ui, packs) {
  await ui.page.click("#minecraft-play");
  await ui.resolve((await lastCall(ui, "list_minecraft_modpacks")).id, packs);
  await settle(ui.page);
}

test("the play dialog lists the modpacks, or says what to do without any or without the app", async () => {
  const cases = [
    ["two modpacks", { packs: [packA, packB] }, {
      options: [[packA.id, "Alpha \u00b7 1.20.1 \u00b7 Fabric"], [packB.id, "Beta \u00b7 1.21"]], selected: packA.id,
      selectDisabled: false, submitDisabled: false, playStatus: null, create: false }],
    ["none", { packs: [] }, {
      options: [["", "No modpacks yet"]], selected: "", selectDisabled: true, submitDisabled: true,
      playStatus: "Create a Minecraft modpack to play.", create: true }],
    ["a run active elsewhere", { packs: [packA, packB], runs: [run(packB, "r-b", "running", "Minecraft is running \u00b7 PID 7", 100)] }, {
      options: [[packA.id, "Alpha \u00b7 1.20.1 \u00b7 Fabric"], [packB.id, "Beta \u00b7 1.21"]], selected: packA.id,
      selectDisabled: false, submitDisabled: true, playStatus: "Minecraft is already starting or running.", create: false }],
    ["names that look like markup", { packs: [{ ...packA, name: "<img src=x onerror=alert(1)>" }] }, {
      options: [[packA.id, "<img src=x onerror=alert(1)> \u00b7 1.20.1 \u00b7 Fabric"]], selected: packA.id,
      selectDisabled: false, submitDisabled: false, playStatus: null, create: false }],
    ["a non-text failure", { fail: { code: 5 } }, {
      options: [["", "Loading modpacks…"]], selected: "", selectDisabled: true, submitDisabled: true,
      playStatus: "Could not load Minecraft modpacks.", create: false }],
  ];
  for (const [name, { packs, runs = [], fail }, expected] of cases) {
    const ui = await mount();
    await ui.resolve((await lastCall(ui, "list_minecraft_launches")).id, runs);
    await ui.page.click("#minecraft-play");
    const listed = await lastCall(ui, "list_minecraft_modpacks");
    if (fail) await ui.reject(listed.id, fail);
    else await ui.resolve(listed.id, packs);
    await settle(ui.page);
    const shown = await state(ui.page);
    assert.ok(shown.playOpen, name);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(shown[key], value, `${name}: ${key}`);
    assert.equal(await ui.page.locator("#minecraft-play-dialog img").count(), 0, `${name}: no markup`);
    await ui.close();
  }

  const offline = await mount({ desktop: false });
  await offline.page.click("#minecraft-play");
  const shown = await state(offline.page);
  assert.equal(shown.playStatus, "Open the Windows app to play Minecraft.");
  assert.ok(shown.submitDisabled && shown.selectDisabled);
  assert.equal(shown.packPlay, null, "the detail Play is hidden outside the app");
  assert.deepEqual(await offline.calls(), []);
  await offline.close();
});

test("signed out, Play asks for the account; the sign-in then starts the pending modpack and opens its page", async () => {
  const ui = await mount();
  await ui.resolve((await lastCall(ui, "list_minecraft_launches")).id, []);
  await openPlayDialog(ui, [packA, packB]);
  await ui.page.keyboard.press("Tab"); // from the dialog's first control on, by keyboard alone
  await ui.page.focus("#minecraft-play-submit");
  await ui.page.keyboard.press("Enter");
  assert.equal((await state(ui.page)).submitDisabled, true, "one start at a time");
  await ui.resolve((await lastCall(ui, "get_auth_status")).id, signedOut);
  await settle(ui.page);
  let shown = await state(ui.page);
  assert.equal(shown.playOpen, false);
  assert.equal(shown.accountOpen, true);
  assert.equal(shown.accountText, "Sign in in your browser with a Microsoft account that owns Minecraft Java Edition.");
  assert.equal(shown.disconnect, null);
  assert.equal(await countOf(ui, "get_auth_status"), 1, "the status just received is used");

  await ui.page.focus("#minecraft-account-connect");
  await ui.page.keyboard.press("Enter");
  shown = await state(ui.page);
  assert.equal(shown.accountText, "Finish signing in in your browser.");
  assert.deepEqual(shown.connect, ["Waiting for Microsoft…", true]);
  await ui.resolve((await lastCall(ui, "begin_microsoft_login")).id, { requestId: "req-1", expiresAt: 0 });
  const completing = await lastCall(ui, "complete_microsoft_login");
  assert.deepEqual(completing.args, { requestId: "req-1" });
  // The back end may hold this call for minutes: nothing here gives up on it.
  await ui.clock.runFor(90_000);
  assert.equal(completing.settled, null);
  assert.deepEqual((await state(ui.page)).connect, ["Waiting for Microsoft…", true]);
  await ui.resolve(completing.id, signedIn.account);
  const started = await lastCall(ui, "start_minecraft_modpack");
  assert.deepEqual(started.args, { id: packA.id });
  await ui.resolve(started.id, run(packA, "r-1", "preparing"));
  await settle(ui.page);
  shown = await state(ui.page);
  assert.equal(shown.accountOpen, false);
  assert.equal(shown.hash, hashA);

  // The page reports its modpack: its Play reads "Starting…" and the console offers itself.
  await ui.page.evaluate((pack) => window.launch.showPack(pack), packA);
  await ui.resolve((await lastCall(ui, "list_minecraft_launches", 2)).id, [run(packA, "r-1", "preparing", "Checking Java 17", 40)]);
  await settle(ui.page);
  shown = await state(ui.page);
  assert.deepEqual(shown.packPlay, ["Starting…", true, null]);
  assert.equal(shown.consoleButton, "false");
  assert.equal(shown.launchStatus, "Checking Java 17");
  assert.equal(shown.progress, 40);
  const hosted = await ui.page.evaluate(() => window.hosted);
  assert.deepEqual(hosted.at(-1), [packA.id, "r-1"], "the server panel gets the shown modpack and its run");

  // Reopened later, the play dialog preselects what was last started.
  await ui.page.evaluate(() => window.launch.showPack(null));
  await openPlayDialog(ui, [packB, packA]);
  assert.equal((await state(ui.page)).selected, packA.id);
  await ui.close();
});

test("races: late answers are dropped by the tickets, and nothing starts that was not still wanted", async () => {
  // Closing the account dialog during the sign-in: the sign-in ends, nothing starts.
  {
    const ui = await mount();
    await ui.resolve((await lastCall(ui, "list_minecraft_launches")).id, []);
    await openPlayDialog(ui, [packA]);
    await ui.page.click("#minecraft-play-submit");
    await ui.resolve((await lastCall(ui, "get_auth_status")).id, signedOut);
    await settle(ui.page);
    await ui.page.click("#minecraft-account-connect");
    await ui.resolve((await lastCall(ui, "begin_microsoft_login")).id, { requestId: "req-1" });
    const completing = await lastCall(ui, "complete_microsoft_login");
    await ui.page.keyboard.press("Escape");
    assert.equal((await state(ui.page)).accountOpen, false);
    // Play again while that sign-in still waits: the dialog is back with a modpack pending, and no
    // second sign-in can begin; the old one's answer belongs to the closed dialog and starts nothing.
    await ui.page.evaluate(() => document.getElementById("minecraft-play").click());
    await ui.resolve((await lastCall(ui, "list_minecraft_modpacks", 2)).id, [packA]);
    await settle(ui.page);
    await ui.page.click("#minecraft-play-submit");
    await ui.resolve((await lastCall(ui, "get_auth_status", 2)).id, signedOut);
    await settle(ui.page);
    assert.deepEqual((await state(ui.page)).connect, ["Waiting for Microsoft…", true]);
    await ui.page.evaluate(() => document.getElementById("minecraft-account-connect").click());
    await ui.resolve(completing.id, signedIn.account);
    await settle(ui.page);
    assert.equal(await countOf(ui, "start_minecraft_modpack"), 0);
    assert.equal(await countOf(ui, "begin_microsoft_login"), 1);
    const shown = await state(ui.page);
    assert.equal(shown.accountOpen, true);
    assert.equal(shown.accountText, "Sign in in your browser with a Microsoft account that owns Minecraft Java Edition.");
    assert.deepEqual(shown.connect, ["Sign in with Microsoft", false], "free again once the old sign-in ended");
    assert.equal(shown.hash, "");
    await ui.close();
  }

  // A launch list asked for before a start is dropped: the started run is not overwritten by it.
  {
    const ui = await mount({ hash: hashA });
    await ui.page.evaluate((pack) => window.launch.showPack(pack), packA);
    const early = await lastCall(ui, "list_minecraft_launches", 1);
    const second = await callsOf(ui, "list_minecraft_launches", 1);
    assert.equal(second.length, 1, "one poll at a time");
    await ui.page.click("#pack-play");
    await ui.resolve((await lastCall(ui, "get_auth_status")).id, signedIn);
    await ui.resolve((await lastCall(ui, "start_minecraft_modpack")).id, run(packA, "r-new", "preparing"));
    await ui.resolve(early.id, [run(packA, "r-old", "exited", "Minecraft closed normally", 100)]);
    await settle(ui.page);
    const shown = await state(ui.page);
    assert.deepEqual(shown.badge, ["Starting", "preparing"]);
    assert.deepEqual(shown.packPlay, ["Starting…", true, null]);
    await ui.close();
  }

  // A status answer for a Play that was left (the address changed) starts nothing and says nothing.
  {
    const ui = await mount({ hash: hashA });
    await ui.page.evaluate((pack) => window.launch.showPack(pack), packA);
    await ui.resolve((await lastCall(ui, "list_minecraft_launches")).id, []);
    await ui.page.click("#pack-play");
    const status = await lastCall(ui, "get_auth_status");
    await ui.page.evaluate(() => { window.location.hash = "#modpacks/local%3Apack-b"; });
    await ui.resolve(status.id, signedIn);
    await settle(ui.page);
    assert.equal(await countOf(ui, "start_minecraft_modpack"), 0);
    assert.equal((await state(ui.page)).accountOpen, false);
    await ui.close();
  }
});

test("failures show the back end's sentence where the action was, a sign-in error its message only", async () => {
  const cases = [
    // [name, where Play was pressed, failing command, rejection, expected text, where it shows]
    ["a start refused in the play dialog", "dialog", "start_minecraft_modpack",
      "Minecraft is already starting or running in Orvel.", "Minecraft is already starting or running in Orvel.", "playStatus"],
    ["a start refused on the modpack page", "detail", "start_minecraft_modpack",
      "Another modpack change is in progress. Try again in a moment.", "Another modpack change is in progress. Try again in a moment.", "launchStatus"],
    ["a start failing with no text", "detail", "start_minecraft_modpack", { weird: true }, "Minecraft could not be started.", "launchStatus"],
    ["an account check with a sign-in error", "dialog", "get_auth_status",
      { code: "secure_storage_failed", message: "Windows secure account storage is unavailable." },
      "Windows secure account storage is unavailable.", "playStatus"],
    ["an account check failing with no text", "detail", "get_auth_status", 42, "Could not check the Microsoft account.", "launchStatus"],
  ];
  for (const [name, from, command, reason, text, place] of cases) {
    const ui = await mount({ hash: hashA });
    await ui.page.evaluate((pack) => window.launch.showPack(pack), packA);
    await ui.resolve((await lastCall(ui, "list_minecraft_launches")).id, []);
    if (from === "dialog") {
      await openPlayDialog(ui, [packA]);
      await ui.page.click("#minecraft-play-submit");
    } else {
      await ui.page.click("#pack-play");
    }
    const status = await lastCall(ui, "get_auth_status");
    if (command === "get_auth_status") await ui.reject(status.id, reason);
    else {
      await ui.resolve(status.id, signedIn);
      await ui.reject((await lastCall(ui, command)).id, reason);
    }
    await settle(ui.page);
    // The poll after the attempt brings the modpack's earlier run; the failure stays in view.
    const polls = await callsOf(ui, "list_minecraft_launches");
    const pending = polls.find((c) => c.settled === null);
    if (pending) await ui.resolve(pending.id, [run(packA, "r-0", "exited", "Minecraft closed normally", 100)]);
    await settle(ui.page);
    const shown = await state(ui.page);
    assert.equal(shown[place], text, name);
    assert.equal(shown.playOpen, from === "dialog", `${name}: the dialog stays open`);
    assert.ok(!JSON.stringify(shown).includes("secure_storage_failed"), `${name}: no code shown`);
    assert.equal(await ui.page.locator(`#${place === "playStatus" ? "minecraft-play-status" : "pack-launch-status"}[data-error]`).count(), 1, name);
    await ui.close();
  }

  // Sign-in failures in the account dialog.
  for (const [reason, text] of [
    [{ code: "login_cancelled", message: "Microsoft sign-in was cancelled." }, "Microsoft sign-in was cancelled."],
    [{ code: "minecraft_not_owned", message: "This Microsoft account does not own Minecraft Java Edition." }, "This Microsoft account does not own Minecraft Java Edition."],
    [{ code: "internal" }, "Microsoft sign-in did not finish."],
    [null, "Microsoft sign-in did not finish."],
  ]) {
    const ui = await mount();
    await ui.resolve((await lastCall(ui, "list_minecraft_launches")).id, []);
    await openPlayDialog(ui, [packA]);
    await ui.page.click("#minecraft-account-manage");
    await ui.resolve((await lastCall(ui, "get_auth_status")).id, signedOut);
    await settle(ui.page);
    await ui.page.click("#minecraft-account-connect");
    await ui.resolve((await lastCall(ui, "begin_microsoft_login")).id, { requestId: "r" });
    await ui.reject((await lastCall(ui, "complete_microsoft_login")).id, reason);
    await settle(ui.page);
    const shown = await state(ui.page);
    assert.equal(shown.accountText, text);
    assert.deepEqual(shown.connect, ["Sign in with Microsoft", false]);
    await ui.close();
  }
});

test("the account dialog shows the account and disconnects it", async () => {
  const cases = [
    [signedIn, "Connected as Steve. Minecraft Java Edition", false],
    [{ state: "authenticated", account: { username: "Alex", ownsJava: false } },
      "Connected as Alex. Minecraft Java Edition was not found on this account.", false],
    [{ state: "authenticated", account: { username: "<b>x</b>", ownsJava: true } }, "Connected as <b>x</b>. Minecraft Java Edition", false],
    [signedOut, "Sign in in your browser with a Microsoft account that owns Minecraft Java Edition.", null],
  ];
  for (const [status, text, disconnect] of cases) {
    const ui = await mount();
    await ui.resolve((await lastCall(ui, "list_minecraft_launches")).id, []);
    await openPlayDialog(ui, [packA]);
    await ui.page.click("#minecraft-account-manage");
    assert.equal((await state(ui.page)).accountText, "Checking Microsoft account…");
    await ui.resolve((await lastCall(ui, "get_auth_status")).id, status);
    await settle(ui.page);
    const shown = await state(ui.page);
    assert.equal(shown.accountText, text);
    assert.equal(shown.disconnect, disconnect);
    assert.equal(await ui.page.locator("#minecraft-account-dialog b").count(), 0);
    await ui.close();
  }

  const ui = await mount();
  await ui.resolve((await lastCall(ui, "list_minecraft_launches")).id, []);
  await openPlayDialog(ui, [packA]);
  await ui.page.click("#minecraft-account-manage");
  await ui.reject((await lastCall(ui, "get_auth_status")).id, { unexpected: true });
  await settle(ui.page);
  assert.equal((await state(ui.page)).accountText, "Could not load the Microsoft account.");
  await ui.page.click("#minecraft-account-close");
  await ui.page.click("#minecraft-play");
  await ui.resolve((await lastCall(ui, "list_minecraft_modpacks", 2)).id, [packA]);
  await settle(ui.page);
  await ui.page.click("#minecraft-account-manage");
  await ui.resolve((await lastCall(ui, "get_auth_status", 2)).id, signedIn);
  await settle(ui.page);
  await ui.page.click("#minecraft-account-disconnect");
  assert.equal((await state(ui.page)).disconnect, true);
  await ui.reject((await lastCall(ui, "sign_out")).id, { code: "secure_storage_failed" });
  await settle(ui.page);
  assert.equal((await state(ui.page)).accountText, "Could not disconnect the Microsoft account.");
  await ui.page.click("#minecraft-account-disconnect");
  await ui.resolve((await lastCall(ui, "sign_out", 2)).id, null);
  await settle(ui.page);
  const shown = await state(ui.page);
  assert.equal(shown.accountText, "Sign in in your browser with a Microsoft account that owns Minecraft Java Edition.");
  assert.equal(shown.disconnect, null);
  // Closed and opened again within one task: the late close event must not drop the new status.
  await ui.page.evaluate(() => {
    const dialog = document.getElementById("minecraft-account-dialog");
    const closed = new Promise((done) => dialog.addEventListener("close", done, { once: true }));
    document.getElementById("minecraft-account-close").click();
    document.getElementById("minecraft-account-manage").click();
    return closed;
  });
  await ui.resolve((await lastCall(ui, "get_auth_status", 3)).id, signedIn);
  await settle(ui.page);
  assert.equal((await state(ui.page)).accountText, "Connected as Steve. Minecraft Java Edition");
  await ui.close();
});

test("polling: one notice per failed run, and no polls once nothing runs and the console is closed", async () => {
  const ui = await mount({ hash: hashA });
  await ui.page.evaluate((pack) => window.launch.showPack(pack), packA);
  const failed = run(packA, "r-1", "failed", "Minecraft exited with code 3", 100);
  // The first poll sees the run; the timer keeps polling while it runs.
  await ui.resolve((await lastCall(ui, "list_minecraft_launches")).id, [run(packA, "r-1", "running", "Minecraft is running \u00b7 PID 9", 100)]);
  await settle(ui.page);
  assert.deepEqual((await state(ui.page)).packPlay, ["Running", true, null]);
  await ui.clock.runFor(950);
  await ui.resolve((await lastCall(ui, "list_minecraft_launches", 2)).id, [failed]);
  await settle(ui.page);
  // The console is open: polling goes on although nothing runs, and many polls see the failure.
  await ui.page.click("#pack-console");
  await ui.resolve((await lastCall(ui, "minecraft_launch_console")).id, { summary: failed, lines: [], dropped: 0 });
  for (let n = 3; n <= 5; n += 1) {
    await ui.clock.runFor(950);
    await ui.resolve((await lastCall(ui, "list_minecraft_launches", n)).id, [failed]);
    await settle(ui.page);
    const fetch = (await ui.calls()).filter((c) => c.command === "minecraft_launch_console" && c.settled === null);
    for (const call of fetch) await ui.resolve(call.id, { summary: failed, lines: [], dropped: 0 });
  }
  const notices = await ui.notices();
  assert.deepEqual(notices, [{ kind: "failure", tone: "error", title: "Minecraft launch or game failed", message: "Minecraft exited with code 3" }]);
  let shown = await state(ui.page);
  assert.deepEqual(shown.packPlay, ["Play", false, null]);
  assert.deepEqual(shown.badge, ["Failed", "failed"]);
  assert.equal(shown.launchStatus, "Minecraft exited with code 3");
  assert.equal(shown.progress, null);

  // Closed console, no active run: the timer stops asking.
  await ui.page.click("#pack-console");
  await settle(ui.page);
  const before = await countOf(ui, "list_minecraft_launches");
  await ui.clock.runFor(950 * 6);
  await settle(ui.page);
  assert.equal(await countOf(ui, "list_minecraft_launches"), before);
  assert.equal((await ui.notices()).length, 1);

  // Another modpack's run keeps this page's Play disabled, with the reason as its description.
  await ui.page.evaluate((pack) => window.launch.showPack(pack), packB);
  await ui.resolve((await lastCall(ui, "list_minecraft_launches", before + 1)).id,
    [run(packA, "r-2", "preparing", "Checking Java 17", 20)]);
  await settle(ui.page);
  shown = await state(ui.page);
  assert.deepEqual(shown.packPlay, ["Play", true, "Another Minecraft modpack is running"]);
  assert.equal(shown.consoleButton, null, "no run of this modpack, no console");
  await ui.clock.runFor(950);
  assert.equal(await countOf(ui, "list_minecraft_launches"), before + 2, "an active run elsewhere keeps the polls going");
  await ui.close();
});

// Opens the console on a run of packA; answers the first fetch with `first`.
async function openConsole(ui, runId, first) {
  await ui.page.evaluate((pack) => window.launch.showPack(pack), packA);
  await ui.resolve((await lastCall(ui, "list_minecraft_launches")).id, [run(packA, runId, "running", "Minecraft is running \u00b7 PID 9", 100)]);
  await settle(ui.page);
  await ui.page.click("#pack-console");
  const fetch = await lastCall(ui, "minecraft_launch_console");
  assert.deepEqual(fetch.args, { id: packA.id, runId, after: 0 });
  await ui.resolve(fetch.id, first);
  await settle(ui.page);
}
// One tick: the poll, then the console fetch it triggers, answered with `batch`.
async function tick(ui, runs, batch) {
  const polls = await countOf(ui, "list_minecraft_launches");
  const fetches = await countOf(ui, "minecraft_launch_console");
  await ui.clock.runFor(950);
  await ui.resolve((await lastCall(ui, "list_minecraft_launches", polls + 1)).id, runs);
  const fetch = await lastCall(ui, "minecraft_launch_console", fetches + 1);
  if (batch) await ui.resolve(fetch.id, typeof batch === "function" ? batch(fetch) : batch);
  await settle(ui.page);
  return fetch;
}

test("the console: levels, filters, text kept as text, the clipped note and a new run", async () => {
  const ui = await mount({ hash: hashA });
  const running = run(packA, "r-1", "running", "Minecraft is running \u00b7 PID 9", 100);
  await openConsole(ui, "r-1", { summary: running, lines: [], dropped: 0 });
  let shown = await state(ui.page);
  assert.equal(shown.consoleButton, "true");
  assert.equal(shown.empty, "Waiting for output…");

  const hostile = "<img src=x onerror=alert(1)>\u001b[31m" + "x".repeat(5000);
  await tick(ui, [running], {
    summary: running, dropped: 0,
    lines: [line(1, "launcher", "info", "Preparing Minecraft"), line(2, "launcher", "success", "Minecraft is running"),
      line(3, "game", "output", hostile), line(4, "game", "warning", "[Render thread/WARN]: no sound"),
      line(5, "game", "error", "Exception in thread main"), line(6, "game", "odd", "?"),
      { sequence: "7", text: "a damaged line" }],
  });
  shown = await state(ui.page);
  assert.deepEqual(shown.rows.map(([level, label]) => [level, label]), [
    ["info", "STEP"], ["success", "OK"], ["output", "GAME"], ["warning", "WARN"], ["error", "ERROR"], ["odd", "LOG"]]);
  assert.equal(shown.rows[2][2], hostile);
  assert.equal(await ui.page.locator("#pack-console-lines img").count(), 0);
  const time = await ui.page.evaluate(() => document.querySelector(".pack-console-line time").dateTime);
  assert.equal(time, new Date(Date.UTC(2026, 2, 1, 12, 0, 1)).toISOString());

  // Filters, by keyboard.
  await ui.page.focus('[data-console-filter="launcher"]');
  await ui.page.keyboard.press("Enter");
  assert.deepEqual((await state(ui.page)).rows.map((r) => r[2]), ["Preparing Minecraft", "Minecraft is running"]);
  assert.equal(await ui.page.getAttribute('[data-console-filter="all"]', "aria-pressed"), "false");
  await ui.page.focus('[data-console-filter="game"]');
  await ui.page.keyboard.press("Space");
  assert.equal((await state(ui.page)).rows.length, 4);

  // The next batch asks only after the last line held, and is for this run only.
  const next = await tick(ui, [running], { summary: running, lines: [], dropped: 0 });
  assert.equal(next.args.after, 6);
  await tick(ui, [running], { summary: { ...running, runId: "r-other" }, lines: [line(7, "game", "output", "not mine")], dropped: 0 });
  assert.ok(!(await state(ui.page)).rows.some((r) => r[2] === "not mine"), "an answer for another run is dropped");

  // The back end dropped lines: the note shows and stays for the run.
  await tick(ui, [running], { summary: running, lines: [line(7, "game", "output", "seven")], dropped: 12 });
  assert.equal((await state(ui.page)).clipped, true);
  await ui.page.evaluate(() => { document.querySelector(".pack-console-line").dataset.marked = "1"; });
  await tick(ui, [running], { summary: running, lines: [], dropped: 12 });
  assert.equal((await state(ui.page)).clipped, true);
  assert.equal(await ui.page.locator(".pack-console-line[data-marked]").count(), 1, "a batch with nothing new leaves the rows alone");

  // A new run of the modpack restarts the console from the first line.
  const second = run(packA, "r-2", "preparing", "Preparing Minecraft", 0);
  const restart = await tick(ui, [second], { summary: second, lines: [line(1, "launcher", "info", "Preparing Minecraft")], dropped: 0 });
  assert.deepEqual(restart.args, { id: packA.id, runId: "r-2", after: 0 });
  shown = await state(ui.page);
  assert.equal(shown.clipped, false);
  assert.deepEqual(shown.rows, [], "the game filter stays; the new run has only a launcher line");
  assert.equal(shown.empty, "No entries for this source.");
  assert.equal(shown.progress, 0);
  await ui.page.click('[data-console-filter="all"]');
  assert.deepEqual((await state(ui.page)).rows.map((r) => r[2]), ["Preparing Minecraft"]);

  // Leaving the modpack's page closes the console; an answer arriving after that is dropped.
  const late = await tick(ui, [second], null);
  await ui.page.evaluate(() => { window.location.hash = "#modpacks"; });
  await settle(ui.page);
  await ui.resolve(late.id, { summary: second, lines: [line(2, "game", "output", "late")], dropped: 0 });
  await settle(ui.page);
  shown = await state(ui.page);
  assert.equal(shown.panel, false);
  assert.equal(shown.consoleButton, "false");
  assert.deepEqual(shown.rows, []);
  await ui.close();
});

test("the console keeps 960 lines and follows the output only within 60 px of the bottom", async () => {
  const ui = await mount({ hash: hashA });
  const running = run(packA, "r-1", "running", "Minecraft is running \u00b7 PID 9", 100);
  const batch = (from, count) => Array.from({ length: count }, (_, i) => line(from + i, "game", "output", `line ${from + i}`));
  await openConsole(ui, "r-1", { summary: running, lines: batch(1, 900), dropped: 0 });
  let shown = await state(ui.page);
  assert.equal(shown.rows.length, 900);
  assert.equal(shown.clipped, false);
  const scroll = () => ui.page.evaluate(() => {
    const o = document.getElementById("pack-console-output");
    return { top: o.scrollTop, gap: o.scrollHeight - o.scrollTop - o.clientHeight };
  });
  assert.ok((await scroll()).gap < 1, "drawn at the bottom");

  await tick(ui, [running], { summary: running, lines: batch(901, 100), dropped: 0 });
  shown = await state(ui.page);
  assert.equal(shown.rows.length, 960);
  assert.equal(shown.rows[0][2], "line 41");
  assert.equal(shown.clipped, true);
  assert.ok((await scroll()).gap < 1, "followed to the bottom");

  const cases = [
    // [distance from the bottom before the batch, follows]
    [40, true],
    [59, true],
    [61, false],
    [400, false],
  ];
  let next = 1001;
  for (const [distance, follows] of cases) {
    await ui.page.evaluate((distance) => {
      const o = document.getElementById("pack-console-output");
      o.scrollTop = o.scrollHeight - o.clientHeight - distance;
    }, distance);
    const before = await scroll();
    await tick(ui, [running], { summary: running, lines: batch(next, 5), dropped: 0 });
    next += 5;
    const after = await scroll();
    if (follows) assert.ok(after.gap < 1, `${distance} px up: follows`);
    else assert.equal(after.top, before.top, `${distance} px up: stays`);
  }
  // "Latest" goes down however far up the view was.
  await ui.page.focus("#pack-console-latest");
  await ui.page.keyboard.press("Enter");
  assert.ok((await scroll()).gap < 1);
  await ui.close();
});

test("a console fetch that fails says so only while no line is held", async () => {
  const ui = await mount({ hash: hashA });
  const running = run(packA, "r-1", "running", "Minecraft is running \u00b7 PID 9", 100);
  await ui.page.evaluate((pack) => window.launch.showPack(pack), packA);
  await ui.resolve((await lastCall(ui, "list_minecraft_launches")).id, [running]);
  await settle(ui.page);
  await ui.page.click("#pack-console");
  await ui.reject((await lastCall(ui, "minecraft_launch_console")).id, "Launch session is no longer available.");
  await settle(ui.page);
  assert.equal((await state(ui.page)).empty, "Launch session is no longer available.");
  await tick(ui, [running], { summary: running, lines: [line(1, "launcher", "info", "Preparing Minecraft")], dropped: 0 });
  const fetch = await tick(ui, [running], null);
  await ui.reject(fetch.id, { code: 1 });
  await settle(ui.page);
  const shown = await state(ui.page);
  assert.equal(shown.empty, null);
  assert.equal(shown.rows.length, 1);
  await ui.close();
});

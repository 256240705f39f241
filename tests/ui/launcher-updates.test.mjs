// The launcher's update check and install on the settings dialog's markup, with a scripted back end,
// the real preferences store and inbox on local storage, and Playwright's clock: the modes, the
// start-up result, the automatic install and its stopped version, "busy", and the release notice.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, shippedElement } from "./harness.mjs";

const dialogMarkup = (await shippedElement("launcher-settings-dialog"))
  .replaceAll('src="./orvel-icon.svg"', 'src="/orvel-icon.svg"');
const markup = `
  <button type="button" id="launcher-settings-trigger" aria-haspopup="dialog" aria-controls="launcher-settings-dialog">Settings</button>
  ${dialogMarkup}
  <dialog id="other-dialog"><p>Another dialog</p></dialog>
`;
const styles = ["/preview.css", "/launcher-settings.css", "/__harness__/fixtures.css"];
const prefsKey = "orvel.launcher.preferences.v1";
const stoppedKey = "orvel.launcher.update.failed.v1";
const offer = { version: "0.1.78", ready: false };

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const withMode = (updateMode) => ({ [prefsKey]: JSON.stringify({ updateMode }) });

// Mounts as the page shell does: preferences, the inbox's store, the settings dialog, then this.
async function mountOn(ui, { desktop = true } = {}) {
  await ui.page.evaluate(async (desktop) => {
    const prefs = await import("/launcher-preferences.js");
    const { createNotificationStore } = await import("/launcher-notifications.js");
    const { mountLauncherSettings } = await import("/launcher-settings.js");
    const { mountLauncherUpdates } = await import("/launcher-updates.js");
    const preferences = prefs.createLauncherPreferences(localStorage);
    const inbox = createNotificationStore({ storage: localStorage });
    window.inbox = inbox;
    window.blocked = false;
    const invoke = desktop ? window.__harness.services.invoke : undefined;
    mountLauncherSettings({ preferences, invoke, canOpen: () => true, getVersion: desktop ? () => Promise.resolve("0.1.77") : undefined });
    mountLauncherUpdates({ invoke, preferences, notify: (notice) => inbox.post(notice), isBlocked: () => window.blocked });
  }, desktop);
}

async function mount({ storage = {}, desktop = true } = {}) {
  const ui = await openPage(browser, { markup, styles, storage });
  ui.page.setDefaultTimeout(5000);
  await mountOn(ui, { desktop });
  return ui;
}

const settle = (page) => page.evaluate(async () => { for (let i = 0; i < 20; i += 1) await Promise.resolve(); });
const countOf = async (ui, command) => (await ui.calls()).filter((c) => c.command === command).length;
async function callsOf(ui, command, count = 1) {
  await ui.page.waitForFunction(({ command, count }) =>
    window.__harness.calls.filter((c) => c.command === command).length >= count, { command, count }, { polling: 10 });
  return (await ui.calls()).filter((c) => c.command === command);
}
async function answerLast(ui, command, value, how = "resolve") {
  const open = (await callsOf(ui, command)).filter((c) => !c.settled);
  assert.ok(open.length, `an unanswered ${command}`);
  if (how === "resolve") await ui.resolve(open[open.length - 1].id, value);
  else await ui.reject(open[open.length - 1].id, value);
  await settle(ui.page);
}
const row = (page) => page.evaluate(() => {
  const el = (id) => document.getElementById(id);
  return {
    status: el("launcher-update-status").textContent,
    check: el("launcher-update-check").disabled ? "disabled" : "enabled",
    install: el("launcher-update-install").hidden ? null : (el("launcher-update-install").disabled ? "disabled" : "enabled"),
  };
});
// The row's buttons sit in the settings dialog, closed unless a test opens it.
const press = (page, id) => page.evaluate((id) => document.getElementById(id).click(), id);
const posted = (page) => page.evaluate(() => window.inbox.snapshot().map(({ kind, tone, title, message }) => ({ kind, tone, title, message })));
const stored = (page) => page.evaluate((key) => localStorage.getItem(key), stoppedKey);
// Runs the clock to the start-up work and answers the start-up result.
async function startUp(ui, result = null) {
  await ui.page.clock.runFor(2500);
  await answerLast(ui, "take_orvel_update_result", result);
}

test("without the bridge the row says so and nothing runs", async () => {
  const ui = await mount({ desktop: false });
  await ui.page.clock.runFor(20 * 60_000);
  assert.deepEqual(await row(ui.page), { status: "Use the Windows launcher to check for updates.", check: "disabled", install: null });
  assert.equal((await ui.calls()).length, 0);
  await ui.close();
});

test("the three modes at start-up and over the periodic checks", async () => {
  // "off": the result is still taken, no check of its own; a manual check works and posts nothing.
  const off = await mount({ storage: withMode("off") });
  assert.equal((await row(off.page)).status, "Automatic checks are off. You can still check manually.");
  await startUp(off);
  await off.page.clock.runFor(31 * 60_000);
  assert.equal(await countOf(off, "check_orvel_update"), 0);
  await press(off.page, "launcher-update-check");
  assert.deepEqual(await row(off.page), { status: "Checking for signed updates…", check: "disabled", install: null });
  await answerLast(off, "check_orvel_update", offer);
  assert.deepEqual(await row(off.page), { status: "Orvel 0.1.78 is available.", check: "enabled", install: "enabled" });
  assert.deepEqual(await posted(off.page), []);
  await off.page.clock.runFor(60_000);
  assert.equal(await countOf(off, "download_orvel_update"), 0);
  await off.close();

  // "notify": checks at start-up and every 15 minutes, posts the release once, installs nothing.
  const notify = await mount({ storage: withMode("notify") });
  await startUp(notify);
  await answerLast(notify, "check_orvel_update", offer);
  assert.deepEqual(await row(notify.page), { status: "Orvel 0.1.78 is available.", check: "enabled", install: "enabled" });
  await notify.page.clock.runFor(15 * 60_000);
  await answerLast(notify, "check_orvel_update", { version: "0.1.78", ready: true });
  assert.equal((await row(notify.page)).status, "Orvel 0.1.78 is ready to install.");
  await notify.page.clock.runFor(15 * 60_000);
  await answerLast(notify, "check_orvel_update", null);
  assert.deepEqual(await row(notify.page), { status: "No newer update is available on this channel.", check: "enabled", install: null });
  assert.equal(await countOf(notify, "check_orvel_update"), 3);
  assert.deepEqual(await posted(notify.page), [{ kind: "update", tone: "info", title: "Orvel 0.1.78 is available", message: "Open Launcher settings → General to manage updates." }]);
  assert.equal(await countOf(notify, "download_orvel_update"), 0);
  // The once key holds across a reload of the page.
  await notify.page.reload();
  await notify.page.waitForFunction(() => window.__harness?.ready);
  await mountOn(notify);
  await startUp(notify);
  await answerLast(notify, "check_orvel_update", offer);
  assert.equal((await posted(notify.page)).length, 1);
  await notify.close();

  // "auto": the whole run, status by status, the program left to end after "installing".
  const auto = await mount({ storage: withMode("auto") });
  await startUp(auto);
  await answerLast(auto, "check_orvel_update", offer);
  const [download] = await callsOf(auto, "download_orvel_update");
  assert.deepEqual(download.args, { version: "0.1.78" });
  assert.deepEqual(await row(auto.page), { status: "Downloading Orvel 0.1.78…", check: "disabled", install: "disabled" });
  await answerLast(auto, "download_orvel_update", null);
  const [apply] = await callsOf(auto, "apply_orvel_update");
  assert.deepEqual(apply.args, { version: "0.1.78" });
  assert.equal((await row(auto.page)).status, "Installing Orvel 0.1.78 and restarting…");
  await answerLast(auto, "apply_orvel_update", "installing");
  await auto.page.clock.runFor(60_000);
  assert.deepEqual(await row(auto.page), { status: "Installing Orvel 0.1.78 and restarting…", check: "disabled", install: "disabled" });
  assert.equal(await countOf(auto, "apply_orvel_update"), 1);
  await auto.close();
});

test("\"off\" to \"auto\" in the open dialog checks at once and installs only after the dialog closes", async () => {
  const ui = await mount({ storage: withMode("off") });
  const { page } = ui;
  await startUp(ui);
  await page.click("#launcher-settings-trigger");
  await page.selectOption("#launcher-update-mode", "auto");
  await answerLast(ui, "check_orvel_update", offer);
  assert.equal((await row(page)).status, "Orvel 0.1.78 is available.");
  await page.clock.runFor(30_000);
  assert.equal(await countOf(ui, "download_orvel_update"), 0);
  // Back to "off" with nothing in progress says so; to "auto" again checks again.
  await page.selectOption("#launcher-update-mode", "off");
  assert.equal((await row(page)).status, "Automatic checks are off. You can still check manually.");
  await page.selectOption("#launcher-update-mode", "auto");
  await answerLast(ui, "check_orvel_update", offer);
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.getElementById("launcher-settings-dialog").open), false);
  await page.clock.runFor(10_000);
  await callsOf(ui, "download_orvel_update");
  await ui.close();
});

test("a failed install stops that version for the automatic mode until Check now", async () => {
  const ui = await mount({ storage: withMode("auto") });
  const { page } = ui;
  await startUp(ui);
  await answerLast(ui, "check_orvel_update", offer);
  await answerLast(ui, "download_orvel_update", "The update download was interrupted.", "reject");
  assert.deepEqual(await row(page), { status: "The update download was interrupted.", check: "enabled", install: "enabled" });
  assert.equal(await stored(page), "0.1.78");
  // Neither the retry nor a later check installs it, nor does a reload.
  await page.clock.runFor(15 * 60_000);
  await answerLast(ui, "check_orvel_update", offer);
  await page.clock.runFor(60_000);
  assert.equal(await countOf(ui, "download_orvel_update"), 1);
  await page.reload();
  await page.waitForFunction(() => window.__harness?.ready);
  await mountOn(ui);
  await startUp(ui);
  await answerLast(ui, "check_orvel_update", offer);
  await page.clock.runFor(60_000);
  assert.equal(await countOf(ui, "download_orvel_update"), 0, "none since the reload");
  // "Install & restart" ignores the stopped version, also in the open dialog; the apply answers
  // something unknown.
  await page.click("#launcher-settings-trigger");
  await page.focus("#launcher-update-install");
  await page.keyboard.press("Enter");
  await answerLast(ui, "download_orvel_update", null);
  await answerLast(ui, "apply_orvel_update", "later");
  assert.equal((await row(page)).status, "The update could not be completed.");
  // "Check now" makes it eligible again.
  await page.click("#launcher-update-check");
  await page.keyboard.press("Escape");
  assert.equal(await stored(page), null);
  await answerLast(ui, "check_orvel_update", offer);
  await callsOf(ui, "download_orvel_update", 2);
  await ui.close();
});

test("\"busy\" is no failure and the automatic retry installs once the launcher is idle", async () => {
  const ui = await mount({ storage: withMode("auto") });
  const { page } = ui;
  await startUp(ui);
  await answerLast(ui, "check_orvel_update", { version: "0.1.78", ready: true });
  assert.equal(await countOf(ui, "download_orvel_update"), 0, "a ready release is not downloaded again");
  await answerLast(ui, "apply_orvel_update", "busy");
  assert.deepEqual(await row(page), {
    status: "Orvel 0.1.78 is ready. Close the running game and let downloads finish.", check: "enabled", install: "enabled",
  });
  assert.equal(await stored(page), null);
  // Another dialog holds the retry back.
  await page.evaluate(() => document.getElementById("other-dialog").showModal());
  await page.clock.runFor(30_000);
  assert.equal(await countOf(ui, "apply_orvel_update"), 1);
  await page.evaluate(() => document.getElementById("other-dialog").close());
  await page.clock.runFor(10_000);
  await answerLast(ui, "apply_orvel_update", "installing");
  assert.equal(await countOf(ui, "apply_orvel_update"), 2);
  await ui.close();
});

test("a failed check keeps the offer; rejections show their sentence, message or the fallback", async () => {
  const ui = await mount({ storage: withMode("notify") });
  const { page } = ui;
  await startUp(ui);
  await answerLast(ui, "check_orvel_update", offer);
  for (const [reason, text] of [
    ["Orvel could not reach its update channel.", "Orvel could not reach its update channel."],
    [{ message: "The update signature is invalid." }, "The update signature is invalid."],
    [42, "The update could not be completed."],
  ]) {
    await press(page, "launcher-update-check");
    await answerLast(ui, "check_orvel_update", reason, "reject");
    assert.deepEqual(await row(page), { status: text, check: "enabled", install: "enabled" }, String(reason));
  }
  // An answer in no known shape is a failed check.
  await press(page, "launcher-update-check");
  await answerLast(ui, "check_orvel_update", { version: "<b>9</b>", ready: true });
  assert.equal((await row(page)).status, "The update could not be completed.");
  await ui.close();
});

test("the start-up result: posted once, it sets or clears the stopped version; a damaged stored version is none", async () => {
  const cases = [
    // stored stopped version, start-up answer, notices, stopped version after, installs automatically
    ["0.1.78", { success: true, version: "0.1.78" }, [{ kind: "update", tone: "success", title: "Updated to Orvel 0.1.78", message: "Your local data was kept." }], null, true],
    ["", { success: false, version: "0.1.78" }, [{ kind: "update", tone: "error", title: "Orvel 0.1.78 could not be installed", message: "Use Check now in Launcher settings to try again." }], "0.1.78", false],
    ["0.1.78\u0007", null, [], "0.1.78\u0007", true],
    ["0.1.78-" + "x".repeat(30), null, [], "0.1.78-" + "x".repeat(30), true],
    ["0.1.78", { success: "yes", version: "0.1.78" }, [], "0.1.78", false],
    ["", { reject: "The Orvel update folder is unavailable." }, [], null, true],
  ];
  for (const [before, answer, notices, after, installs] of cases) {
    const ui = await mount({ storage: { ...withMode("auto"), ...(before ? { [stoppedKey]: before } : {}) } });
    await ui.page.clock.runFor(2500);
    if (answer && "reject" in answer) await answerLast(ui, "take_orvel_update_result", answer.reject, "reject");
    else await answerLast(ui, "take_orvel_update_result", answer);
    assert.deepEqual(await posted(ui.page), notices, JSON.stringify(answer));
    await answerLast(ui, "check_orvel_update", offer);
    assert.equal(await countOf(ui, "download_orvel_update"), installs ? 1 : 0, `${JSON.stringify(before)}: installs`);
    if (after !== before || !installs) assert.equal(await stored(ui.page), after, `${JSON.stringify(before)}: stored`);
    await ui.close();
  }
});

test("maintenance holds the start-up result on disk and lets no check or install run", async () => {
  const ui = await mount({ storage: withMode("auto") });
  const { page } = ui;
  await page.evaluate(() => { window.blocked = true; });
  await page.clock.runFor(20 * 60_000);
  await press(page, "launcher-update-check");
  await settle(page);
  assert.deepEqual((await ui.calls()).map((c) => c.command), []);
  await ui.close();
});

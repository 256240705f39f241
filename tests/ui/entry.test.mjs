// The shipped page outside the desktop window: it loads from the store's files alone and stays inert.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test("index.html loads with its own files only and runs no desktop code", async () => {
  const ui = await openPage(browser, { entry: true });
  const state = await ui.page.evaluate(() => ({
    appWindow: document.documentElement.classList.contains("app-window"),
    controls: [...document.querySelectorAll(".window-tools button")].map((b) => b.disabled),
    releaseNotes: document.documentElement.dataset.releaseNotes ?? null,
  }));
  assert.deepEqual(state, { appWindow: false, controls: [true, true], releaseNotes: null });
  await ui.close();
});

test("a request the test does not serve fails it", async () => {
  const ui = await openPage(browser, {});
  await ui.page.evaluate(() => fetch("/no-such-file.json").catch(() => null));
  await assert.rejects(ui.close(), /requests the test did not serve/);
});

test("the mock invoke's answers are the test's: resolved, rejected or held back", async () => {
  const ui = await openPage(browser, {});
  await ui.page.evaluate(() => {
    const { invoke } = window.__harness.services;
    window.outcomes = [];
    for (const command of ["resize_launcher_window", "open_launcher_storage", "list_minecraft_modpacks"]) {
      invoke(command, { folder: "launcher" }).then((v) => window.outcomes.push(`${command} resolved ${v}`),
        (e) => window.outcomes.push(`${command} rejected ${e}`));
    }
  });
  const calls = await ui.calls();
  assert.deepEqual(calls.map((c) => [c.id, c.command, c.args.folder, c.settled]), [
    [1, "resize_launcher_window", "launcher", null],
    [2, "open_launcher_storage", "launcher", null],
    [3, "list_minecraft_modpacks", "launcher", null],
  ]);
  await ui.reject(2, "This folder could not be opened.");
  await ui.resolve(1, null);
  await ui.answer("get_auth_status", "resolve", { state: "signedOut", account: null });
  const auth = await ui.page.evaluate(() => window.__harness.services.invoke("get_auth_status").then((s) => s.state));
  assert.equal(auth, "signedOut");
  assert.deepEqual(await ui.page.evaluate(() => window.outcomes), [
    "open_launcher_storage rejected This folder could not be opened.",
    "resize_launcher_window resolved null",
  ]);
  assert.deepEqual((await ui.calls()).map((c) => c.settled), ["resolve", "reject", null, "resolve"]);
  await ui.close();
});

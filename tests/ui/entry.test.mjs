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
    controls: [...document.querySelectorAll(".window-controls button")].map((b) => b.disabled),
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

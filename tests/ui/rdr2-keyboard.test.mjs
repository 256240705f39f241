// The RDR2 workspace by keyboard alone, the entrances of its detail pages, and the whole page booting
// with the workspace switched on.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage } from "./harness.mjs";
import { openRdr2, go, nthCall, shown, workspace, profile, pack, hex, switchedRoutes, artworkStandIns } from "./rdr2-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function record(ui, value, n = 1) {
  const call = await nthCall(ui, "rdr2_workspace", n);
  await ui.resolve(call.id, value);
  await ui.page.waitForFunction(() => [...document.querySelectorAll(".rdr2-status")].every((l) => l.textContent !== "Working…"));
}

const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.getAttribute("href") || document.activeElement?.textContent);

test("a pack row's menu by Shift+F10 and the context-menu key: details opens the row, Remove asks, Escape waits while busy", async () => {
  const alpha = profile(1, "Alpha", [pack(1, "Trees"), pack(2, "Rocks")]);
  const ui = await openRdr2(browser, { hash: `#rdr2/modpacks/${hex(1)}` });
  const { page } = ui;
  await record(ui, workspace({ profiles: [alpha] }));
  const rows = [`#rdr2/modpacks/${hex(1)}/mods/${hex(0x1001)}`, `#rdr2/modpacks/${hex(1)}/mods/${hex(0x1002)}`];
  await page.focus("#rdr2-content-search");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), rows[0]);
  await page.keyboard.press("Shift+F10");
  await page.waitForFunction(() => !document.getElementById("rdr2-mod-menu").hidden);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.rdr2Action), "details");
  await page.keyboard.press("Enter");
  await page.waitForFunction((hash) => location.hash === hash, rows[0]);
  await page.waitForFunction(() => document.getElementById("rdr2-mod-title").textContent === "Trees");
  assert.equal(await focused(page), "rdr2-mod-back", "the page's entrance puts focus on its back link");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => !document.getElementById("rdr2-pack").hidden);
  await page.focus(`#rdr2-imports a[href="${rows[1]}"]`);
  await page.keyboard.press("ContextMenu");
  await page.waitForFunction(() => !document.getElementById("rdr2-mod-menu").hidden);
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("rdr2-remove-dialog").open);
  assert.equal(await shown(page, "rdr2-remove-summary"), "Remove “Rocks” from “Alpha”?");
  await page.focus("#rdr2-remove-confirm");
  await page.keyboard.press("Enter");
  const removal = await nthCall(ui, "rdr2_remove_import");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-remove-dialog").open), true);
  await ui.resolve(removal.id, null);
  await record(ui, workspace({ profiles: [profile(1, "Alpha", [pack(1, "Trees")])] }), 2);
  await page.waitForFunction(() => !document.getElementById("rdr2-remove-dialog").open);
  assert.equal(await shown(page, "rdr2-pack-status"), "Mod removed.");
  // Not busy: Escape closes the dialog as usual.
  await page.focus(`#rdr2-imports a[href="${rows[0]}"]`);
  await page.keyboard.press("Shift+F10");
  await page.waitForFunction(() => !document.getElementById("rdr2-mod-menu").hidden);
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("rdr2-remove-dialog").open);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.getElementById("rdr2-remove-dialog").open);
  await ui.close();
});

test("the Mods screen by keyboard: tabs, search, sort, target and an Add button reach the Nexus page's Versions", async () => {
  const ui = await openRdr2(browser, { hash: "#rdr2/mods" });
  const { page } = ui;
  await record(ui, workspace({ profiles: [profile(1, "Alpha"), profile(2, "Beta")] }));
  const search = await nthCall(ui, "rdr2_nexus_search", 1);
  await ui.resolve(search.id, { projects: [{ id: 44, title: "Oak", author: "", summary: "", downloads: 3, directDownload: false }], nextOffset: null });
  await page.waitForFunction(() => document.querySelectorAll("#rdr2-mod-results > article").length === 1);
  await page.focus('[data-rdr2-mod-filter="nexus"]');
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.querySelector('[data-rdr2-mod-filter="installed"]').getAttribute("aria-pressed")), "true");
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), "rdr2-mod-search");
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), "rdr2-sort");
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), "rdr2-import-target");
  await page.keyboard.press("ArrowDown");
  await page.waitForFunction(() => document.querySelector("#rdr2-mod-results .mod-quick-add"));
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-import-target").value), hex(1));
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), "rdr2-nexus-button");
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), "#rdr2/mods/nexus/44");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Add Oak");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => location.hash === "#rdr2/mods/nexus/44");
  const details = await nthCall(ui, "rdr2_nexus_details");
  await ui.resolve(details.id, { project: { id: 44, title: "Oak", author: "", summary: "", downloads: 3, directDownload: false }, releases: [] });
  await page.waitForFunction(() => !document.getElementById("rdr2-nexus-project").hidden);
  await page.focus("#rdr2-project-versions-tab");
  await page.keyboard.press("ArrowLeft");
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.getElementById("rdr2-project-info").hidden, document.getElementById("rdr2-project-versions").hidden]),
    ["rdr2-project-info-tab", false, true]);
  await page.keyboard.press("ArrowRight");
  assert.equal(await focused(page), "rdr2-project-versions-tab");
  await ui.close();
});

test("detail entrances play once per address; the Nexus page reveals its install block and tabs once", async () => {
  const ui = await openRdr2(browser, { hash: "#rdr2/mods/nexus/3" });
  const { page } = ui;
  await record(ui, workspace({ profiles: [profile(1, "Alpha", [pack(1, "Trees")])] }));
  const details = await nthCall(ui, "rdr2_nexus_details");
  await ui.resolve(details.id, { project: { id: 3, title: "Oak", author: "Ann", summary: "", downloads: 1500, directDownload: false }, releases: [] });
  await page.waitForFunction(() => !document.getElementById("rdr2-nexus-project").hidden);
  assert.equal(await shown(page, "rdr2-project-description"), "No description available.");
  const count = (id) => page.evaluate((id) => window.animations.filter(([, target]) => target === id).length, id);
  assert.deepEqual([await count("rdr2-mod-title"), await count("rdr2-project-install"), await count("rdr2-project-tablist")], [1, 1, 1]);
  await page.evaluate(() => window.screen.redraw());
  assert.deepEqual([await count("rdr2-mod-title"), await count("rdr2-project-install")], [1, 1]);
  await go(page, `#rdr2/mods/${hex(1)}/${hex(0x1001)}`);
  assert.equal(await count("rdr2-mod-title"), 2);
  await go(page, "#rdr2/mods/nexus/3");
  assert.equal(await count("rdr2-mod-title"), 2, "no entrance before the details or a preview");
  await ui.close();
});

test("switched on, the whole page boots with the workspace mounted and its screens asking for the app", async () => {
  const ui = await openPage(browser, {
    entry: true, clock: false,
    files: { ...(await artworkStandIns()), "/game-routes.js": { body: await switchedRoutes(), type: "text/javascript; charset=utf-8" } },
  });
  const { page } = ui;
  await page.evaluate(() => { location.hash = "#rdr2/modpacks"; });
  await page.waitForFunction(() => !document.getElementById("rdr2-modpacks").hidden);
  assert.equal(await shown(page, "rdr2-packs-empty"), "Open the Windows app to manage modpacks.");
  await page.evaluate(() => { location.hash = "#rdr2"; });
  await page.waitForFunction(() => !document.getElementById("rdr2-play").hidden);
  await page.click("#rdr2-play");
  assert.equal(await shown(page, "rdr2-play-status"), "Open the Windows app to play.");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.getElementById("rdr2-play-dialog").open);
  await ui.close();
});

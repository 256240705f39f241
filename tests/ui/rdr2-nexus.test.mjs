// The RDR2 Mods screen, the Nexus Mods catalogue and its pages, installing with the user's key, the
// texture pack page, the actions menu and removal, with a scripted invoke and Playwright's clock.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser } from "./harness.mjs";
import {
  openRdr2, go, nthCall, countOf, shown, isError, settle, workspace, profile, pack, hit, hex,
} from "./rdr2-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const rows = (page) => page.evaluate(() => [...document.querySelectorAll("#rdr2-mod-results > article")].map((row) => ({
  title: row.querySelector(".tile-caption").textContent,
  summary: row.querySelector(".mod-result-summary").textContent,
  href: row.querySelector("a").getAttribute("href"),
  add: row.querySelector(".mod-quick-add")?.getAttribute("aria-label") ?? null,
})));

const lastCall = async (ui, command) => (await ui.calls()).filter((c) => c.command === command).at(-1);

async function record(ui, value, n = 1) {
  const call = await nthCall(ui, "rdr2_workspace", n);
  await ui.resolve(call.id, value);
  await ui.page.waitForFunction(() => [...document.querySelectorAll(".rdr2-status")].every((l) => l.textContent !== "Working…"));
}

test("typing searches once 360 ms after the last change; an older reply is ignored and repeated ids merge", async () => {
  const ui = await openRdr2(browser, { hash: "#rdr2/mods", clock: new Date("2026-03-01T12:00:00Z") });
  const { page } = ui;
  await record(ui, workspace());
  const first = await nthCall(ui, "rdr2_nexus_search", 1);
  assert.deepEqual(first.args, { query: "", sort: "relevance", offset: 0 });
  assert.equal(await shown(page, "rdr2-mods-empty"), "Loading Nexus Mods…");
  await page.type("#rdr2-mod-search", "tree");
  await ui.clock.runFor(359);
  assert.equal(await countOf(ui, "rdr2_nexus_search"), 1);
  await ui.clock.runFor(1);
  const typed = await nthCall(ui, "rdr2_nexus_search", 2);
  assert.deepEqual(typed.args, { query: "tree", sort: "relevance", offset: 0 });
  // The reply to the empty search comes late and changes nothing.
  await ui.resolve(first.id, { projects: [hit(1, "Old")], nextOffset: 30 });
  await settle(page);
  assert.deepEqual(await rows(page), []);
  await ui.resolve(typed.id, {
    projects: [hit(7, "<img src=x onerror=alert(1)>Tree"), hit(8, "Bark", { author: "", summary: "" }), hit(7, "Tree again"), hit(0, "Zero"), hit(9, "")],
    nextOffset: 30,
  });
  await page.waitForFunction(() => document.querySelectorAll("#rdr2-mod-results > article").length === 2);
  assert.deepEqual(await rows(page), [
    { title: "Tree again", summary: "by Ann · Sharper", href: "#rdr2/mods/nexus/7", add: null },
    { title: "Bark", summary: "", href: "#rdr2/mods/nexus/8", add: null },
  ]);
  assert.equal(await page.evaluate(() => document.querySelector("#rdr2-mod-results img[onerror]")), null);
  assert.equal(await shown(page, "rdr2-mod-count"), "2 mods");
  assert.equal(await shown(page, "rdr2-more"), "Load more");
  // Load more appends: the rows in place stay the same elements.
  await page.evaluate(() => { window.firstRow = document.querySelector("#rdr2-mod-results > article"); });
  await page.click("#rdr2-more");
  const more = await nthCall(ui, "rdr2_nexus_search", 3);
  assert.deepEqual(more.args, { query: "tree", sort: "relevance", offset: 30 });
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-more").disabled), true);
  await ui.resolve(more.id, { projects: [hit(8, "Bark v2"), hit(10, "Moss")], nextOffset: null });
  await page.waitForFunction(() => document.querySelectorAll("#rdr2-mod-results > article").length === 3);
  assert.deepEqual((await rows(page)).map((r) => r.title), ["Tree again", "Bark v2", "Moss"]);
  assert.equal(await page.evaluate(() => window.firstRow === document.querySelector("#rdr2-mod-results > article")), true);
  assert.equal(await shown(page, "rdr2-more"), null);
  // A sort change starts afresh after the same pause.
  await page.selectOption("#rdr2-sort", "newest");
  assert.deepEqual(await rows(page), []);
  await ui.clock.runFor(360);
  const sorted = await nthCall(ui, "rdr2_nexus_search", 4);
  assert.deepEqual(sorted.args, { query: "tree", sort: "newest", offset: 0 });
  await ui.reject(sorted.id, "This search is out of range.");
  await page.waitForFunction(() => document.getElementById("rdr2-mods-empty").textContent === "This search is out of range.");
  assert.equal(await isError(page, "rdr2-mods-empty"), true);
  await ui.close();
});

test("a failed further page shows on the status line and hides Load more; a non-text failure gets the fallback", async () => {
  const ui = await openRdr2(browser, { hash: "#rdr2/mods" });
  const { page } = ui;
  await record(ui, workspace());
  const first = await nthCall(ui, "rdr2_nexus_search", 1);
  await ui.resolve(first.id, { projects: [hit(1, "One")], nextOffset: 30 });
  await page.waitForFunction(() => !document.getElementById("rdr2-more").hidden);
  await page.click("#rdr2-more");
  const next = await nthCall(ui, "rdr2_nexus_search", 2);
  await ui.reject(next.id, { status: 500 });
  await page.waitForFunction(() => document.getElementById("rdr2-mods-status").textContent === "Nexus Mods could not load.");
  assert.equal(await isError(page, "rdr2-mods-status"), true);
  assert.equal(await shown(page, "rdr2-more"), null);
  assert.equal((await rows(page)).length, 1);
  await ui.close();
});

test("Nexus pictures load only from the static server's game folder over HTTPS, without a referrer", async () => {
  const requested = [];
  const setup = async (ui) => {
    await ui.context.route("https://staticdelivery.nexusmods.com/**", (route) => {
      requested.push([route.request().url(), route.request().headers().referer ?? null]);
      return route.fulfill({ status: 200, contentType: "image/png", body: Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==", "base64") });
    });
  };
  const ui = await openRdr2(browser, { hash: "#rdr2/mods", setup, imgSources: ["https://staticdelivery.nexusmods.com", "http://staticdelivery.nexusmods.com", "https://evil.example"] });
  const { page } = ui;
  await record(ui, workspace());
  const good = "https://staticdelivery.nexusmods.com/mods/3024/images/7/a.png";
  const icons = [
    good,
    "http://staticdelivery.nexusmods.com/mods/3024/images/7/b.png",
    "https://staticdelivery.nexusmods.com:8443/mods/3024/images/7/c.png",
    "https://user:pw@staticdelivery.nexusmods.com/mods/3024/images/7/d.png",
    "https://staticdelivery.nexusmods.com/mods/1151/images/7/e.png",
    "https://staticdelivery.nexusmods.com/mods/3024/../1151/f.png",
    "https://evil.example/mods/3024/g.png",
    "https://staticdelivery.nexusmods.com/mods/3024/h.png?x=1",
    "javascript:alert(1)",
  ];
  const search = await nthCall(ui, "rdr2_nexus_search", 1);
  await ui.resolve(search.id, { projects: icons.map((iconUrl, i) => hit(i + 1, `Mod ${i}`, { iconUrl })).concat([hit(99, "No icon", { iconUrl: null })]), nextOffset: null });
  await page.waitForFunction(() => {
    const img = document.querySelector("#rdr2-mod-results img");
    return img && !img.hidden;
  });
  assert.deepEqual(requested, [[good, null]]);
  const sources = await page.evaluate(() => [...document.querySelectorAll("#rdr2-mod-results img")].map((img) => img.getAttribute("src")));
  assert.deepEqual(sources, [good, ...Array(icons.length).fill(null)]);
  // The Nexus page's header follows the same rule.
  await page.click('#rdr2-mod-results a[href="#rdr2/mods/nexus/2"]');
  await page.waitForFunction(() => document.getElementById("rdr2-mod-title").textContent === "Mod 1");
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-project-image").getAttribute("src")), null);
  await ui.close();
});

test("install targets: none without modpacks, the only modpack on a Nexus page, Add rows opening Versions", async () => {
  const ui = await openRdr2(browser, { hash: "#rdr2/mods" });
  const { page } = ui;
  await record(ui, workspace());
  const search = await nthCall(ui, "rdr2_nexus_search", 1);
  await ui.resolve(search.id, { projects: [hit(5, "Bark")], nextOffset: null });
  await page.waitForFunction(() => document.querySelectorAll("#rdr2-mod-results > article").length === 1);
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-import-target").disabled), true);
  assert.equal((await rows(page))[0].add, null);
  // With one modpack and no target, the Nexus page takes it; the Mods screen then offers Add.
  await go(page, "#rdr2/settings");
  await page.click("#rdr2-debug-tab");
  await page.click("#rdr2-refresh");
  await record(ui, workspace({ profiles: [profile(1, "Alpha")] }), 2);
  await go(page, "#rdr2/mods/nexus/5");
  const details = await nthCall(ui, "rdr2_nexus_details", 1);
  assert.deepEqual(details.args, { modId: 5 });
  assert.equal(await shown(page, "rdr2-mod-status"), "Loading Nexus mod…");
  assert.equal(await shown(page, "rdr2-mod-title"), "Bark");
  await ui.resolve(details.id, { project: hit(5, "Bark"), releases: [{ id: 50, title: "Main", version: "2", bytes: 4096, category: "MAIN" }] });
  await page.waitForFunction(() => !document.getElementById("rdr2-nexus-project").hidden);
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-project-target").value), hex(1));
  await go(page, "#rdr2/mods");
  assert.deepEqual((await rows(page))[0].add, "Add Bark");
  await page.click("#rdr2-mod-results .mod-quick-add");
  await page.waitForFunction(() => location.hash === "#rdr2/mods/nexus/5");
  const again = await nthCall(ui, "rdr2_nexus_details", 2);
  await ui.resolve(again.id, { project: hit(5, "Bark"), releases: [] });
  await page.waitForFunction(() => !document.getElementById("rdr2-nexus-project").hidden);
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById("rdr2-project-versions-tab").getAttribute("aria-selected"),
    document.getElementById("rdr2-project-versions").hidden, document.getElementById("rdr2-versions-empty").hidden,
    document.getElementById("rdr2-project-add").disabled]), ["true", false, false, true]);
  await ui.close();
});

test("without a MAIN file Add to modpack is disabled while other files still install; without a key the dialog opens", async () => {
  const ui = await openRdr2(browser, { hash: "#rdr2/mods/nexus/4294967295" });
  const { page } = ui;
  await record(ui, workspace({ profiles: [profile(1, "Alpha"), profile(2, "Beta")] }));
  const details = await nthCall(ui, "rdr2_nexus_details", 1);
  assert.deepEqual(details.args, { modId: 4294967295 });
  await ui.resolve(details.id, {
    project: hit(4294967295, "Big", { summary: "<script>x</script>Plain" }),
    releases: [
      { id: 9, title: "Patch", version: "1.1", bytes: 1048576, category: "UPDATE" },
      { id: 3, title: "Old", version: "", bytes: 100, category: "OLD_VERSION" },
    ],
  });
  await page.waitForFunction(() => !document.getElementById("rdr2-nexus-project").hidden);
  assert.equal(await shown(page, "rdr2-project-description"), "<script>x</script>Plain");
  const versions = () => page.evaluate(() => [...document.querySelectorAll("#rdr2-versions-list > li")].map((li) => [
    li.querySelector(".mod-result-copy").textContent, li.querySelector(".modpack-meta").textContent,
    li.querySelector("button").textContent, li.querySelector("button").disabled]));
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-project-target").disabled), false);
  assert.deepEqual(await versions(), [["Patch · 1.1", "1.0 MB", "Add version", true], ["Old", "1 KB", "Add version", true]]);
  await page.selectOption("#rdr2-project-target", hex(2));
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-project-add").disabled), true);
  assert.deepEqual((await versions()).map((v) => v[3]), [false, false]);
  // Keyboard: Right and End reach Versions, Home returns to Info.
  await page.focus("#rdr2-project-info-tab");
  await page.keyboard.press("ArrowRight");
  assert.equal(await page.evaluate(() => document.activeElement.id), "rdr2-project-versions-tab");
  await page.keyboard.press("Home");
  assert.equal(await page.evaluate(() => [document.activeElement.id, document.getElementById("rdr2-project-info").hidden].join()), "rdr2-project-info-tab,false");
  await page.keyboard.press("End");
  await page.click("#rdr2-versions-list li:nth-child(1) button");
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-nexus-dialog").open), true);
  assert.equal(await countOf(ui, "rdr2_nexus_install"), 0);
  await ui.close();
});

test("the key: spaces call nothing, the field empties at submit and opening, and no part of the key stays in the page", async () => {
  const ui = await openRdr2(browser, { hash: "#rdr2/mods" });
  const { page } = ui;
  await record(ui, workspace({ profiles: [profile(1, "Alpha")] }));
  await page.click("#rdr2-nexus-button");
  assert.deepEqual(await page.evaluate(() => [document.getElementById("rdr2-nexus-disconnect").hidden, document.getElementById("rdr2-nexus-status").hidden]), [true, true]);
  await page.fill("#rdr2-nexus-key", "     ");
  await page.click("#rdr2-nexus-save");
  assert.equal(await shown(page, "rdr2-nexus-status"), "Enter your personal Nexus API key.");
  assert.equal(await isError(page, "rdr2-nexus-status"), true);
  assert.equal(await countOf(ui, "rdr2_nexus_connect"), 0);
  const key = "K3y-secret-0123456789abcdefXYZ";
  await page.fill("#rdr2-nexus-key", `  ${key}  `);
  await page.click("#rdr2-nexus-save");
  const connect = await nthCall(ui, "rdr2_nexus_connect");
  assert.deepEqual(connect.args, { key });
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-nexus-key").value), "");
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-nexus-save").disabled), true);
  await ui.reject(connect.id, "Nexus rejected the API key. Check your connection in Orvel.");
  await page.waitForFunction(() => document.getElementById("rdr2-nexus-status").textContent.startsWith("Nexus rejected"));
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-nexus-dialog").open), true);
  await page.click("#rdr2-nexus-close");
  await page.click("#rdr2-nexus-button");
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-nexus-key").value), "");
  await page.fill("#rdr2-nexus-key", key);
  await page.press("#rdr2-nexus-key", "Enter");
  const second = await nthCall(ui, "rdr2_nexus_connect", 2);
  await ui.resolve(second.id, null);
  await record(ui, workspace({ profiles: [profile(1, "Alpha")], nexusConnected: true }), 2);
  await page.waitForFunction(() => !document.getElementById("rdr2-nexus-dialog").open);
  assert.equal(await shown(page, "rdr2-nexus-button"), "Nexus Mods");
  const traces = await page.evaluate((key) => {
    const fields = [...document.querySelectorAll("input")].map((input) => input.value);
    const part = key.slice(4, 16);
    return {
      dom: document.documentElement.outerHTML.includes(part) || fields.some((v) => v.includes(part)),
      local: JSON.stringify({ ...localStorage }).includes(part),
      session: JSON.stringify({ ...sessionStorage }).includes(part),
    };
  }, key);
  assert.deepEqual(traces, { dom: false, local: false, session: false });
  // Connected: the dialog says so and offers Disconnect, which closes it on success.
  await page.click("#rdr2-nexus-button");
  assert.equal(await shown(page, "rdr2-nexus-status"), "Nexus Mods is connected.");
  await page.click("#rdr2-nexus-disconnect");
  const disconnect = await nthCall(ui, "rdr2_nexus_disconnect");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-nexus-dialog").open), true, "Escape is refused while busy");
  await ui.resolve(disconnect.id, null);
  await record(ui, workspace({ profiles: [profile(1, "Alpha")] }), 3);
  await page.waitForFunction(() => !document.getElementById("rdr2-nexus-dialog").open);
  assert.equal(await shown(page, "rdr2-nexus-button"), "Connect Nexus Mods");
  await ui.close();
});

test("installing the main file: the download text, the success line with the modpack's name, then Installed", async () => {
  const ui = await openRdr2(browser, { hash: "#rdr2/mods/nexus/12" });
  const { page } = ui;
  await record(ui, workspace({ profiles: [profile(1, "Alpha")], nexusConnected: true }));
  const details = await nthCall(ui, "rdr2_nexus_details", 1);
  const releases = [
    { id: 31, title: "Main new", version: "3", bytes: 10, category: "MAIN" },
    { id: 30, title: "Main old", version: "2", bytes: 10, category: "MAIN" },
  ];
  await ui.resolve(details.id, { project: hit(12, "Trees"), releases });
  await page.waitForFunction(() => !document.getElementById("rdr2-project-add").disabled);
  await page.click("#rdr2-project-add");
  const install = await nthCall(ui, "rdr2_nexus_install");
  assert.deepEqual(install.args, { profileId: hex(1), modId: 12, fileId: 31 });
  assert.equal(await shown(page, "rdr2-project-feedback"), "Downloading and checking files…");
  await ui.resolve(install.id, null);
  const installed = pack(1, "Trees", undefined, { modId: 12, fileId: 31, version: "3" });
  await record(ui, workspace({ profiles: [profile(1, "Alpha", [installed])], nexusConnected: true }), 2);
  await page.waitForFunction(() => document.getElementById("rdr2-project-feedback").textContent === "Added to Alpha.");
  assert.deepEqual(await page.evaluate(() => [document.getElementById("rdr2-project-add").textContent, document.getElementById("rdr2-project-add").disabled,
    ...[...document.querySelectorAll("#rdr2-versions-list button")].map((b) => b.textContent)]), ["Installed", true, "Installed", "Add version"]);
  // The back end's refusal stays verbatim in the feedback line.
  await page.click("#rdr2-project-versions-tab");
  await page.click("#rdr2-versions-list li:nth-child(2) button");
  const refused = await nthCall(ui, "rdr2_nexus_install", 2);
  await ui.reject(refused.id, "Another installed mod already supplies t1.ytd. Remove it first.");
  await page.waitForFunction(() => document.getElementById("rdr2-project-feedback").textContent.startsWith("Another installed"));
  assert.equal(await isError(page, "rdr2-project-feedback"), true);
  // The modpack is gone by the time the install ends: the line says "modpack".
  await page.click("#rdr2-versions-list li:nth-child(2) button");
  const late = await nthCall(ui, "rdr2_nexus_install", 3);
  await ui.resolve(late.id, null);
  await record(ui, workspace({ profiles: [], nexusConnected: true }), 3);
  await page.waitForFunction(() => document.getElementById("rdr2-project-feedback").textContent === "Added to modpack.");
  await ui.close();
});

test("texture packs: their page, the installed tab, the menu by keyboard and removal with its messages", async () => {
  const alpha = profile(1, "Alpha", [pack(1, "Trees"), pack(2, "Rocks", [{ name: "r.ytd", bytes: 3000 }, { name: "s.ytd", bytes: 100 }])]);
  const beta = profile(2, "Beta", [pack(3, "Moss")]);
  const ui = await openRdr2(browser, { hash: "#rdr2/mods" });
  const { page } = ui;
  await record(ui, workspace({ activeId: hex(1), profiles: [alpha, beta] }));
  await nthCall(ui, "rdr2_nexus_search", 1);
  await page.click('[data-rdr2-mod-filter="installed"]');
  assert.deepEqual((await rows(page)).map((r) => [r.title, r.summary, r.href]), [
    ["Trees", "Alpha · 1 texture · 2 KB", `#rdr2/mods/${hex(1)}/${hex(0x1001)}`],
    ["Rocks", "Alpha · 2 textures · 3 KB", `#rdr2/mods/${hex(1)}/${hex(0x1002)}`],
    ["Moss", "Beta · 1 texture · 2 KB", `#rdr2/mods/${hex(2)}/${hex(0x1003)}`],
  ]);
  assert.equal(await shown(page, "rdr2-mod-count"), "3 installed mods");
  await page.selectOption("#rdr2-import-target", hex(2));
  assert.deepEqual((await rows(page)).map((r) => r.title), ["Moss"]);
  assert.equal(await shown(page, "rdr2-mod-count"), "1 installed mod");
  await page.selectOption("#rdr2-import-target", "");
  // Shift+F10 on a row opens its menu; Remove asks in the dialog.
  await page.focus(`#rdr2-mod-results a[href="#rdr2/mods/${hex(2)}/${hex(0x1003)}"]`);
  await page.keyboard.press("Shift+F10");
  await page.waitForFunction(() => !document.getElementById("rdr2-mod-menu").hidden);
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-mod-menu").getAttribute("aria-label")), "Actions for Moss");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("rdr2-remove-dialog").open);
  assert.equal(await shown(page, "rdr2-remove-summary"), "Remove “Moss” from “Beta”?");
  await page.click("#rdr2-remove-confirm");
  const removal = await nthCall(ui, "rdr2_remove_import");
  assert.deepEqual(removal.args, { profileId: hex(2), importId: hex(0x1003) });
  await page.click("#rdr2-remove-cancel");
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-remove-dialog").open), true, "Cancel waits while busy");
  await ui.reject(removal.id, "Import no longer exists.");
  await page.waitForFunction(() => document.getElementById("rdr2-remove-error").textContent === "Import no longer exists.");
  await page.click("#rdr2-remove-confirm");
  const retry = await nthCall(ui, "rdr2_remove_import", 2);
  await ui.resolve(retry.id, null);
  await record(ui, workspace({ activeId: hex(1), profiles: [alpha, profile(2, "Beta")] }), 2);
  await page.waitForFunction(() => !document.getElementById("rdr2-remove-dialog").open);
  assert.equal(await shown(page, "rdr2-mods-status"), "Mod removed.");
  // From a pack page of the deployed modpack opened from its modpack: back to that modpack.
  await go(page, `#rdr2/modpacks/${hex(1)}/mods/${hex(0x1002)}`);
  assert.deepEqual(await page.evaluate(() => [document.getElementById("rdr2-mod-title").textContent, document.getElementById("rdr2-mod-meta").textContent,
    document.getElementById("rdr2-mod-pack-name").textContent, document.getElementById("rdr2-mod-back").getAttribute("href"),
    document.getElementById("rdr2-textures").textContent]), ["Rocks", "2 textures · 3 KB", "Alpha", `#rdr2/modpacks/${hex(1)}`, "r.ytd3 KBs.ytd1 KB"]);
  await page.click("#rdr2-remove");
  await page.click("#rdr2-remove-confirm");
  const fromPage = await nthCall(ui, "rdr2_remove_import", 3);
  await ui.resolve(fromPage.id, null);
  await record(ui, workspace({ activeId: hex(1), profiles: [profile(1, "Alpha", [pack(1, "Trees")])] }), 3);
  await page.waitForFunction((hash) => location.hash === hash && !document.getElementById("rdr2-pack-status").hidden, `#rdr2/modpacks/${hex(1)}`);
  assert.equal(await shown(page, "rdr2-pack-status"), "Mod removed. Your changes apply the next time you press Play.");
  await go(page, `#rdr2/mods/${hex(1)}/${hex(0x1002)}`);
  assert.equal(await shown(page, "rdr2-mod-status"), "This texture pack is unavailable.");
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-mod-manage").hidden), true);
  await ui.close();
});

test("Browse & add sets the target and the Nexus tab before the Mods screen opens", async () => {
  const ui = await openRdr2(browser, { hash: "#rdr2/mods" });
  const { page } = ui;
  await record(ui, workspace({ profiles: [profile(1, "Alpha"), profile(2, "Beta")] }));
  await nthCall(ui, "rdr2_nexus_search", 1);
  await page.click('[data-rdr2-mod-filter="installed"]');
  await go(page, `#rdr2/modpacks/${hex(2)}`);
  await page.click("#rdr2-browse");
  await page.waitForFunction(() => location.hash === "#rdr2/mods");
  assert.deepEqual(await page.evaluate(() => [document.getElementById("rdr2-import-target").value,
    document.querySelector('[data-rdr2-mod-filter="nexus"]').getAttribute("aria-pressed"), document.getElementById("rdr2-sort").hidden]), [hex(2), "true", false]);
  assert.equal(await countOf(ui, "rdr2_nexus_search"), 1, "the catalogue for the same search is kept");
  await ui.close();
});

test("the page's Nexus picture origin is the static host the build admits in the page policy", async () => {
  const { readFile } = await import("node:fs/promises");
  const root = new URL("../../", import.meta.url);
  const cmake = await readFile(new URL("CMakeLists.txt", root), "utf8");
  const hosts = [...cmake.matchAll(/set\(ORVEL_NEXUS_STATIC_HOST "([^"]+)"/g)].map((m) => m[1]);
  const config = await readFile(new URL("manifest/orvel.conf.json.in", root), "utf8");
  assert.ok(config.includes('"https://@ORVEL_NEXUS_STATIC_HOST@"'), "the policy's img-src names the setting");
  const ui = await openRdr2(browser, { invoke: false });
  const origin = await ui.page.evaluate(() => import("/rdr2.js").then((m) => m.nexusStaticOrigin));
  assert.ok(hosts.length > 0);
  for (const host of hosts) assert.equal(origin, `https://${host}`);
  await ui.close();
});

// The workspaces' Thunderstore catalog and mod page with a scripted invoke and Playwright's clock:
// search timing, stale and late replies, paging, the icon rule, one-click adds, versions and removal.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser } from "./harness.mjs";
import { openWorkspaces, follow, nextCall, text, workspace, pack, pkg, packId, serveWorkspace } from "./lethal-company-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const page = (count, from = 0, total = count) => ({
  packages: Array.from({ length: count }, (_, i) => pkg(`Team-Mod_${from + i}`, { downloads: 1000 + i })), total,
});
const catalogCalls = async (ui) => (await ui.calls()).filter((c) => c.command === "lc_catalog");

test("search: one call 230 ms after typing, Enter at once without a second, and a stale reply is dropped", async () => {
  const ui = await openWorkspaces(browser, { hash: "#lethal-company/mods" });
  await serveWorkspace(ui, workspace());
  const opening = await nextCall(ui, "lc_catalog");
  await ui.resolve(opening.id, page(3));
  await ui.page.waitForFunction(() => document.querySelectorAll("#lc-results .mod-result").length === 3);

  await ui.page.type("#lc-search", "lamp");
  await ui.clock.runFor(229);
  assert.equal((await catalogCalls(ui)).length, 1, "nothing before the pause ends");
  await ui.clock.runFor(1);
  const typed = await nextCall(ui, "lc_catalog", 1);
  assert.deepEqual(typed.args, { query: "lamp", sort: "relevance", offset: 0, refresh: false, game: "lethal-company" });

  // Enter right after typing asks at once and cancels the pending search.
  await ui.page.type("#lc-search", "s");
  await ui.page.press("#lc-search", "Enter");
  const entered = await nextCall(ui, "lc_catalog", 2);
  assert.equal(entered.args.query, "lamps");
  await ui.clock.runFor(1000);
  assert.equal((await catalogCalls(ui)).length, 3);

  // The earlier search answers last: its rows never show.
  await ui.resolve(entered.id, { packages: [pkg("Ann-Lamps")], total: 1 });
  await ui.resolve(typed.id, page(2));
  await ui.page.waitForFunction(() => document.getElementById("lc-count").textContent === "1 of 1 mods");
  assert.deepEqual(await ui.page.evaluate(() => [...document.querySelectorAll("#lc-results .tile-caption")].map((e) => e.textContent)), ["Lamps"]);

  // Nothing matches: the status says so and the count is empty.
  await ui.page.selectOption("#lc-sort", "updated");
  const sorted = await nextCall(ui, "lc_catalog", 3);
  assert.deepEqual([sorted.args.query, sorted.args.sort], ["lamps", "updated"]);
  await ui.resolve(sorted.id, { packages: [], total: 0 });
  await ui.page.waitForFunction(() => document.getElementById("lc-catalog-status").textContent === "No matching mods.");
  assert.equal((await text(ui.page, "lc-count")).text, "");
  await ui.close();
});

test("paging 130 matches by 48, and the time-out ignores the late reply and offers Retry", async () => {
  const ui = await openWorkspaces(browser, { hash: "#repo/mods" });
  await serveWorkspace(ui, workspace());
  const first = await nextCall(ui, "lc_catalog");
  await ui.resolve(first.id, page(48, 0, 130));
  await ui.page.waitForFunction(() => document.getElementById("repo-count").textContent === "48 of 130 mods");
  for (const [offset, count, shown] of [[48, 48, 96], [96, 34, 130]]) {
    await ui.page.click("#repo-more");
    const more = await nextCall(ui, "lc_catalog", offset / 48);
    assert.equal(more.args.offset, offset);
    assert.equal(more.args.game, "repo");
    await ui.resolve(more.id, page(count, offset, 130));
    await ui.page.waitForFunction((shown) => document.getElementById("repo-count").textContent === `${shown} of 130 mods`, shown);
  }
  assert.equal(await ui.page.evaluate(() => document.getElementById("repo-more").hidden), true);
  assert.equal(await ui.page.evaluate(() => document.querySelectorAll("#repo-results .mod-result").length), 130);

  // Thirty-five seconds without an answer.
  await ui.page.fill("#repo-search", "slow");
  await ui.page.press("#repo-search", "Enter");
  const slow = await nextCall(ui, "lc_catalog", 3);
  await ui.clock.runFor(34_999);
  assert.equal((await text(ui.page, "repo-catalog-status")).text, "Loading mods…");
  await ui.clock.runFor(1);
  await ui.page.waitForFunction(() => document.getElementById("repo-catalog-status").textContent === "The mod catalog is taking too long to respond.");
  assert.equal((await text(ui.page, "repo-catalog-status")).error, true);
  assert.equal(await ui.page.evaluate(() => document.getElementById("repo-refresh-catalog").hidden), false);
  await ui.resolve(slow.id, page(5));
  await ui.clock.runFor(10);
  assert.equal(await ui.page.evaluate(() => document.querySelectorAll("#repo-results .mod-result").length), 0);
  await ui.page.click("#repo-refresh-catalog");
  const retry = await nextCall(ui, "lc_catalog", 4);
  assert.deepEqual(retry.args, { query: "slow", sort: "relevance", offset: 0, refresh: true, game: "repo" });
  await ui.close();
});

test("the icon rule admits only Thunderstore's picture hosts under /live/", async () => {
  const ui = await openWorkspaces(browser, { hash: "#game" });
  const cases = [
    ["https://gcdn.thunderstore.io/live/repository/icons/Ann-Lamp-1.0.0.png.256x256_q95.png", true],
    ["https://ccdn.thunderstore.io/live/repository/icons/a.png", true],
    ["http://gcdn.thunderstore.io/live/a.png", false],
    ["https://gcdn.thunderstore.io:8443/live/a.png", false],
    ["https://user:pw@gcdn.thunderstore.io/live/a.png", false],
    ["https://gcdn.thunderstore.io/static/a.png", false],
    ["https://gcdn.thunderstore.io.example.com/live/a.png", false],
    ["https://thunderstore.io/live/a.png", false],
    ["javascript:alert(1)", false],
    ["/live/a.png", false],
    ["", false],
    [42, false],
    [`https://gcdn.thunderstore.io/live/${"a".repeat(3000)}.png`, false],
  ];
  const answers = await ui.page.evaluate(async (cases) => {
    const { thunderstoreIcon } = await import("/lethal-company.js");
    return cases.map(([raw]) => thunderstoreIcon(raw) !== "");
  }, cases);
  assert.deepEqual(answers, cases.map(([, ok]) => ok));
  await ui.close();
});

test("one-click adds: the target decides, the add posts its failure, and rows keep outside text as text", async () => {
  const a = packId(1);
  const b = packId(2);
  const packs = { [a]: pack("Alpha", { selections: [{ package: pkg("Ann-Lamp"), version: "1.0.0" }] }), [b]: pack("Beta") };
  const ui = await openWorkspaces(browser, { hash: "#lethal-company/mods" });
  await serveWorkspace(ui, workspace({ packs }));
  const first = await nextCall(ui, "lc_catalog");
  await ui.resolve(first.id, {
    packages: [
      pkg("Ann-Lamp"), pkg("Bob-Torch", { description: "<b onmouseover=alert(1)>bold</b>", iconUrl: "https://evil.example/live/a.png" }),
      pkg("Dot-Bad.Name"),
    ],
    total: 3,
  });
  await ui.page.waitForFunction(() => document.querySelectorAll("#lc-results .mod-result").length === 3);
  assert.equal(await ui.page.evaluate(() => document.querySelectorAll("#lc-results .mod-quick-add").length), 0, "no target, no buttons");
  assert.equal(await ui.page.evaluate(() => document.querySelector("#lc-results b")), null);
  assert.equal(await ui.page.evaluate(() => document.querySelectorAll("#lc-results img[src]").length), 0);

  await ui.page.selectOption("#lc-target", a);
  const buttons = () => ui.page.evaluate(() => [...document.querySelectorAll("#lc-results .mod-quick-add")]
    .map((b) => [b.dataset.package, b.textContent, b.getAttribute("aria-disabled"), b.getAttribute("aria-label")]));
  assert.deepEqual(await buttons(), [
    ["Ann-Lamp", "Installed", "true", "Lamp: Installed"],
    ["Bob-Torch", "Add", "false", "Add Torch to Alpha"],
  ]);
  // A name the address grammar refuses gets no link and no button.
  assert.equal(await ui.page.evaluate(() => document.querySelectorAll("#lc-results a.mod-result-link").length), 2);

  await ui.page.focus('#lc-results [data-package="Bob-Torch"]');
  await ui.page.keyboard.press("Enter");
  const add = await nextCall(ui, "lc_install");
  assert.deepEqual(add.args, { profileId: a, fullName: "Bob-Torch", version: "1.0.0", game: "lethal-company" });
  assert.deepEqual((await buttons())[1].slice(0, 3), ["Bob-Torch", "Adding…", "true"]);
  assert.equal((await text(ui.page, "lc-quick-status")).text, "Installing mod and dependencies…");
  assert.equal(await ui.page.evaluate(() => document.activeElement.dataset.package), "Bob-Torch", "focus survives the repaint");
  await ui.reject(add.id, "Security scan blocked this file: Eicar-Test-Signature");
  await ui.page.waitForFunction(() => document.getElementById("lc-quick-status").hasAttribute("data-error"));
  assert.equal(await ui.page.evaluate(() => document.querySelector('#lc-results [data-package="Bob-Torch"] + .mod-quick-error').textContent),
    "Security scan blocked this file: Eicar-Test-Signature");
  assert.deepEqual(await ui.notices(), [{
    kind: "failure", tone: "error", title: "Could not install Torch", message: "Security scan blocked this file: Eicar-Test-Signature",
  }]);

  // Another target forgets nothing: the failure stays with its modpack.
  await ui.page.selectOption("#lc-target", b);
  assert.deepEqual((await buttons()).map((x) => x.slice(0, 2)), [["Ann-Lamp", "Add"], ["Bob-Torch", "Add"]]);
  assert.equal(await ui.page.evaluate(() => document.querySelector('#lc-results [data-package="Bob-Torch"] + .mod-quick-error').hidden), true);
  await ui.page.click('#lc-results [data-package="Bob-Torch"]');
  const second = await nextCall(ui, "lc_install", 1);
  await serveWorkspace(ui, workspace({ packs: { ...packs, [b]: pack("Beta", { selections: [{ package: pkg("Bob-Torch"), version: "1.0.0" }] }) } }));
  await ui.resolve(second.id, null);
  await ui.page.waitForFunction(() => document.getElementById("lc-quick-status").textContent === "Installed in this modpack.");
  assert.deepEqual((await buttons())[1].slice(0, 2), ["Bob-Torch", "Installed"]);
  await ui.close();
});

test("the mod page: shown at once from the modpack, versions, switching asks first, removal failures stay", async () => {
  const id = packId(3);
  const lamp = pkg("Ann-Lamp", { version: "1.2.0", downloads: 12300 });
  const packs = { [id]: pack("Alpha", { selections: [{ package: lamp, version: "1.0.0" }] }) };
  const ui = await openWorkspaces(browser, { hash: `#lethal-company/modpacks/${id}` });
  await serveWorkspace(ui, workspace({ packs }));
  await ui.page.waitForFunction(() => document.querySelectorAll("#lc-installed .mod-result").length === 1);
  assert.deepEqual(await ui.page.evaluate(() => [...document.querySelectorAll("#lc-installed .mod-result")].map((r) => [
    r.querySelector(".mod-result-summary").textContent, r.querySelector(".mod-result-downloads").textContent, r.querySelector("a").getAttribute("href"),
  ])), [["v1.0.0", "Enabled", `#lethal-company/modpacks/${id}/mods/Ann-Lamp`]]);
  await ui.page.click("#lc-installed a");
  await ui.page.waitForFunction(() => location.hash.endsWith("/mods/Ann-Lamp"));
  const versions = await nextCall(ui, "lc_versions");
  assert.deepEqual(versions.args, { fullName: "Ann-Lamp", game: "lethal-company" });
  assert.deepEqual(await ui.page.evaluate(() => ({
    name: document.getElementById("lc-project-name").textContent, status: document.getElementById("lc-project-status").textContent,
    back: document.getElementById("lc-project-back").textContent, manage: document.getElementById("lc-project-manage").hidden,
    install: document.getElementById("lc-project-install").hidden, meta: document.getElementById("lc-manage-meta").textContent,
    versions: document.getElementById("lc-versions-status").textContent,
  })), { name: "Lamp", status: "", back: " Modpack", manage: false, install: true, meta: "Alpha · 1.0.0", versions: "Loading versions…" });
  await ui.resolve(versions.id, { package: lamp, versions: ["1.2.0", "1.0.0"] });
  await ui.page.waitForFunction(() => document.querySelectorAll("#lc-versions li").length === 2);
  assert.deepEqual(await ui.page.evaluate(() => [...document.querySelectorAll("#lc-versions li")].map((li) => [
    li.querySelector(".pack-content-name").textContent, Boolean(li.querySelector(".is-installed")), li.querySelector("button")?.textContent ?? null,
  ])), [["1.2.0", false, "Install version"], ["1.0.0", true, null]]);

  // Keyboard through the tabs.
  await ui.page.focus("#lc-tab-info");
  await ui.page.keyboard.press("ArrowRight");
  assert.equal(await ui.page.evaluate(() => document.activeElement.id), "lc-tab-versions");
  await ui.page.keyboard.press("End");
  assert.deepEqual(await ui.page.evaluate(() => [document.activeElement.id, document.getElementById("lc-panel-screenshots").hidden]), ["lc-tab-screenshots", false]);
  await ui.page.keyboard.press("Home");

  await ui.page.click("#lc-project-change");
  await ui.page.click('#lc-versions button[aria-label="Install version 1.2.0"]');
  await ui.page.waitForFunction(() => document.getElementById("lc-confirm-dialog").open);
  assert.deepEqual(await ui.page.evaluate(() => [document.getElementById("lc-confirm-title").textContent, document.getElementById("lc-confirm-copy").textContent, document.getElementById("lc-confirm").textContent]),
    ["Install another version?", "Switch “Lamp” from 1.0.0 to 1.2.0?", "Install version"]);
  await ui.page.click("#lc-confirm");
  const change = await nextCall(ui, "lc_install");
  assert.deepEqual(change.args, { profileId: id, fullName: "Ann-Lamp", version: "1.2.0", game: "lethal-company" });
  const switched = { [id]: pack("Alpha", { selections: [{ package: lamp, version: "1.2.0" }] }) };
  await serveWorkspace(ui, workspace({ packs: switched }));
  await ui.resolve(change.id, null);
  await ui.page.waitForFunction(() => !document.getElementById("lc-confirm-dialog").open);
  assert.equal((await text(ui.page, "lc-project-status")).text, "Installed in this modpack.");
  assert.equal(await ui.page.evaluate(() => document.getElementById("lc-manage-meta").textContent), "Alpha · 1.2.0");

  await ui.page.click("#lc-project-remove");
  assert.equal(await ui.page.evaluate(() => document.getElementById("lc-confirm-copy").textContent), "Remove “Lamp” from this modpack?");
  await ui.page.click("#lc-confirm");
  const removal = await nextCall(ui, "lc_install", 1);
  assert.equal(removal.args.version, null);
  await ui.reject(removal.id, "Close Lethal Company before changing its modpacks.");
  await ui.page.waitForFunction(() => document.getElementById("lc-confirm-status").textContent === "Close Lethal Company before changing its modpacks.");
  assert.equal(await ui.page.evaluate(() => document.getElementById("lc-confirm-dialog").open), true);
  assert.deepEqual(await ui.notices(), [], "a removal posts nothing");
  await ui.page.click("#lc-confirm");
  const again = await nextCall(ui, "lc_install", 2);
  await serveWorkspace(ui, workspace({ packs: { [id]: pack("Alpha") } }));
  await ui.resolve(again.id, null);
  await ui.page.waitForFunction(() => document.getElementById("lc-project-status").textContent === "Removed from modpack.");
  assert.equal(await ui.page.evaluate(() => document.getElementById("lc-project-manage").hidden), true);
  await ui.close();
});

test("a mod address opened directly waits for its versions, and leaving first drops the late reply", async () => {
  const ui = await openWorkspaces(browser, { hash: "#cw/mods" });
  await ui.close();
  const direct = await openWorkspaces(browser, { hash: "#content-warning/mods/Ann-Lamp" });
  await serveWorkspace(direct, workspace());
  const first = await nextCall(direct, "lc_versions");
  assert.equal((await text(direct.page, "cw-project-status")).text, "Loading mod…");
  assert.equal(await direct.page.evaluate(() => document.getElementById("cw-project-tabs").hidden), true);
  await direct.reject(first.id, "This mod is no longer listed.");
  await direct.page.waitForFunction(() => document.getElementById("cw-versions-status").textContent === "This mod is no longer listed.");
  assert.deepEqual(await direct.page.evaluate(() => ({
    name: document.getElementById("cw-project-name").textContent, status: document.getElementById("cw-project-status").textContent,
    tab: document.getElementById("cw-tab-versions").getAttribute("aria-selected"), retry: document.getElementById("cw-retry-versions").hidden,
  })), { name: "Mod", status: "Mod details could not be loaded.", tab: "true", retry: false });
  await direct.page.click("#cw-retry-versions");
  const second = await nextCall(direct, "lc_versions", 1);
  await follow(direct.page, "#content-warning/modpacks");
  await direct.resolve(second.id, { package: pkg("Ann-Lamp"), versions: ["1.0.0"] });
  await direct.clock.runFor(10);
  assert.equal(await direct.page.evaluate(() => document.getElementById("cw-project-name").textContent), "Mod");
  await direct.close();
});

test("the catalog keeps its rows: Load more appends, an install repaints the buttons, another target or search rebuilds", async () => {
  const a = packId(1);
  const b = packId(2);
  const packs = { [a]: pack("Alpha"), [b]: pack("Beta") };
  const ui = await openWorkspaces(browser, { hash: "#lethal-company/mods" });
  await serveWorkspace(ui, workspace({ packs }));
  const first = await nextCall(ui, "lc_catalog");
  await ui.resolve(first.id, page(48, 0, 100));
  await ui.page.waitForFunction(() => document.querySelectorAll("#lc-results .mod-result").length === 48);
  await ui.page.selectOption("#lc-target", a);

  // Each drawn row and button carries a mark of its place; a rebuilt node has none.
  const mark = () => ui.page.evaluate(() => document.querySelectorAll("#lc-results .mod-result").forEach((row, i) => {
    row.keptAt = i;
    const button = row.querySelector(".mod-quick-add");
    if (button) button.keptAt = i;
  }));
  const marks = () => ui.page.evaluate(() => [...document.querySelectorAll("#lc-results .mod-result")]
    .map((row, i) => [row.keptAt === i, row.querySelector(".mod-quick-add")?.keptAt === i]));
  const button = (name) => ui.page.evaluate((name) => {
    const b = document.querySelector(`#lc-results [data-package="${name}"]`);
    return [b.textContent, b.getAttribute("aria-disabled"), b.getAttribute("aria-label")];
  }, name);
  await mark();

  await ui.page.click("#lc-more");
  const more = await nextCall(ui, "lc_catalog", 1);
  await ui.resolve(more.id, page(48, 48, 100));
  await ui.page.waitForFunction(() => document.getElementById("lc-count").textContent === "96 of 100 mods");
  const paged = await marks();
  assert.deepEqual(paged.slice(0, 48), Array(48).fill([true, true]), "the first page's nodes stay");
  assert.deepEqual(paged.slice(48), Array(48).fill([false, false]), "the new page is drawn once");
  assert.deepEqual(await button("Team-Mod_60"), ["Add", "false", "Add Mod 60 to Alpha"]);

  await mark();
  await ui.page.click('#lc-results [data-package="Team-Mod_3"]');
  const add = await nextCall(ui, "lc_install");
  await ui.page.waitForFunction(() => document.querySelector('#lc-results [data-package="Team-Mod_3"]').textContent === "Adding…");
  assert.deepEqual(await marks(), Array(96).fill([true, true]));
  assert.deepEqual(await button("Team-Mod_70"), ["Add", "true", "Add Mod 70 to Alpha"], "every add waits for the one under way");
  await serveWorkspace(ui, workspace({ packs: { ...packs, [a]: pack("Alpha", { selections: [{ package: pkg("Team-Mod_3"), version: "1.0.0" }] }) } }));
  await ui.resolve(add.id, null);
  await ui.page.waitForFunction(() => document.getElementById("lc-quick-status").textContent === "Installed in this modpack.");
  assert.deepEqual(await marks(), Array(96).fill([true, true]), "the install changed no row's node");
  assert.deepEqual(await button("Team-Mod_3"), ["Installed", "true", "Mod 3: Installed"]);
  assert.deepEqual(await button("Team-Mod_70"), ["Add", "false", "Add Mod 70 to Alpha"]);
  assert.equal((await text(ui.page, "lc-count")).text, "96 of 100 mods");

  // The buttons belong to their target: another one draws the rows again.
  await ui.page.selectOption("#lc-target", b);
  assert.deepEqual(await marks(), Array(96).fill([false, false]));
  assert.deepEqual(await button("Team-Mod_3"), ["Add", "false", "Add Mod 3 to Beta"]);

  await mark();
  await ui.page.fill("#lc-search", "mod");
  await ui.page.press("#lc-search", "Enter");
  const searched = await nextCall(ui, "lc_catalog", 2);
  await ui.resolve(searched.id, page(48, 0, 100));
  await ui.page.waitForFunction(() => document.getElementById("lc-count").textContent === "48 of 100 mods");
  assert.deepEqual(await marks(), Array(48).fill([false, false]), "a new search draws its own rows");
  await ui.close();
});

// The mod browser, the project page and the manage dialog on the page's own markup, with a scripted
// invoke: the search races, the target rules, the one install at a time, the project page's two
// roads, releases, the gallery with generated pictures, and switching and removing an installed mod.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, shippedElement } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const cdn = "https://cdn.modrinth.com";
const markupIds = ["mods", "mod-detail", "mod-gallery-dialog", "mod-manage-dialog"];

const pack = (id, name, fields = {}) => ({ id, name, gameVersion: "1.20.1", loader: "Fabric", local: true, hasImage: false, ...fields });
const fabric = pack("local:fabric", "Fabric Pack");
const vanilla = pack("local:vanilla", "Plain Pack", { loader: "Vanilla" });
const hit = (id, title, fields = {}) => ({ id, title, author: "Ann", description: "Does things.", iconUrl: null, downloads: 1234567, ...fields });
const searchPage = (projects, nextOffset = null, total = 100) => ({ projects, total, nextOffset });
const release = (id, name, fields = {}) => ({
  id, name, number: name, channel: "Release", published: "2024-05-01T10:00:00Z", gameVersions: ["1.20.1"], loaders: ["fabric"], ...fields,
});

// Mounts the mods module at `hash`; the views follow the hash as the page shell would show them.
async function openMods({ hash = "#mods", clock = false, imgSources = [] } = {}) {
  const markup = (await Promise.all(markupIds.map(shippedElement))).join("\n");
  const ui = await openPage(browser, { markup, styles: ["/preview.css"], clock, imgSources });
  ui.page.setDefaultTimeout(15000);
  await ui.page.evaluate(async (hash) => {
    history.replaceState(null, "", hash);
    const { mountMods, modRouteFromHash } = await import("/mods.js");
    const route = () => {
      const h = location.hash;
      if (/^#modpacks\/[^/]+\/content\//.test(h)) return "pack-content-detail";
      if (h.startsWith("#modpacks/")) return "modpack-detail";
      if (modRouteFromHash(h)) return "mod-detail";
      return h.slice(1) || "game";
    };
    const show = () => {
      document.getElementById("mods").hidden = route() !== "mods";
      document.getElementById("mod-detail").hidden = !["mod-detail", "pack-content-detail"].includes(route());
    };
    window.addEventListener("hashchange", show, true);
    show();
    window.changed = [];
    const services = window.__harness.services;
    window.mods = mountMods({
      invoke: services.invoke, reveal: services.reveal, animate: services.animate, cancelMotion: services.cancelMotion,
      notify: services.notify, activeRoute: route, onInstalledChanged: (id) => window.changed.push(id),
    });
  }, hash);
  return ui;
}

const go = (page, hash) => page.evaluate((hash) => new Promise((resolve) => {
  window.addEventListener("hashchange", () => resolve(), { once: true });
  location.hash = hash;
}), hash);

async function nthCall(ui, command, n = 1) {
  await ui.page.waitForFunction(({ command, n }) => window.__harness.calls.filter((c) => c.command === command).length >= n, { command, n });
  return (await ui.calls()).filter((c) => c.command === command)[n - 1];
}

const callsOf = async (ui, command) => (await ui.calls()).filter((c) => c.command === command);

const text = (page, id) => page.evaluate((id) => {
  const element = document.getElementById(id);
  return element.hidden ? null : element.textContent;
}, id);

const rowsOf = (page) => page.evaluate(() => [...document.querySelectorAll("#mod-results .mod-result")].map((row) => ({
  title: row.querySelector(".tile-caption").textContent,
  html: row.querySelector(".tile-caption").innerHTML,
  summary: row.querySelector(".mod-result-summary").textContent,
  meta: row.querySelector(".mod-result-downloads").textContent,
  href: row.querySelector(".mod-result-link").getAttribute("href"),
  picture: row.querySelector("img").getAttribute("src"),
  add: row.querySelector(".mod-quick-add")
    ? { text: row.querySelector(".mod-quick-add").textContent, disabled: row.querySelector(".mod-quick-add").getAttribute("aria-disabled") }
    : null,
})));

// Waits until the rows' titles read `titles`.
async function rowsRead(ui, titles) {
  await ui.page.waitForFunction((titles) => JSON.stringify([...document.querySelectorAll("#mod-results .tile-caption")].map((c) => c.textContent)) === JSON.stringify(titles), titles);
}

const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR4nGP4z8DwHwyBDAAl/gP9GEQAAAAAAElFTkSuQmCC", "base64");

// Serves the catalog CDN with a generated picture (bytes that do not decode where the address says
// "broken"), and records every address asked for.
async function serveCdn(ui) {
  const requested = [];
  await ui.context.route(`${cdn}/**`, (route) => {
    const url = route.request().url();
    requested.push(url);
    if (url.includes("broken")) return route.fulfill({ status: 200, contentType: "image/png", body: "not a picture" });
    return route.fulfill({ status: 200, contentType: "image/png", body: png });
  });
  return requested;
}

const choose = (page, id, value) => page.evaluate(({ id, value }) => {
  const select = document.getElementById(id);
  select.value = value;
  select.dispatchEvent(new Event("change", { bubbles: true }));
}, { id, value });

test("typing is debounced to one search, a late older answer is dropped, and a repeated project updates in place", async () => {
  const ui = await openMods({ clock: new Date("2026-03-01T12:00:00Z") });
  const { page } = ui;
  await ui.answer("list_minecraft_modpacks", "resolve", []);
  const first = await nthCall(ui, "search_minecraft_mods", 1);
  assert.deepEqual(first.args.filters, { kind: "mod", query: "", gameVersion: "", loader: "", sort: "relevance", offset: 0 });
  await ui.resolve(first.id, searchPage([hit("AAAAAAAA", "Alpha")], 24));
  await rowsRead(ui, ["Alpha"]);

  await page.focus("#mod-search");
  for (const key of ["s", "o", "d"]) {
    await page.keyboard.type(key);
    await ui.clock.runFor(150);
  }
  // 300 ms after the first key, 150 ms after the last: nothing sent yet.
  assert.equal((await callsOf(ui, "search_minecraft_mods")).length, 1);
  await ui.clock.runFor(180);
  const typed = await nthCall(ui, "search_minecraft_mods", 2);
  assert.equal(typed.args.filters.query, "sod");
  assert.equal((await callsOf(ui, "search_minecraft_mods")).length, 2);

  await page.keyboard.type("a");
  await ui.clock.runFor(330);
  const newer = await nthCall(ui, "search_minecraft_mods", 3);
  await ui.resolve(newer.id, searchPage([hit("BBBBBBBB", "Sodalite"), hit("CCCCCCCC", "Sodium")], 24));
  await ui.resolve(typed.id, searchPage([hit("DDDDDDDD", "Stale answer")], 24));
  await rowsRead(ui, ["Sodalite", "Sodium"]);
  assert.equal(await text(page, "mod-results-count"), "2 of 100 mods");

  // The next page repeats Sodium with new data and ends the list.
  await page.click("#mods-more");
  const more = await nthCall(ui, "search_minecraft_mods", 4);
  assert.equal(more.args.filters.offset, 24);
  await ui.resolve(more.id, searchPage([hit("CCCCCCCC", "Sodium Extra", { downloads: 5 }), hit("EEEEEEEE", "Sodalite Plus")], null, 3));
  await rowsRead(ui, ["Sodalite", "Sodium Extra", "Sodalite Plus"]);
  const rows = await rowsOf(page);
  assert.equal(rows[1].meta, "5 downloads");
  assert.equal(await text(page, "mods-more"), null);
  await ui.close();
});

test("outside text stays text, bad hits are skipped, icons off the catalog CDN give none, and refusals show with Retry", async () => {
  const ui = await openMods();
  const { page } = ui;
  await ui.answer("list_minecraft_modpacks", "resolve", []);
  const first = await nthCall(ui, "search_minecraft_mods", 1);
  await ui.resolve(first.id, searchPage([
    hit("AAAAAAAA", "<b>Bold</b> <img src=x onerror=alert(1)>", { author: "<i>x</i>", iconUrl: `${cdn}/data/a/icon.png?size=2` }),
    hit("BBBBBBB", "Seven letters"),
    hit("CCCCCCCCC", "Nine letters"),
    hit("DDDDDDDD", "   "),
    hit("EEEEEEEE", 42),
    hit("FFFFFFFF", "T".repeat(300), { description: "d".repeat(5000), downloads: -4, iconUrl: `http://cdn.modrinth.com/data/f/icon.png` }),
    hit("GGGGGGGG", "Credentials", { iconUrl: "https://u:p@cdn.modrinth.com/data/g/icon.png", downloads: "many" }),
    hit("HHHHHHHH", "Other port", { iconUrl: "https://cdn.modrinth.com:8443/data/h/icon.png", author: null, description: null }),
    null,
    "text",
  ], null, 9));
  await page.waitForFunction(() => document.querySelectorAll("#mod-results .mod-result").length === 4);
  const rows = await rowsOf(page);
  assert.deepEqual(rows.map((r) => r.href), [
    "#mods/project/AAAAAAAA", "#mods/project/FFFFFFFF", "#mods/project/GGGGGGGG", "#mods/project/HHHHHHHH",
  ]);
  assert.equal(rows[0].title, "<b>Bold</b> <img src=x onerror=alert(1)>");
  assert.ok(!rows[0].html.includes("<b>"));
  assert.equal(rows[0].summary, "by <i>x</i> · Does things.");
  assert.equal(rows[1].title.length, 96);
  assert.equal(rows[1].meta, "0 downloads");
  assert.equal(rows[2].meta, "0 downloads");
  assert.equal(rows[3].summary, "");
  assert.deepEqual(rows.map((r) => r.picture), [null, null, null, null]);
  assert.equal(await page.locator("#mod-results img:not([hidden])").count(), 0);

  // A refusal of the filters arrives as a search error; Retry asks again with the same filters.
  await page.fill("#mod-game-version", "latest");
  await page.press("#mod-game-version", "Enter");
  const refused = await nthCall(ui, "search_minecraft_mods", 2);
  assert.equal(refused.args.filters.gameVersion, "latest");
  await ui.reject(refused.id, "Enter a Minecraft version, for example 1.21.1.");
  await page.waitForFunction(() => !document.getElementById("mods-retry").hidden);
  assert.equal(await text(page, "mod-results-status"), "Enter a Minecraft version, for example 1.21.1.");
  assert.equal(await text(page, "mods-more"), null);
  await page.click("#mods-retry");
  const again = await nthCall(ui, "search_minecraft_mods", 3);
  await ui.reject(again.id, { code: 500 });
  await page.waitForFunction(() => document.getElementById("mod-results-status").textContent === "Could not load the catalog. Try again.");
  await ui.close();
});

test("a target fixes the filters; Vanilla leaves mods not actionable; one install at a time; its notes and failures", async () => {
  const ui = await openMods();
  const { page } = ui;
  await ui.answer("minecraft_modpack_details", "resolve", { pack: fabric, content: [] });
  await ui.resolve((await nthCall(ui, "list_minecraft_modpacks", 1)).id, [fabric, vanilla]);
  await ui.resolve((await nthCall(ui, "search_minecraft_mods", 1)).id, searchPage([hit("AAAAAAAA", "Alpha")]));
  await page.waitForFunction(() => !document.getElementById("mods-install-target").hidden);
  assert.deepEqual(await page.$$eval("#mods-install-target option", (o) => o.map((x) => x.textContent)),
    ["No modpack selected", "Fabric Pack · 1.20.1 · Fabric", "Plain Pack · 1.20.1 · Vanilla"]);

  const answerSearch = async (n, projects) => {
    const call = await nthCall(ui, "search_minecraft_mods", n);
    await ui.resolve(call.id, searchPage(projects));
    return call;
  };
  const addState = () => page.$$eval("#mod-results .mod-quick-add", (b) => b.map((x) => [x.textContent, x.getAttribute("aria-disabled")]));

  await choose(page, "mods-install-target", vanilla.id);
  const vanillaMods = await answerSearch(2, [hit("AAAAAAAA", "Alpha"), hit("BBBBBBBB", "Beta")]);
  assert.deepEqual(vanillaMods.args.filters, { kind: "mod", query: "", gameVersion: "1.20.1", loader: "", sort: "relevance", offset: 0 });
  await page.waitForFunction(() => document.querySelectorAll("#mod-results .mod-quick-add").length === 2);
  assert.deepEqual(await addState(), [["Add", "true"], ["Add", "true"]]);
  // The row's own arrow gives way to the button.
  assert.deepEqual(await page.$$eval("#mod-results .mod-result-next", (n) => n.map((x) => getComputedStyle(x).display)), ["none", "none"]);
  assert.deepEqual(await page.evaluate(() => [document.getElementById("mod-game-version").readOnly, document.getElementById("mod-loader").disabled]), [true, true]);
  assert.equal(await text(page, "mods-target-back"), " Plain Pack");

  for (const [n, category] of [[3, "resourcepack"], [4, "shader"], [5, "datapack"]]) {
    await page.click(`[data-mod-category="${category}"]`);
    const call = await answerSearch(n, [hit("CCCCCCCC", "Gamma")]);
    assert.equal(call.args.filters.kind, category);
    await page.waitForFunction(() => document.querySelector("#mod-results .mod-quick-add")?.getAttribute("aria-disabled") === "false");
  }
  // The data pack's note ends with the world rule.
  await page.click("#mod-results .mod-quick-add");
  const dataPack = await nthCall(ui, "install_minecraft_content", 1);
  assert.deepEqual(dataPack.args, { packId: vanilla.id, kind: "datapack", projectId: "CCCCCCCC", releaseId: null });
  await ui.resolve(dataPack.id, { added: 1, releaseId: "RRRRRRRR", fileName: "gamma.zip" });
  await page.waitForFunction(() => document.getElementById("mods-install-status").textContent === "Gamma: Added to Plain Pack. Minecraft enables data packs per world.");

  // Back to mods on the Fabric modpack: an install runs and the target select refuses a change.
  await page.click('[data-mod-category="mod"]');
  await answerSearch(6, []);
  await choose(page, "mods-install-target", fabric.id);
  await answerSearch(7, [hit("AAAAAAAA", "Alpha"), hit("BBBBBBBB", "Beta")]);
  await page.waitForFunction(() => document.querySelectorAll('#mod-results .mod-quick-add[aria-disabled="false"]').length === 2);
  await page.click("#mod-results .mod-quick-add");
  const install = await nthCall(ui, "install_minecraft_content", 2);
  assert.deepEqual(await addState(), [["Adding…", "true"], ["Add", "true"]]);
  assert.equal(await page.$eval("#mod-results .mod-quick-add", (b) => b.getAttribute("aria-busy")), "true");
  assert.equal(await text(page, "mods-install-status"), "Adding Alpha to Fabric Pack…");
  await choose(page, "mods-install-target", vanilla.id);
  assert.equal(await page.$eval("#mods-install-target", (s) => s.value), fabric.id);
  assert.equal((await callsOf(ui, "search_minecraft_mods")).length, 7);
  await ui.resolve(install.id, { added: 3, releaseId: "RRRRRRRR", fileName: "alpha.jar" });
  await page.waitForFunction(() => document.getElementById("mods-install-status").textContent === "Alpha: Added to Fabric Pack with 2 required dependencies.");
  assert.deepEqual(await addState(), [["Installed", "true"], ["Add", "false"]]);

  // Failures: expected refusals stay beside the button; unexpected ones and non-text ones raise one notice.
  const failures = [
    ["Choose a modpack with a supported mod loader to install mods.", "Choose a modpack with a supported mod loader to install mods.", false],
    ["The mod download failed. Try again.", "The mod download failed. Try again.", true],
    [{ code: 7 }, "Could not add this release. Try again.", true],
  ];
  let n = 3;
  for (const [reason, shown, noticed] of failures) {
    const before = (await ui.notices()).length;
    await page.click("#mod-results .mod-result:nth-child(2) .mod-quick-add");
    const call = await nthCall(ui, "install_minecraft_content", n++);
    await ui.reject(call.id, reason);
    await page.waitForFunction((shown) => document.querySelector("#mod-results .mod-result:nth-child(2) .mod-quick-error").textContent === shown, shown);
    assert.equal(await text(page, "mods-install-status"), `Beta: ${shown}`);
    const notices = (await ui.notices()).slice(before);
    assert.deepEqual(notices, noticed ? [{ kind: "failure", title: "Could not install Beta", message: shown, tone: "error" }] : []);
  }
  // "No modpack selected" unlocks and empties both filters.
  await choose(page, "mods-install-target", "");
  assert.deepEqual(await page.evaluate(() => {
    const version = document.getElementById("mod-game-version");
    const loader = document.getElementById("mod-loader");
    return [version.value, version.readOnly, loader.value, loader.disabled];
  }), ["", false, "", false]);
  await ui.close();
});

test("a project from the results shows at once; a direct address loads it; the page adds to the chosen modpack", async () => {
  const ui = await openMods({ imgSources: [cdn] });
  const { page } = ui;
  const requested = await serveCdn(ui);
  await ui.resolve((await nthCall(ui, "list_minecraft_modpacks", 1)).id, [fabric, vanilla]);
  await ui.answer("list_minecraft_modpacks", "resolve", [fabric, vanilla]);
  await ui.answer("minecraft_modpack_details", "resolve", { pack: fabric, content: [] });
  await ui.resolve((await nthCall(ui, "search_minecraft_mods", 1)).id, searchPage([hit("AAAAAAAA", "Alpha", { iconUrl: `${cdn}/data/AAAAAAAA/icon.png` })]));
  await rowsRead(ui, ["Alpha"]);
  await page.waitForFunction(() => !document.querySelector("#mod-results img").hidden);
  await page.click("#mod-results .mod-result-link");
  await page.waitForFunction(() => location.hash === "#mods/project/AAAAAAAA");
  assert.equal(await text(page, "mod-detail-title"), "Alpha");
  assert.equal(await text(page, "mod-detail-meta"), "by Ann · 1.2M downloads");
  assert.equal(await text(page, "mod-project-status"), null);
  await page.waitForFunction(() => !document.getElementById("mod-project-image").hidden);
  assert.deepEqual(requested, [`${cdn}/data/AAAAAAAA/icon.png`]);
  const project = await nthCall(ui, "minecraft_mod_project", 1);
  assert.deepEqual(project.args, { id: "AAAAAAAA", kind: "mod" });
  await ui.resolve(project.id, {
    ...hit("AAAAAAAA", "Alpha", { author: "" }), loaders: ["fabric", "quilt"], gameVersions: [], gallery: [],
  });
  await page.waitForFunction(() => !document.getElementById("mod-install").hidden);
  assert.equal(await text(page, "mod-detail-meta"), "by Ann · 1.2M downloads");
  assert.deepEqual(await page.$$eval("#mod-project-loaders li", (l) => l.map((x) => x.textContent)), ["fabric", "quilt"]);
  assert.deepEqual(await page.$$eval("#mod-project-versions li", (l) => l.map((x) => x.textContent)), ["Not specified"]);

  // Two modpacks: none is preselected and the button stays disabled until one is chosen.
  await page.waitForFunction(() => document.getElementById("mod-install-target").options[0].textContent === "Choose a modpack");
  assert.equal(await page.$eval("#mod-install-button", (b) => b.disabled), true);
  await choose(page, "mod-install-target", vanilla.id);
  assert.equal(await text(page, "mod-install-feedback"), "Choose a modpack with a mod loader to install mods.");
  assert.equal(await page.$eval("#mod-install-button", (b) => b.disabled), true);
  await choose(page, "mod-install-target", fabric.id);
  await page.waitForFunction(() => !document.getElementById("mod-install-button").disabled);

  // Versions: an add button on releases that fit, then "Installed" and "View modpack" after an add.
  await page.click("#mod-versions-tab");
  const versions = await nthCall(ui, "minecraft_mod_versions", 1);
  assert.deepEqual(versions.args, { id: "AAAAAAAA", offset: 0 });
  const many = ["1.20.1", "1.20", "1.19.4", "1.19.3", "1.19.2", "1.19.1", "1.19", "1.18.2"];
  await ui.resolve(versions.id, {
    versions: [
      release("R0000001", "Alpha 2.0", { number: "2.0.0", gameVersions: many, loaders: ["fabric", "quilt"] }),
      release("R0000002", "Alpha 1.0", { gameVersions: ["1.19.2"], published: "not a date", channel: "Beta" }),
    ],
    nextOffset: null,
  });
  await page.waitForFunction(() => document.querySelectorAll("#mod-version-list li").length === 2);
  const releaseRows = () => page.$$eval("#mod-version-list li", (rows) => rows.map((row) => ({
    text: row.querySelector(".pack-content-copy").textContent,
    date: row.querySelector("time")?.getAttribute("datetime") ?? null,
    badges: [...row.querySelectorAll(".pack-file-status")].map((b) => b.textContent),
    action: row.querySelector("button") ? [row.querySelector("button").textContent, row.querySelector("button").getAttribute("aria-label"), row.querySelector("button").hidden] : null,
  })));
  const drawn = await releaseRows();
  assert.equal(drawn[0].text, "Alpha 2.02.0.01.20.1, 1.20, 1.19.4, 1.19.3, 1.19.2, 1.19.1 +2 · fabric, quilt");
  assert.equal(drawn[0].date, "2024-05-01T10:00:00Z");
  assert.deepEqual(drawn[0].action, ["Add version", "Add Alpha 2.0 to Fabric Pack", false]);
  assert.deepEqual(drawn[1], { text: "Alpha 1.01.19.2 · fabric", date: null, badges: ["Beta"], action: null });
  assert.equal(await text(page, "mod-versions-more"), null);

  await page.click("#mod-version-list li button");
  const add = await nthCall(ui, "install_minecraft_content", 1);
  assert.deepEqual(add.args, { packId: fabric.id, kind: "mod", projectId: "AAAAAAAA", releaseId: "R0000001" });
  assert.equal(await text(page, "mod-install-feedback"), "Checking compatibility and downloading into Fabric Pack…");
  assert.equal(await text(page, "mod-install-button"), "Adding…");
  await ui.resolve(add.id, { added: 1, releaseId: "R0000001", fileName: "alpha-2.jar" });
  await page.waitForFunction(() => document.getElementById("mod-install-button").textContent === "Installed");
  assert.equal(await text(page, "mod-install-feedback"), "Added to Fabric Pack.");
  assert.equal(await page.$eval("#mod-install-back", (a) => [a.hidden, a.getAttribute("href")].join(" ")), "false #modpacks/local%3Afabric");
  const after = await releaseRows();
  assert.deepEqual(after.map((r) => [r.badges, r.action]), [[["Release", "Installed"], null], [["Beta"], null]]);

  // Opened directly, the same project says it is loading and knows no author.
  const direct = await openMods({ hash: "#mods/project/mod/BBBBBBBB" });
  await direct.answer("list_minecraft_modpacks", "resolve", [fabric]);
  await direct.answer("minecraft_modpack_details", "resolve", { pack: fabric, content: [] });
  assert.equal(await text(direct.page, "mod-project-status"), "Loading project…");
  assert.equal(await text(direct.page, "mod-detail-title"), "Mod");
  const loaded = await nthCall(direct, "minecraft_mod_project", 1);
  await direct.resolve(loaded.id, { ...hit("BBBBBBBB", "Beta", { author: "" }), loaders: [], gameVersions: ["1.20.1"], gallery: [] });
  await direct.page.waitForFunction(() => document.getElementById("mod-detail-meta").textContent === "1.2M downloads");
  assert.equal(await text(direct.page, "mod-project-status"), null);
  // One modpack is preselected.
  await direct.page.waitForFunction(() => document.getElementById("mod-install-target").value === "local:fabric");
  await direct.close();

  // A damaged answer, a refusal and a rejection that is not a text.
  for (const [how, value, shown] of [
    ["resolve", { id: "CCCCCCCC", title: "" }, "This project could not be loaded."],
    ["reject", "This project is no longer available.", "This project is no longer available."],
    ["reject", 404, "Could not load this project."],
  ]) {
    const other = await openMods({ hash: "#mods/project/shader/CCCCCCCC" });
    const call = await nthCall(other, "minecraft_mod_project", 1);
    assert.deepEqual(call.args, { id: "CCCCCCCC", kind: "shader" });
    await (how === "resolve" ? other.resolve(call.id, value) : other.reject(call.id, value));
    await other.page.waitForFunction((shown) => document.getElementById("mod-project-status").textContent === shown, shown);
    assert.equal(await text(other.page, "mod-detail-title"), "Shader pack");
    await other.close();
  }
  await ui.close();
});

test("the gallery keeps CDN pictures only, the viewer falls back to the small picture, then closes with its sentence", async () => {
  const ui = await openMods({ hash: "#mods/project/AAAAAAAA", imgSources: [cdn] });
  const { page } = ui;
  const requested = await serveCdn(ui);
  const call = await nthCall(ui, "minecraft_mod_project", 1);
  await ui.resolve(call.id, {
    ...hit("AAAAAAAA", "Alpha"), loaders: [], gameVersions: [],
    gallery: [
      { url: `${cdn}/data/AAAAAAAA/images/one.png`, fullUrl: `${cdn}/data/AAAAAAAA/images/broken-full.png`, title: "<b>Cave</b>", description: "" },
      { url: "https://elsewhere.example/one.png", fullUrl: `${cdn}/data/AAAAAAAA/images/two.png`, title: "Off the CDN" },
      { url: `${cdn}/data/AAAAAAAA/images/three.png`, fullUrl: "https://elsewhere.example/big.png", title: "" },
      { url: `${cdn}/data/AAAAAAAA/images/broken-small.png`, fullUrl: `${cdn}/data/AAAAAAAA/images/broken-big.png`, title: "Gone" },
    ],
  });
  await page.waitForFunction(() => !document.getElementById("mod-project-tabs").hidden);
  await page.click("#mod-screenshots-tab");
  const tiles = await page.$$eval("#mod-project-gallery .mod-gallery-tile", (t) => t.map((x) => x.getAttribute("aria-label")));
  assert.deepEqual(tiles, ["Open <b>Cave</b>", "Open Screenshot 2", "Open Gone"]);

  const viewerState = () => page.evaluate(() => {
    const image = document.getElementById("mod-gallery-image");
    return { open: document.getElementById("mod-gallery-dialog").open, src: image.getAttribute("src"), shown: !image.hidden, alt: image.alt };
  });
  await page.click('[aria-label="Open <b>Cave</b>"]');
  await page.waitForFunction(() => !document.getElementById("mod-gallery-image").hidden);
  assert.deepEqual(await viewerState(), { open: true, src: `${cdn}/data/AAAAAAAA/images/one.png`, shown: true, alt: "<b>Cave</b>" });
  assert.ok(requested.includes(`${cdn}/data/AAAAAAAA/images/broken-full.png`));
  await page.click("#mod-gallery-image");
  assert.deepEqual(await viewerState(), { open: false, src: null, shown: false, alt: "<b>Cave</b>" });

  // A full picture off the CDN is never asked for: the small one opens.
  await page.click('[aria-label="Open Screenshot 2"]');
  await page.waitForFunction(() => !document.getElementById("mod-gallery-image").hidden);
  assert.equal((await viewerState()).src, `${cdn}/data/AAAAAAAA/images/three.png`);
  await page.keyboard.press("Escape");

  // Both pictures fail: the viewer closes and says so under the gallery.
  await page.click('[aria-label="Open Gone"]');
  await page.waitForFunction(() => !document.getElementById("mod-gallery-error").hidden);
  assert.equal((await viewerState()).open, false);
  assert.equal(await text(page, "mod-gallery-error"), "Could not load this screenshot.");
  assert.ok(requested.includes(`${cdn}/data/AAAAAAAA/images/broken-big.png`));
  assert.ok(requested.includes(`${cdn}/data/AAAAAAAA/images/broken-small.png`));
  assert.ok(requested.every((url) => url.startsWith(`${cdn}/data/`)));
  await ui.close();
});

// An installed mod opened from a modpack, as the modpack page hands it over.
function installedContext(fields = {}) {
  return {
    entry: {
      kind: "mods", fileName: "alpha-1.0.jar", name: "Alpha", version: "1.0.0", source: "modrinth",
      projectId: "AAAAAAAA", releaseId: "R0000002", iconUrl: null, disabled: false, bytes: 4096,
    },
    pack: fabric,
    backHref: "#modpacks/local%3Afabric",
    packName: "Fabric Pack",
    fallbackIcon: "#i-mods",
    size: "4 KB",
    status: "Enabled",
    error: "",
    ...fields,
  };
}

async function openInstalled(ui, context) {
  const hash = `#modpacks/local%3Afabric/content/mods/${encodeURIComponent(context.entry.fileName)}`;
  if (await ui.page.evaluate(() => location.hash) !== hash) await go(ui.page, hash);
  await ui.page.evaluate((context) => window.mods.showInstalledProject(context), context);
}

test("an installed mod lists the releases that fit, switches by dialog, and a refused switch keeps the dialog", async () => {
  const ui = await openMods({ hash: "#game" });
  const { page } = ui;
  await openInstalled(ui, installedContext());
  assert.equal(await text(page, "mod-detail-title"), "Alpha");
  assert.deepEqual(await page.$$eval("#mod-installed-info > div", (rows) => rows.map((r) => r.textContent)),
    ["ModpackFabric Pack", "Filealpha-1.0.jar", "Version / build1.0.0", "Size4 KB", "StatusEnabled"]);
  assert.equal(await text(page, "mod-manage-meta"), "Fabric Pack · 1.0.0");
  assert.equal(await page.evaluate(() => document.activeElement.id), "mod-detail-back");
  const project = await nthCall(ui, "minecraft_mod_project", 1);
  await ui.resolve(project.id, { ...hit("AAAAAAAA", "Alpha", { author: "" }), loaders: ["fabric"], gameVersions: ["1.20.1"], gallery: [] });
  await page.waitForFunction(() => document.getElementById("mod-detail-meta").textContent === "1.2M downloads");

  // "Change version" opens the Versions tab; the list asks for the modpack's releases only.
  await page.click("#mod-manage-versions");
  assert.equal(await page.evaluate(() => document.activeElement.id), "mod-versions-tab");
  const versions = await nthCall(ui, "minecraft_mod_versions", 1);
  assert.deepEqual(versions.args, { id: "AAAAAAAA", offset: 0, packId: fabric.id });
  await ui.resolve(versions.id, {
    versions: [
      release("R0000001", "Alpha 2.0", { number: "2.0.0" }),
      release("R0000002", "Alpha 1.0", { number: "1.0.0" }),
      release("R0000003", "Alpha for Forge", { loaders: ["forge"] }),
      release("R0000004", "Alpha for 1.19", { gameVersions: ["1.19.2"] }),
    ],
    nextOffset: 20,
  });
  await page.waitForFunction(() => document.querySelectorAll("#mod-version-list li").length === 2);
  assert.deepEqual(await page.$$eval("#mod-version-list li", (rows) => rows.map((r) => [
    r.querySelector(".pack-content-name").textContent, r.querySelector("button")?.getAttribute("aria-label") ?? null,
    !!r.querySelector(".is-installed"),
  ])), [["Alpha 2.0", "Install version Alpha 2.0", false], ["Alpha 1.0", null, true]]);
  assert.equal(await text(page, "mod-versions-more"), "Load more");

  // A refused switch keeps the dialog open with the sentence; Escape is refused while it runs.
  await page.click('[aria-label="Install version Alpha 2.0"]');
  assert.equal(await page.evaluate(() => document.activeElement.id), "mod-manage-cancel");
  assert.equal(await text(page, "mod-manage-title"), "Change mod version?");
  assert.equal(await text(page, "mod-manage-description"), "Alpha will change in Fabric Pack. Required dependencies may be added.");
  assert.deepEqual([await text(page, "mod-manage-from"), await text(page, "mod-manage-to")], ["1.0.0", "2.0.0"]);
  await page.click("#mod-manage-confirm");
  const change = await nthCall(ui, "change_installed_mod_version", 1);
  assert.deepEqual(change.args, { packId: fabric.id, fileName: "alpha-1.0.jar", projectId: "AAAAAAAA", currentReleaseId: "R0000002", releaseId: "R0000001" });
  assert.equal(await text(page, "mod-manage-confirm"), "Installing…");
  await page.keyboard.press("Escape");
  assert.equal(await page.$eval("#mod-manage-dialog", (d) => d.open), true);
  await ui.reject(change.id, "The installed mod changed. Reopen it and try again.");
  await page.waitForFunction(() => document.getElementById("mod-manage-confirm").textContent === "Install version");
  assert.equal(await text(page, "mod-manage-feedback"), "The installed mod changed. Reopen it and try again.");
  assert.equal(await page.$eval("#mod-manage-feedback", (f) => f.hasAttribute("data-error")), true);
  assert.equal(await page.$eval("#mod-manage-dialog", (d) => d.open), true);
  assert.deepEqual(await page.evaluate(() => window.changed), []);

  // Confirmed again, the answer names the new file: the page moves to it and the modpack refreshes.
  await page.click("#mod-manage-confirm");
  const second = await nthCall(ui, "change_installed_mod_version", 2);
  await ui.resolve(second.id, { added: 1, releaseId: "R0000001", fileName: "alpha-2.0.jar" });
  await page.waitForFunction(() => location.hash === "#modpacks/local%3Afabric/content/mods/alpha-2.0.jar");
  assert.equal(await page.$eval("#mod-manage-dialog", (d) => d.open), false);
  assert.deepEqual(await page.evaluate(() => window.changed), [fabric.id]);

  // A switch answered without a file name returns to the modpack.
  await openInstalled(ui, installedContext({ entry: { ...installedContext().entry, fileName: "alpha-2.0.jar", releaseId: "R0000001" } }));
  await ui.resolve((await nthCall(ui, "minecraft_mod_project", 2)).id, { ...hit("AAAAAAAA", "Alpha"), loaders: [], gameVersions: [], gallery: [] });
  await page.click("#mod-manage-versions");
  await ui.resolve((await nthCall(ui, "minecraft_mod_versions", 2)).id, { versions: [release("R0000002", "Alpha 1.0")], nextOffset: null });
  await page.click('[aria-label="Install version Alpha 1.0"]');
  await page.click("#mod-manage-confirm");
  await ui.resolve((await nthCall(ui, "change_installed_mod_version", 3)).id, { added: 0, releaseId: "R0000002", fileName: null });
  await page.waitForFunction(() => location.hash === "#modpacks/local%3Afabric");
  await ui.close();
});

test("removal: the dialog by keyboard, Cancel forgets it, a confirmed one returns to the modpack", async () => {
  const ui = await openMods({ hash: "#game" });
  const { page } = ui;
  // A disabled mod cannot switch, but can be removed; the menu's "remove" opens the dialog at once.
  const context = installedContext({ action: "remove", entry: { ...installedContext().entry, disabled: true } });
  await openInstalled(ui, context);
  assert.equal(await page.$eval("#mod-manage-dialog", (d) => [d.open, d.dataset.mode].join(" ")), "true remove");
  assert.equal(await text(page, "mod-manage-versions"), null);
  assert.equal(await text(page, "mod-manage-meta"), "Fabric Pack · 1.0.0 · Disabled");
  assert.equal(await text(page, "mod-manage-description"), "Alpha will be removed only from Fabric Pack.");
  assert.equal(await text(page, "mod-manage-compare"), null);
  assert.equal(await page.evaluate(() => document.activeElement.id), "mod-manage-cancel");
  await page.keyboard.press("Enter");
  assert.equal(await page.$eval("#mod-manage-dialog", (d) => d.open), false);
  assert.equal((await callsOf(ui, "remove_installed_mod")).length, 0);

  // Cancel and open again within one task: the late close event must not forget the new action.
  await page.evaluate(() => {
    document.getElementById("mod-manage-remove").click();
    document.getElementById("mod-manage-cancel").click();
    document.getElementById("mod-manage-remove").click();
  });
  await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
  assert.equal(await page.$eval("#mod-manage-dialog", (d) => d.open), true);
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "mod-manage-confirm");
  await page.keyboard.press("Enter");
  const removal = await nthCall(ui, "remove_installed_mod", 1);
  assert.deepEqual(removal.args, { packId: fabric.id, fileName: "alpha-1.0.jar" });
  assert.equal(await text(page, "mod-manage-feedback"), "Moving mod to the backup folder…");
  await page.keyboard.press("Escape");
  assert.equal(await page.$eval("#mod-manage-dialog", (d) => d.open), true);
  await ui.resolve(removal.id, null);
  await page.waitForFunction(() => location.hash === "#modpacks/local%3Afabric");
  assert.deepEqual(await page.evaluate(() => window.changed), [fabric.id]);
  // A file without catalog metadata shows its facts only and asks the catalog nothing.
  const asked = (await callsOf(ui, "minecraft_mod_project")).length;
  await openInstalled(ui, installedContext({ entry: { ...installedContext().entry, fileName: "own.jar", projectId: null } }));
  assert.deepEqual(await page.$$eval("[data-project-tab]", (t) => t.filter((x) => !x.hidden).map((x) => x.textContent)), ["Info"]);
  assert.equal((await callsOf(ui, "minecraft_mod_project")).length, asked);
  assert.equal(await text(page, "mod-detail-title"), "Alpha");
  await ui.close();
});

test("the project tabs by keyboard: arrows wrap, Home and End jump, and the panels follow", async () => {
  const ui = await openMods({ hash: "#mods/project/AAAAAAAA" });
  const { page } = ui;
  await ui.answer("list_minecraft_modpacks", "resolve", []);
  await ui.answer("minecraft_mod_versions", "resolve", { versions: [], nextOffset: null });
  await ui.resolve((await nthCall(ui, "minecraft_mod_project", 1)).id, { ...hit("AAAAAAAA", "Alpha"), loaders: [], gameVersions: [], gallery: [] });
  await page.waitForFunction(() => !document.getElementById("mod-project-tabs").hidden);
  assert.equal(await text(page, "mod-install-feedback"), "Create a modpack first in Modpacks.");
  await page.focus("#mod-info-tab");
  const state = () => page.evaluate(() => ({
    focused: document.activeElement.id,
    selected: [...document.querySelectorAll("[data-project-tab]")].filter((t) => t.getAttribute("aria-selected") === "true").map((t) => t.id),
    tabbable: [...document.querySelectorAll("[data-project-tab]")].filter((t) => t.tabIndex === 0).map((t) => t.id),
    panels: ["mod-project-about", "mod-versions-panel", "mod-screenshots-panel"].filter((id) => !document.getElementById(id).hidden),
  }));
  const steps = [
    ["ArrowLeft", "mod-screenshots-tab", "mod-screenshots-panel"],
    ["ArrowRight", "mod-info-tab", "mod-project-about"],
    ["ArrowRight", "mod-versions-tab", "mod-versions-panel"],
    ["Home", "mod-info-tab", "mod-project-about"],
    ["End", "mod-screenshots-tab", "mod-screenshots-panel"],
  ];
  for (const [key, tab, panel] of steps) {
    await page.keyboard.press(key);
    assert.deepEqual(await state(), { focused: tab, selected: [tab], tabbable: [tab], panels: [panel] }, key);
  }
  assert.equal(await text(page, "mod-versions-status"), "No versions published for this project.");
  assert.equal((await callsOf(ui, "minecraft_mod_versions")).length, 1);
  assert.equal(await text(page, "mod-gallery-empty"), "No screenshots published for this project.");
  await ui.close();
});

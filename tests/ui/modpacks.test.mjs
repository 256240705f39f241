// The modpacks screen and the modpack page on the page's own markup, with a scripted invoke: the
// races (version lists, pictures, detail loads), the picture rules with generated files, the
// favourites' storage, the menus by keyboard, and outside text that must stay text.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, shippedElement } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const markupIds = [
  "modpacks", "modpack-detail", "mods", "modpack-menu", "installed-mod-menu", "modpack-action-dialog",
  "pack-screenshot-dialog", "modpack-dialog",
];

const pack = (id, name, fields = {}) => ({ id, name, gameVersion: "1.20.1", loader: "Fabric", local: true, hasImage: false, ...fields });
const entry = (kind, fileName, fields = {}) => ({
  kind, fileName, name: fileName.replace(/\.[^.]+$/, ""), version: "", source: "", projectId: null, releaseId: null,
  iconUrl: null, disabled: false, bytes: 2048, ...fields,
});

// Mounts the screen at `hash`, with object URLs counted and the callbacks recorded.
async function openScreen({ hash = "#game", storage = {}, callbacks = true } = {}) {
  const markup = (await Promise.all(markupIds.map(shippedElement))).join("\n");
  const ui = await openPage(browser, { markup, styles: ["/preview.css"], storage, clock: false });
  await ui.page.evaluate(async ({ hash, callbacks }) => {
    const live = new Set();
    window.urls = { created: 0, revoked: 0, live };
    const create = URL.createObjectURL.bind(URL);
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (blob) => { const url = create(blob); window.urls.created += 1; live.add(url); return url; };
    URL.revokeObjectURL = (url) => { window.urls.revoked += 1; live.delete(url); revoke(url); };
    window.shown = [];
    window.opened = [];
    window.browsed = [];
    // A small picture of one colour, as the back end would hand it over.
    window.picture = async (color, width = 4, height = 4, type = "image/png") => {
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext("2d");
      context.fillStyle = color;
      context.fillRect(0, 0, width, height);
      return (await canvas.convertToBlob({ type })).arrayBuffer();
    };
    window.settlePicture = async (id, color) => window.__harness.settle(id, "resolve", color ? await window.picture(color) : new ArrayBuffer(0));
    history.replaceState(null, "", hash);
    const { mountModpacks, detailIdFromHash, packContentFromHash } = await import("/modpacks.js");
    const route = () => {
      const h = location.hash;
      if (packContentFromHash(h)) return "pack-content-detail";
      if (detailIdFromHash(h)) return "modpack-detail";
      return h.slice(1);
    };
    for (const id of ["modpacks", "modpack-detail"]) document.getElementById(id).hidden = id !== route();
    window.addEventListener("hashchange", () => {
      for (const id of ["modpacks", "modpack-detail"]) document.getElementById(id).hidden = id !== route();
    }, true);
    const services = window.__harness.services;
    window.screen = mountModpacks({
      invoke: services.invoke,
      reveal: services.reveal,
      animate: services.animate,
      activeRoute: route,
      ...(callbacks ? {
        onShowPack: (p) => window.shown.push(p && p.name),
        onOpenEntry: (context) => window.opened.push(JSON.parse(JSON.stringify(context))),
        onBrowse: (p, category) => window.browsed.push([p.id, category]),
      } : {}),
    });
  }, { hash, callbacks });
  return ui;
}

const go = (page, hash) => page.evaluate((hash) => new Promise((resolve) => {
  window.addEventListener("hashchange", () => resolve(), { once: true });
  location.hash = hash;
}), hash);

// Waits until the scripted invoke has received `n` calls of `command` and returns the last one.
async function nthCall(ui, command, n = 1) {
  await ui.page.waitForFunction(({ command, n }) => window.__harness.calls.filter((c) => c.command === command).length >= n, { command, n });
  return (await ui.calls()).filter((c) => c.command === command)[n - 1];
}

const text = (page, id) => page.evaluate((id) => {
  const element = document.getElementById(id);
  return element.hidden ? null : element.textContent;
}, id);

const cardsOf = (page) => page.evaluate(() => [...document.querySelectorAll("#modpack-grid .modpack-tile")].filter((c) => !c.hidden).map((c) => ({
  name: c.querySelector("h2").textContent,
  html: c.querySelector("h2").innerHTML,
  meta: c.querySelector(".modpack-meta").textContent,
  opener: c.querySelector(".modpack-link").tagName,
  href: c.querySelector(".modpack-link").getAttribute("href"),
  label: c.querySelector(".modpack-link").getAttribute("aria-label"),
  favorite: c.querySelector(".favorite-toggle")?.getAttribute("aria-pressed") ?? null,
})));

async function listWith(ui, active, trashed = []) {
  await ui.answer("list_minecraft_modpacks", "resolve", active);
  await ui.answer("list_trashed_minecraft_modpacks", "resolve", trashed);
}

test("a loader change mid-load drops the older list, keeps the wanted version and groups the rest", async () => {
  const ui = await openScreen();
  const { page } = ui;
  await listWith(ui, []);
  await go(page, "#modpacks");
  await page.waitForFunction(() => !document.getElementById("modpack-create").disabled);
  await page.click("#modpack-create");
  assert.equal(await page.evaluate(() => document.activeElement.id), "modpack-name");
  const first = await nthCall(ui, "minecraft_modpack_versions", 1);
  assert.deepEqual(first.args, { loader: "Fabric", refresh: false });
  await page.selectOption("#modpack-loader", "Quilt");
  const second = await nthCall(ui, "minecraft_modpack_versions", 2);
  assert.deepEqual(second.args, { loader: "Quilt", refresh: false });
  const select = () => page.evaluate(() => {
    const s = document.getElementById("modpack-version");
    return {
      disabled: s.disabled, value: s.value, submit: document.getElementById("modpack-submit").disabled,
      groups: [...s.children].map((g) => g.tagName === "OPTGROUP" ? [g.label, ...[...g.children].map((o) => o.value)] : g.textContent),
      feedback: document.getElementById("modpack-version-feedback").hidden ? null : [
        document.getElementById("modpack-version-status").textContent, !document.getElementById("modpack-version-retry").hidden],
    };
  });
  // The Fabric answer comes last and is dropped: the Quilt list is the one still wanted.
  await ui.resolve(second.id, { versions: [
    { id: "1.20.1", type: "release" }, { id: "24w10a", type: "snapshot" }, { id: "1.19.4", type: "release" },
    { id: "b1.7.3", type: "old_beta" }, { id: "rd-132211", type: "old_alpha" },
  ], cached: false });
  await ui.resolve(first.id, { versions: [{ id: "9.9.9", type: "release" }], cached: false });
  assert.deepEqual(await select(), {
    disabled: false, value: "1.20.1", submit: false, feedback: null,
    groups: [["Releases", "1.20.1", "1.19.4"], ["Snapshots & previews", "24w10a"], ["Older versions", "b1.7.3", "rd-132211"]],
  });
  await page.selectOption("#modpack-version", "24w10a");
  const cases = [
    // [loader, answer, value after]
    ["Forge", { versions: [{ id: "1.20.1", type: "release" }, { id: "24w10a", type: "snapshot" }], cached: false }, "24w10a"],
    ["Vanilla", { versions: [{ id: "24w11a", type: "snapshot" }, { id: "1.20.4", type: "release" }], cached: false }, "1.20.4"],
    // The fallback chosen last became the wanted version in its turn.
    ["NeoForge", { versions: [{ id: "24w10a", type: "snapshot" }, { id: "1.20.4", type: "release" }], cached: false }, "1.20.4"],
  ];
  let n = 2;
  for (const [loader, answer, value] of cases) {
    await page.selectOption("#modpack-loader", loader);
    const call = await nthCall(ui, "minecraft_modpack_versions", ++n);
    assert.equal(call.args.loader, loader);
    assert.equal((await select()).groups[0], "Loading versions…");
    await ui.resolve(call.id, answer);
    assert.equal((await select()).value, value, loader);
  }
  await ui.close();
});

test("empty, failed and cached version lists say so, Retry refreshes, and a cached list still creates", async () => {
  const ui = await openScreen();
  const { page } = ui;
  await listWith(ui, [pack("local:a", "Alpha")]);
  await go(page, "#modpacks");
  await page.waitForFunction(() => document.querySelectorAll(".modpack-tile").length === 1);
  await page.click("#modpack-create");
  const feedback = () => page.evaluate(() => ({
    option: document.getElementById("modpack-version").options[0].textContent,
    disabled: document.getElementById("modpack-version").disabled,
    status: document.getElementById("modpack-version-feedback").hidden ? null : document.getElementById("modpack-version-status").textContent,
    retry: !document.getElementById("modpack-version-retry").hidden,
    submit: document.getElementById("modpack-submit").disabled,
  }));
  const steps = [
    ["reject", "Could not load Minecraft versions. Check your connection and try again.",
      { option: "Versions unavailable", disabled: true, status: "Could not load Minecraft versions. Check your connection and try again.", retry: true, submit: true }],
    ["reject", { code: 7 },
      { option: "Versions unavailable", disabled: true, status: "Could not load Minecraft versions.", retry: true, submit: true }],
    ["resolve", { versions: [], cached: false },
      { option: "No compatible versions", disabled: true, status: "No Minecraft versions are available for this loader.", retry: true, submit: true }],
    ["resolve", { versions: [{ id: "1.20.1", type: "release" }], cached: true },
      { option: "1.20.1", disabled: false, status: "Could not refresh. Showing the last loaded version list.", retry: true, submit: false }],
  ];
  let n = 0;
  for (const [how, value, expected] of steps) {
    if (n > 0) await page.click("#modpack-version-retry");
    const call = await nthCall(ui, "minecraft_modpack_versions", ++n);
    assert.equal(call.args.refresh, n > 1, "Retry asks for a fresh list");
    if (how === "resolve") await ui.resolve(call.id, value);
    else await ui.reject(call.id, value);
    assert.deepEqual(await feedback(), expected, JSON.stringify(value));
  }
  // A name of spaces passes the field's own check and is sent trimmed; the refusal stays in the dialog.
  await page.fill("#modpack-name", "   ");
  await page.click("#modpack-submit");
  const refused = await nthCall(ui, "create_minecraft_modpack", 1);
  assert.deepEqual(refused.args, { name: "", version: "1.20.1", loader: "Fabric" });
  assert.deepEqual(await page.evaluate(() => [document.getElementById("modpack-close").disabled, document.getElementById("modpack-loader").disabled]), [true, true]);
  await ui.reject(refused.id, "Enter a name between 1 and 64 characters.");
  assert.equal(await text(page, "modpack-error"), "Enter a name between 1 and 64 characters.");
  assert.equal(await page.evaluate(() => document.getElementById("modpack-dialog").open), true);
  await page.fill("#modpack-name", "  Beta  ");
  await listWith(ui, [pack("local:a", "Alpha"), pack("local:b", "Beta")]);
  await page.click("#modpack-submit");
  const created = await nthCall(ui, "create_minecraft_modpack", 2);
  assert.deepEqual(created.args, { name: "Beta", version: "1.20.1", loader: "Fabric" });
  await ui.resolve(created.id, null);
  await page.waitForFunction(() => document.querySelectorAll(".modpack-tile").length === 2);
  // The new card is the one that takes focus.
  assert.equal(await page.evaluate(() => document.activeElement.closest(".modpack-tile")?.querySelector("h2").textContent), "Beta");
  assert.equal(await page.evaluate(() => document.getElementById("modpack-dialog").open), false);
  await ui.close();
});

test("names, filters, favourites and trash: outside text stays text, the Trash filter comes and goes", async () => {
  const hostile = "<img src=x onerror=alert(1)>\u0007Tab\tName";
  const ui = await openScreen({ storage: { "orvel.minecraft.modpack-favorites.v1": JSON.stringify(["local:b", 7, null, "gone:pack"]) } });
  const { page } = ui;
  await listWith(ui, [pack("local:a", hostile), pack("local:b", "Beta", { loader: "Vanilla", gameVersion: "" })],
    [pack("local:t", "Trashed one")]);
  await go(page, "#modpacks");
  await page.waitForFunction(() => document.querySelectorAll(".modpack-tile").length === 3);
  const cards = await cardsOf(page);
  assert.deepEqual(cards.map((c) => [c.name, c.meta, c.opener, c.href, c.favorite]), [
    ["<img src=x onerror=alert(1)> Tab Name", "1.20.1 · Fabric", "A", "#modpacks/local%3Aa", "false"],
    ["Beta", "Vanilla", "A", "#modpacks/local%3Ab", "true"],
  ]);
  assert.equal(await page.evaluate(() => document.querySelectorAll("#modpack-grid img[src]").length), 0);
  assert.equal(await page.evaluate(() => document.querySelector("[data-pack-filter=trash]").hidden), false);
  const cases = [
    // [filter, search, names, count, status]
    ["all", "", ["<img src=x onerror=alert(1)> Tab Name", "Beta"], "2 modpacks", null],
    ["all", "  VANILLA ", ["Beta"], "1 modpack", null],
    ["all", "1.20.1 fabric", ["<img src=x onerror=alert(1)> Tab Name"], "1 modpack", null],
    ["all", "nothing", [], "0 modpacks", "No matching modpacks."],
    ["favorites", "", ["Beta"], "1 modpack", null],
    ["trash", "", ["Trashed one"], "1 modpack", null],
  ];
  for (const [filter, query, names, count, status] of cases) {
    await page.click(`[data-pack-filter=${filter}]`);
    await page.fill("#modpack-search", query);
    assert.deepEqual((await cardsOf(page)).map((c) => c.name), names, `${filter} ${query}`);
    assert.equal(await text(page, "modpack-count"), count);
    assert.equal(await text(page, "modpack-status"), status);
  }
  const trashed = (await cardsOf(page))[0];
  assert.deepEqual([trashed.opener, trashed.href, trashed.label, trashed.favorite], ["BUTTON", null, "Manage Trashed one in Trash", null]);
  // Unfavouriting the last favourite from its heart empties the filter and keeps focus on the page.
  await page.click("[data-pack-filter=favorites]");
  await page.focus(".modpack-tile:not([hidden]) .favorite-toggle");
  await page.keyboard.press("Enter");
  assert.equal(await text(page, "modpack-status"), "No favorite modpacks yet.");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.packFilter), "favorites");
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("orvel.minecraft.modpack-favorites.v1"))), ["gone:pack"]);
  // The trashed card opens its menu with Restore only; restoring the last one goes back to All.
  await page.click("[data-pack-filter=trash]");
  await page.click(".modpack-tile:not([hidden]) .modpack-link");
  const items = () => page.evaluate(() => [...document.querySelectorAll("#modpack-menu [role=menuitem]")].filter((i) => !i.hidden).map((i) => i.textContent));
  assert.deepEqual(await items(), ["Restore"]);
  assert.equal(await page.evaluate(() => document.getElementById("modpack-menu").getAttribute("aria-label")), "Actions for Trashed one");
  await listWith(ui, [pack("local:a", "Alpha"), pack("local:t", "Trashed one")], []);
  await page.keyboard.press("Enter");
  const restore = await nthCall(ui, "set_minecraft_modpack_trashed", 1);
  assert.deepEqual(restore.args, { id: "local:t", trashed: false });
  await ui.resolve(restore.id, null);
  await page.waitForFunction(() => document.querySelector("[data-pack-filter=trash]").hidden);
  assert.equal(await page.evaluate(() => document.querySelector("[data-pack-filter=all]").getAttribute("aria-pressed")), "true");
  assert.equal(await text(page, "modpack-action-status"), "Restored “Trashed one”.");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("href")), "#modpacks/local%3At");
  await ui.close();
});

test("damaged favourites read as none or only their texts, and a full list drops its oldest ids", async () => {
  const key = "orvel.minecraft.modpack-favorites.v1";
  const many = Array.from({ length: 4100 }, (_, i) => `local:old${i}`);
  const cases = [
    ['{"local:a":true}', []],
    ["not json", []],
    ['"local:a"', []],
    ['[1, "local:a", {"id":"local:b"}, "local:b"]', ["local:a", "local:b"]],
    [JSON.stringify(many), ["local:old0", "local:old4095"]],
  ];
  for (const [stored, expected] of cases) {
    const ui = await openScreen({ storage: { [key]: stored } });
    const { page } = ui;
    const ids = ["local:a", "local:b", "local:old0", "local:old4095", "local:old4096"];
    await listWith(ui, ids.map((id) => pack(id, id)));
    await go(page, "#modpacks");
    await page.waitForFunction(() => document.querySelectorAll(".modpack-tile").length === 5);
    await page.click("[data-pack-filter=favorites]");
    assert.deepEqual((await cardsOf(page)).map((c) => c.name), expected, stored.slice(0, 40));
    await ui.close();
  }
  // At the cap a new favourite is written in place of the oldest, so it is still there next time.
  const full = Array.from({ length: 4096 }, (_, i) => `local:old${i}`);
  const ui = await openScreen({ storage: { [key]: JSON.stringify(full) } });
  await listWith(ui, [pack("local:new", "New one")]);
  await go(ui.page, "#modpacks");
  await ui.page.waitForFunction(() => document.querySelectorAll(".modpack-tile").length === 1);
  await ui.page.click(".modpack-tile .favorite-toggle");
  const written = await ui.page.evaluate((key) => JSON.parse(localStorage.getItem(key)), key);
  assert.equal(written.length, 4096);
  assert.deepEqual([written[0], written.at(-1)], ["local:old1", "local:new"]);
  await ui.page.reload();
  const reread = await ui.page.evaluate((key) => localStorage.getItem(key), key);
  await ui.close();
  const again = await openScreen({ storage: { [key]: reread } });
  await listWith(again, [pack("local:new", "New one")]);
  await go(again.page, "#modpacks");
  await again.page.waitForFunction(() => document.querySelectorAll(".modpack-tile").length === 1);
  assert.equal((await cardsOf(again.page))[0].favorite, "true");
  await again.close();
});

test("by keyboard alone: Shift+F10 opens a card's menu, every item works, and a running rename cannot be dismissed", async () => {
  const ui = await openScreen();
  const { page } = ui;
  await listWith(ui, [pack("local:a", "Alpha"), pack("local:b", "Beta")]);
  await go(page, "#modpacks");
  await page.waitForFunction(() => document.querySelectorAll(".modpack-tile").length === 2);
  const openMenuOn = async (name) => {
    await page.evaluate((name) => [...document.querySelectorAll(".modpack-tile")].find((c) => c.querySelector("h2").textContent === name).querySelector(".modpack-link").focus(), name);
    await page.keyboard.press("Shift+F10");
    await page.waitForFunction(() => !document.getElementById("modpack-menu").hidden);
  };
  const focused = () => page.evaluate(() => document.activeElement.textContent.trim() || document.activeElement.id);
  const menuItems = () => page.evaluate(() => [...document.querySelectorAll("#modpack-menu [role=menuitem]")].filter((i) => !i.hidden).map((i) => i.textContent));

  await openMenuOn("Alpha");
  assert.deepEqual(await menuItems(), ["Rename", "Open folder", "Add to favorites", "Delete"]);
  assert.equal(await focused(), "Rename");
  // Favourite from the menu, then the menu offers the way back.
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  assert.equal((await cardsOf(page))[0].favorite, "true");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("href")), "#modpacks/local%3Aa");
  await openMenuOn("Alpha");
  assert.deepEqual(await menuItems(), ["Rename", "Open folder", "Remove from favorites", "Delete"]);
  // Open folder: the back end's sentence, else the screen's own.
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  const folder = await nthCall(ui, "open_minecraft_modpack_folder", 1);
  assert.deepEqual(folder.args, { id: "local:a" });
  await ui.reject(folder.id, "The modpack folder could not be opened.");
  await page.waitForFunction(() => !document.getElementById("modpack-action-status").hidden);
  assert.equal(await text(page, "modpack-action-status"), "The modpack folder could not be opened.");
  await openMenuOn("Alpha");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await ui.reject((await nthCall(ui, "open_minecraft_modpack_folder", 2)).id, { code: 1 });
  await page.waitForFunction(() => document.getElementById("modpack-action-status").textContent === "Could not open the modpack folder.");

  // Rename: the field holds the name, selected; Escape is refused while the command runs.
  await openMenuOn("Alpha");
  await page.keyboard.press("Enter");
  assert.deepEqual(await page.evaluate(() => {
    const input = document.activeElement;
    return [input.id, input.value, input.selectionStart, input.selectionEnd, document.getElementById("modpack-action-title").textContent,
      document.getElementById("modpack-action-submit").textContent];
  }), ["modpack-rename-name", "Alpha", 0, 5, "Rename modpack", "Save name"]);
  await page.keyboard.type("<i>Gamma</i>");
  await listWith(ui, [pack("local:b", "Beta"), pack("local:a", "<i>Gamma</i>")]);
  await page.keyboard.press("Enter");
  const rename = await nthCall(ui, "rename_minecraft_modpack", 1);
  assert.deepEqual(rename.args, { id: "local:a", name: "<i>Gamma</i>" });
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.getElementById("modpack-action-dialog").open), true);
  assert.deepEqual(await page.evaluate(() => [document.getElementById("modpack-action-cancel").disabled, document.getElementById("modpack-action-submit").disabled]), [true, true]);
  await ui.resolve(rename.id, null);
  await page.waitForFunction(() => document.activeElement.getAttribute("href") === "#modpacks/local%3Aa");
  assert.equal(await text(page, "modpack-action-status"), "Renamed to “<i>Gamma</i>”.");
  assert.equal(await page.evaluate(() => document.activeElement.querySelector("h2").innerHTML), "&lt;i&gt;Gamma&lt;/i&gt;");

  // Delete: Cancel takes focus first; a refusal keeps the dialog open with its sentence.
  await openMenuOn("Beta");
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.activeElement.id), "modpack-action-cancel");
  assert.equal(await text(page, "modpack-action-description"), "“Beta” and its mods, worlds and screenshots will move to Orvel’s Trash. You can restore the pack later.");
  assert.equal(await page.evaluate(() => document.getElementById("modpack-rename-field").hidden), true);
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  const trash = await nthCall(ui, "set_minecraft_modpack_trashed", 1);
  assert.deepEqual(trash.args, { id: "local:b", trashed: true });
  await ui.reject(trash.id, "Close this Minecraft modpack before changing its files.");
  assert.equal(await text(page, "modpack-action-error"), "Close this Minecraft modpack before changing its files.");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.getElementById("modpack-action-dialog").open), false);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("href")), "#modpacks/local%3Ab");
  await ui.close();
});

test("superseded picture requests never show and every object URL is revoked", async () => {
  const ui = await openScreen({ hash: "#modpacks/local%3Aa" });
  const { page } = ui;
  const detailsOf = (id, name) => ({ pack: pack(id, name, { hasImage: true }), content: [entry("screenshots", "shot.png")], limited: false });
  const a = await nthCall(ui, "minecraft_modpack_details", 1);
  await ui.resolve(a.id, detailsOf("local:a", "Alpha"));
  const pictureA = await nthCall(ui, "read_minecraft_modpack_image", 1);
  assert.deepEqual(pictureA.args, { id: "local:a", shot: null });
  // Another modpack is opened before Alpha's picture arrives.
  await go(page, "#modpacks/local%3Ab");
  const b = await nthCall(ui, "minecraft_modpack_details", 2);
  await ui.resolve(b.id, detailsOf("local:b", "Beta"));
  const pictureB = await nthCall(ui, "read_minecraft_modpack_image", 2);
  await page.evaluate((id) => window.settlePicture(id, "#f00"), pictureA.id);
  await page.evaluate((id) => window.settlePicture(id, "#00f"), pictureB.id);
  await page.waitForFunction(() => !document.getElementById("pack-detail-image").hidden);
  const state = () => page.evaluate(() => ({
    live: [...window.urls.live], created: window.urls.created,
    header: document.getElementById("pack-detail-image").getAttribute("src"),
  }));
  let now = await state();
  assert.deepEqual(now.live, [now.header], "only the shown picture's address is alive");
  // The viewer: a screenshot superseded by closing never shows; a shown one is revoked on close.
  await page.click("[data-content-kind=screenshots]");
  await page.click("#pack-content-list .mod-result-link");
  const shot1 = await nthCall(ui, "read_minecraft_modpack_image", 3);
  assert.deepEqual(shot1.args, { id: "local:b", shot: "shot.png" });
  await page.evaluate(() => document.getElementById("pack-screenshot-dialog").close());
  await page.evaluate((id) => window.settlePicture(id, "#0f0"), shot1.id);
  await page.click("#pack-content-list .mod-result-link");
  const shot2 = await nthCall(ui, "read_minecraft_modpack_image", 4);
  await page.evaluate((id) => window.settlePicture(id, "#0f0"), shot2.id);
  await page.waitForFunction(() => !document.getElementById("pack-screenshot-image").hidden);
  now = await state();
  assert.equal(now.live.length, 2);
  await page.click("#pack-screenshot-image");
  assert.equal(await page.evaluate(() => document.getElementById("pack-screenshot-dialog").open), false);
  // Leaving the page clears the header picture too; the cards' pictures come and go with the grid.
  await listWith(ui, [pack("local:a", "Alpha", { hasImage: true }), pack("local:b", "Beta", { hasImage: true })]);
  await go(page, "#modpacks");
  const cardA = await nthCall(ui, "read_minecraft_modpack_image", 5);
  const cardB = await nthCall(ui, "read_minecraft_modpack_image", 6);
  await page.evaluate((id) => window.settlePicture(id, "#ff0"), cardA.id);
  await page.waitForFunction(() => document.querySelectorAll("#modpack-grid img[src]").length === 1);
  // One still waiting for its bytes keeps the box of a shown one, unpainted: its arrival lays out nothing.
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#modpack-grid .modpack-card-art img")].map((img) => {
    const style = getComputedStyle(img);
    return [img.hidden, style.display, style.visibility, img.offsetWidth > 0 && img.offsetWidth === img.parentElement.clientWidth];
  })), [[false, "block", "visible", true], [true, "block", "hidden", true]]);
  // A reload of the list drops the card still waiting for its picture.
  await go(page, "#modpacks/none").then(() => go(page, "#modpacks"));
  await page.waitForFunction(() => window.__harness.calls.filter((c) => c.command === "read_minecraft_modpack_image").length === 8);
  await page.evaluate((id) => window.settlePicture(id, "#f0f"), cardB.id);
  for (const call of (await ui.calls()).filter((c) => c.command === "read_minecraft_modpack_image" && !c.settled)) {
    await page.evaluate((id) => window.settlePicture(id, "#0ff"), call.id);
  }
  await page.waitForFunction(() => document.querySelectorAll("#modpack-grid img[src]").length === 2);
  now = await page.evaluate(() => ({ live: [...window.urls.live].sort(), shown: [...document.querySelectorAll("#modpack-grid img[src]")].map((i) => i.getAttribute("src")).sort() }));
  assert.deepEqual(now.live, now.shown);
  await ui.close();
});

// A picture of `width` by `height` in `type`, drawn in the page, as the bytes a file would hold.
const generated = (page, width, height, type = "image/png", bands = false) => page.evaluate(async ({ width, height, type, bands }) => {
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext("2d");
  context.fillStyle = "#0000ff";
  context.fillRect(0, 0, width, height);
  if (bands) {
    // Red above and green below the centred square, which is all blue.
    const band = (height - width) / 2;
    context.fillStyle = "#ff0000";
    context.fillRect(0, 0, width, band);
    context.fillStyle = "#00ff00";
    context.fillRect(0, height - band, width, band);
  }
  const blob = await canvas.convertToBlob({ type });
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}, { width, height, type, bands });

test("a chosen picture is refused by its limits before anything is sent, and sent as a centred 512 square", async () => {
  const ui = await openScreen({ hash: "#modpacks/local%3Aa" });
  const { page } = ui;
  await ui.resolve((await nthCall(ui, "minecraft_modpack_details", 1)).id, { pack: pack("local:a", "Alpha"), content: [], limited: false });
  await page.waitForFunction(() => !document.getElementById("pack-edit-image").disabled);
  const choose = async (file) => {
    // The last outcome is wiped first, so a repeated sentence is a new one.
    await page.evaluate(() => { document.getElementById("pack-image-status").textContent = ""; });
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#pack-edit-image")]);
    await chooser.setFiles(file);
  };
  const status = () => page.waitForFunction(() => {
    const s = document.getElementById("pack-image-status");
    return !s.hidden && s.textContent !== "" && s.textContent !== "Saving image…" && !document.getElementById("pack-edit-image").disabled ? s.textContent : null;
  }).then((h) => h.jsonValue());
  const png = async (w, h) => Buffer.from(await generated(page, w, h), "base64");
  const cases = [
    [{ name: "a.gif", mimeType: "image/gif", buffer: Buffer.from("GIF89a") }, "Choose a PNG, JPEG or WebP under 5 MB."],
    [{ name: "big.png", mimeType: "image/png", buffer: Buffer.alloc(5 * 1024 * 1024 + 1, 1) }, "Choose a PNG, JPEG or WebP under 5 MB."],
    [{ name: "wide.png", mimeType: "image/png", buffer: await png(4097, 4096) }, "Choose a smaller image."],
    // The decoder's own words, as the browser gives them.
    [{ name: "broken.png", mimeType: "image/png", buffer: Buffer.from("\x89PNG\r\n\x1a\nnot really") }, "The source image could not be decoded."],
  ];
  for (const [file, expected] of cases) {
    await choose(file);
    assert.equal(await status(), expected, file.name);
  }
  assert.equal((await ui.calls()).filter((c) => c.command === "save_minecraft_modpack_image").length, 0, "nothing was sent");
  // The largest allowed picture passes; a portrait one is cut to its centred square.
  await choose({ name: "max.png", mimeType: "image/png", buffer: await png(4096, 4096) });
  const max = await nthCall(ui, "save_minecraft_modpack_image", 1);
  await ui.reject(max.id, "Another modpack change is in progress. Try again in a moment.");
  assert.equal(await status(), "Another modpack change is in progress. Try again in a moment.");
  await choose({ name: "tall.webp", mimeType: "image/webp", buffer: Buffer.from(await generated(page, 200, 400, "image/webp", true), "base64") });
  const sent = await nthCall(ui, "save_minecraft_modpack_image", 2);
  assert.equal(sent.args.id, "local:a");
  const decoded = await page.evaluate(async (bytes) => {
    const bitmap = await createImageBitmap(new Blob([Uint8Array.from(bytes)], { type: "image/jpeg" }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    const at = (x, y) => [...context.getImageData(x, y, 1, 1).data.slice(0, 3)];
    return { size: [bitmap.width, bitmap.height], head: bytes.slice(0, 3), tail: bytes.slice(-2), corners: [at(2, 2), at(509, 2), at(2, 509), at(509, 509), at(256, 256)] };
  }, sent.args.bytes);
  assert.deepEqual(decoded.size, [512, 512]);
  assert.deepEqual([decoded.head, decoded.tail], [[0xff, 0xd8, 0xff], [0xff, 0xd9]]);
  for (const [r, g, b] of decoded.corners) assert.ok(r < 40 && g < 40 && b > 200, `all blue: ${[r, g, b]}`);
  await ui.resolve(sent.id, null);
  const reread = await nthCall(ui, "read_minecraft_modpack_image", 1);
  await page.evaluate((id) => window.settlePicture(id, "#00f"), reread.id);
  assert.equal(await status(), "Modpack image updated.");
  assert.equal(await page.evaluate(() => document.getElementById("pack-detail-image").hidden), false);
  // A chooser closed without a file leaves no target behind: a later change does nothing.
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#pack-edit-image")]);
  await chooser.setFiles([]);
  await page.evaluate(() => document.getElementById("pack-image-input").dispatchEvent(new Event("change")));
  assert.equal((await ui.calls()).filter((c) => c.command === "save_minecraft_modpack_image").length, 2);
  await ui.close();
});

test("the content lists: counts, search, empty texts, rows as text, and refresh mode keeps picture, kind and search", async () => {
  const ui = await openScreen({ hash: "#modpacks/local%3Aa" });
  const { page } = ui;
  const content = [
    entry("mods", "sodium.jar", { name: "Sodium", version: "0.5.3", bytes: 1_572_864, source: "Modrinth", iconUrl: "https://cdn.modrinth.com/data/AANobbMI/icon.png" }),
    entry("mods", "off.jar.disabled", { name: "<b>Off</b>", bytes: 500, disabled: true }),
    entry("shaders", "bsl.zip", { name: "BSL", bytes: 4096, iconUrl: "https://cdn.modrinth.com/data/x/icon.png?x" }),
    entry("shaders", "complementary.zip", { name: "Complementary", bytes: 10_240 }),
    entry("worlds", "New World", { bytes: null }),
    entry("screenshots", "2026-01-01.png", { name: "" }),
  ];
  await ui.resolve((await nthCall(ui, "minecraft_modpack_details", 1)).id, { pack: pack("local:a", "Alpha", { hasImage: true }), content, limited: true });
  await page.evaluate(async (id) => window.settlePicture(id, "#123"), (await nthCall(ui, "read_minecraft_modpack_image", 1)).id);
  await page.waitForFunction(() => !document.getElementById("pack-detail-image").hidden);
  const list = () => page.evaluate(() => ({
    tabs: [...document.querySelectorAll("[data-content-kind]")].map((t) => `${t.firstChild.textContent}:${t.querySelector(".pack-tab-count").textContent}:${t.getAttribute("aria-pressed")}`),
    rows: [...document.querySelectorAll("#pack-content-list > li")].map((li) => {
      const opener = li.querySelector(".mod-result-link");
      return [li.querySelector("h2").textContent, li.querySelector(".mod-result-summary").textContent, li.querySelector(".mod-result-downloads").textContent,
        opener.getAttribute("href") ?? opener.getAttribute("aria-label"), li.querySelector("img").getAttribute("src")];
    }),
    empty: document.getElementById("pack-content-empty").hidden ? null : document.getElementById("pack-content-empty").textContent,
    status: document.getElementById("pack-detail-status").hidden ? null : document.getElementById("pack-detail-status").textContent,
  }));
  let now = await list();
  assert.deepEqual(now.tabs, ["Mods:2:true", "Resource Packs:0:false", "Shaders:2:false", "Data Packs:0:false", "Worlds:1:false", "Screenshots:1:false"]);
  assert.equal(now.status, "Some folders contain too many files to show in full.");
  assert.deepEqual(now.rows, [
    ["Sodium", "sodium.jar · 0.5.3 · 1.5 MB", "Enabled", "#modpacks/local%3Aa/content/mods/sodium.jar", "https://cdn.modrinth.com/data/AANobbMI/icon.png"],
    ["<b>Off</b>", "off.jar.disabled · 500 B", "Disabled", "#modpacks/local%3Aa/content/mods/off.jar.disabled", null],
  ]);
  const tabCases = [
    ["resourcepacks", "", [], "No resource packs in this modpack."],
    ["worlds", "", [["New World", "New World", "World folder", "#modpacks/local%3Aa/content/worlds/New%20World", null]], null],
    ["screenshots", "", [["2026-01-01.png", "2026-01-01.png · 2 KB", "View image", "View screenshot 2026-01-01.png", null]], null],
    ["shaders", "", [
      ["BSL", "bsl.zip · 4 KB", "Installed", "#modpacks/local%3Aa/content/shaders/bsl.zip", null],
      ["Complementary", "complementary.zip · 10 KB", "Installed", "#modpacks/local%3Aa/content/shaders/complementary.zip", null]], null],
  ];
  for (const [kind, , rows, empty] of tabCases) {
    await page.click(`[data-content-kind=${kind}]`);
    now = await list();
    assert.deepEqual([now.rows, now.empty], [rows, empty], kind);
  }
  await page.fill("#pack-content-search", "COMPLEMENTARY");
  assert.deepEqual((await list()).rows.map((r) => r[0]), ["Complementary"]);
  await page.fill("#pack-content-search", "nothing here");
  assert.equal((await list()).empty, "No matching files.");
  await page.fill("#pack-content-search", "zip");
  // After a change elsewhere the page reloads in place: same kind, same search, same picture.
  const picture = await page.evaluate(() => document.getElementById("pack-detail-image").getAttribute("src"));
  await page.evaluate(() => window.screen.refreshContent("local:a"));
  const refreshed = await nthCall(ui, "minecraft_modpack_details", 2);
  await ui.resolve(refreshed.id, { pack: pack("local:a", "Alpha", { hasImage: true }), content: content.filter((e) => e.fileName !== "bsl.zip"), limited: false });
  await page.waitForFunction(() => document.querySelectorAll("#pack-content-list > li").length === 1);
  now = await list();
  assert.deepEqual(now.rows.map((r) => r[0]), ["Complementary"]);
  assert.equal(now.tabs[2], "Shaders:1:true");
  assert.equal(now.status, null);
  assert.equal(await page.evaluate(() => document.getElementById("pack-content-search").value), "zip");
  assert.equal(await page.evaluate(() => document.getElementById("pack-detail-image").getAttribute("src")), picture);
  assert.equal((await ui.calls()).filter((c) => c.command === "read_minecraft_modpack_image").length, 1);
  // Another modpack's refresh is not this page's business.
  await page.evaluate(() => window.screen.refreshContent("local:zzz"));
  assert.equal((await ui.calls()).filter((c) => c.command === "minecraft_modpack_details").length, 2);
  // The test policy keeps the page off the network, so the accepted icon's load is refused there,
  // and only that one: the address with a query never reached an element.
  const refused = ui.problems.filter((p) => p.includes("violates the following Content Security Policy"));
  assert.deepEqual(refused.map((p) => /'([^']+)'/.exec(p)[1]), ["https://cdn.modrinth.com/data/AANobbMI/icon.png"]);
  ui.problems.splice(0, ui.problems.length, ...ui.problems.filter((p) => !refused.includes(p)));
  await ui.close();
});

test("an over-large screenshot closes the viewer with its sentence, and switching the list hides it", async () => {
  const ui = await openScreen({ hash: "#modpacks/local%3Aa" });
  const { page } = ui;
  await ui.resolve((await nthCall(ui, "minecraft_modpack_details", 1)).id,
    { pack: pack("local:a", "Alpha"), content: [entry("screenshots", "huge.png"), entry("screenshots", "bad.png")], limited: false });
  await page.click("[data-content-kind=screenshots]");
  const cases = [
    ["huge.png", (id) => window.settlePicture(id, null)],
    ["bad.png", (id) => window.__harness.settle(id, "resolve", new Uint8Array([137, 80, 78, 71, 1, 2, 3]).buffer)],
    ["huge.png", (id) => window.__harness.settle(id, "reject", "Screenshot not available.")],
  ];
  let n = 0;
  for (const [file, answer] of cases) {
    await page.click(`[aria-label="View screenshot ${file.replace(/\.png$/, "")}"]`);
    assert.equal(await page.evaluate(() => document.getElementById("pack-screenshot-dialog").open), true);
    const call = await nthCall(ui, "read_minecraft_modpack_image", ++n);
    assert.deepEqual(call.args, { id: "local:a", shot: file });
    await page.evaluate(`(${answer})(${call.id})`);
    await page.waitForFunction(() => !document.getElementById("pack-screenshot-dialog").open);
    assert.equal(await text(page, "pack-screenshot-status"), "This screenshot could not be displayed (8 MB limit).");
  }
  await page.click("[data-content-kind=mods]");
  assert.equal(await text(page, "pack-screenshot-status"), null);
  // Closed and opened again within one task: the first close's late event must not drop the new one.
  await page.click("[data-content-kind=screenshots]");
  await page.click('[aria-label="View screenshot bad"]');
  await page.evaluate(async (id) => window.settlePicture(id, "#0f0"), (await nthCall(ui, "read_minecraft_modpack_image", 4)).id);
  await page.waitForFunction(() => !document.getElementById("pack-screenshot-image").hidden);
  await page.evaluate(() => {
    document.getElementById("pack-screenshot-image").click();
    document.querySelector('[aria-label="View screenshot huge"]').click();
  });
  await page.evaluate(async (id) => window.settlePicture(id, "#00f"), (await nthCall(ui, "read_minecraft_modpack_image", 5)).id);
  await page.waitForFunction(() => !document.getElementById("pack-screenshot-image").hidden);
  assert.equal(await page.evaluate(() => [document.getElementById("pack-screenshot-dialog").open, window.urls.live.size]).then(JSON.stringify), "[true,1]");
  await ui.close();
});

test("the installed-mod menu hands its action to the installed-file page once, and a missing file says so", async () => {
  const ui = await openScreen({ hash: "#modpacks/local%3Aa" });
  const { page } = ui;
  const content = [
    entry("mods", "sodium.jar", { name: "Sodium", projectId: "AANobbMI", releaseId: "abcd1234" }),
    entry("mods", "plain.jar"),
  ];
  await ui.resolve((await nthCall(ui, "minecraft_modpack_details", 1)).id, { pack: pack("local:a", "Alpha"), content, limited: false });
  await page.waitForFunction(() => document.querySelectorAll("#pack-content-list > li").length === 2);
  const items = () => page.evaluate(() => [...document.querySelectorAll("#installed-mod-menu [role=menuitem]")].filter((i) => !i.hidden).map((i) => i.textContent));
  await page.focus("#pack-content-list li:nth-child(2) .mod-result-link");
  await page.keyboard.press("Shift+F10");
  assert.deepEqual(await items(), ["Open details", "Remove"]);
  await page.keyboard.press("Escape");
  await page.focus("#pack-content-list li:nth-child(1) .mod-result-link");
  await page.keyboard.press("Shift+F10");
  assert.deepEqual(await items(), ["Open details", "Change version", "Remove"]);
  assert.equal(await page.evaluate(() => document.getElementById("installed-mod-menu").getAttribute("aria-label")), "Actions for Sodium");
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => location.hash.endsWith("/content/mods/sodium.jar"));
  // The route is handled after the address changes: wait for the handover itself.
  await page.waitForFunction(() => window.opened.length >= 1);
  const opened = () => page.evaluate(() => window.opened.map((o) => [o.entry?.fileName ?? null, o.action ?? null, o.error, o.packName, o.backHref, o.size ?? null, o.status ?? null]));
  assert.deepEqual(await opened(), [["sodium.jar", "remove", "", "Alpha", "#modpacks/local%3Aa", "2 KB", "Enabled"]]);
  // Back and to the same file again: the removal is not asked for twice.
  await go(page, "#modpacks/local%3Aa");
  await go(page, "#modpacks/local%3Aa/content/mods/sodium.jar");
  await go(page, "#modpacks/local%3Aa/content/mods/gone.jar");
  await page.waitForFunction(() => window.opened.length >= 3);
  assert.deepEqual((await opened()).slice(1), [
    ["sodium.jar", null, "", "Alpha", "#modpacks/local%3Aa", "2 KB", "Enabled"],
    [null, null, "This file is no longer in the modpack.", "Alpha", "#modpacks/local%3Aa", null, null],
  ]);
  // Opened straight on a content route, the page learns of a failed load as the file's error.
  await go(page, "#modpacks/local%3Ab/content/worlds/World");
  const failed = await nthCall(ui, "minecraft_modpack_details", 2);
  await ui.reject(failed.id, "That modpack is no longer available.");
  await page.waitForFunction(() => window.opened.length === 5);
  assert.deepEqual((await opened()).at(-1), [null, null, "That modpack is no longer available.", "Modpack", "#modpacks/local%3Ab", null, null]);
  assert.equal(await text(page, "pack-detail-status"), "That modpack is no longer available.");
  await ui.close();
});

test("the header: the name button renames in place, and the page opens on the list it was browsed from", async () => {
  const ui = await openScreen({ hash: "#modpacks/local%3Aa" });
  const { page } = ui;
  const details = { pack: pack("local:a", "Alpha"), content: [entry("shaders", "bsl.zip")], limited: false };
  await ui.resolve((await nthCall(ui, "minecraft_modpack_details", 1)).id, details);
  await page.waitForFunction(() => !document.getElementById("pack-edit-name").disabled);
  await page.click("#pack-edit-name");
  await page.fill("#modpack-rename-name", "Alpha Two");
  await listWith(ui, [pack("local:a", "Alpha Two")]);
  await page.keyboard.press("Enter");
  await ui.resolve((await nthCall(ui, "rename_minecraft_modpack", 1)).id, null);
  await page.waitForFunction(() => document.getElementById("pack-detail-name").textContent === "Alpha Two");
  assert.deepEqual(await page.evaluate(() => window.shown), [null, "Alpha", "Alpha Two"]);
  // Browse & add from the Shaders list, then back to this modpack: Shaders again; from elsewhere: Mods.
  await page.click("[data-content-kind=shaders]");
  assert.equal(await page.evaluate(() => document.getElementById("pack-browse-content").hidden), false);
  await page.click("#pack-browse-content");
  assert.deepEqual(await page.evaluate(() => window.browsed), [["local:a", "shader"]]);
  await go(page, "#mods");
  await go(page, "#modpacks/local%3Aa");
  await ui.resolve((await nthCall(ui, "minecraft_modpack_details", 2)).id, details);
  await page.waitForFunction(() => document.querySelector("[data-content-kind=shaders]").getAttribute("aria-pressed") === "true");
  await page.click("[data-content-kind=worlds]");
  assert.equal(await page.evaluate(() => document.getElementById("pack-browse-content").hidden), true);
  await go(page, "#modpacks");
  await go(page, "#modpacks/local%3Aa");
  await ui.resolve((await nthCall(ui, "minecraft_modpack_details", 3)).id, details);
  await page.waitForFunction(() => document.querySelector("[data-content-kind=mods]").getAttribute("aria-pressed") === "true");
  await ui.close();
});

test("without the desktop shell nothing is asked and the screens say where they work", async () => {
  const markup = (await Promise.all(markupIds.map(shippedElement))).join("\n");
  const ui = await openPage(browser, { markup, styles: ["/preview.css"], clock: false });
  const result = await ui.page.evaluate(async () => {
    history.replaceState(null, "", "#modpacks/local%3Aa");
    const { mountModpacks } = await import("/modpacks.js");
    mountModpacks({});
    const read = (id) => [document.getElementById(id).hidden, document.getElementById(id).textContent];
    return { create: document.getElementById("modpack-create").disabled, status: read("modpack-status"), detail: read("pack-detail-status"), name: document.getElementById("pack-edit-name").disabled };
  });
  assert.deepEqual(result, {
    create: true, status: [false, "Open the Windows app to manage your Minecraft modpacks."],
    detail: [false, "Open the Windows app to view this modpack."], name: true,
  });
  assert.deepEqual(await ui.calls(), []);
  await ui.close();
});

test("applyImage keeps a picture it already shows and ignores a late load of an earlier address", async () => {
  const ui = await openPage(browser, { markup: "<img id=probe alt=''>", clock: false });
  const result = await ui.page.evaluate(async () => {
    const { applyImage } = await import("/mods.js");
    const img = document.getElementById("probe");
    const first = "https://cdn.modrinth.com/data/first/icon.png";
    const second = "https://cdn.modrinth.com/data/second/icon.png";
    const seen = [];
    // No request leaves the page: the load events are the element's own, fired by hand.
    Object.defineProperty(img, "src", { set(value) { img.setAttribute("src", value); }, get() { return img.getAttribute("src"); } });
    applyImage(img, first);
    const firstLoad = img.onload;
    seen.push([img.hidden, img.getAttribute("src"), img.referrerPolicy]);
    firstLoad();
    seen.push([img.hidden]);
    applyImage(img, first);
    seen.push([img.hidden, img.onload === firstLoad]);
    applyImage(img, second);
    firstLoad();
    seen.push([img.hidden, img.getAttribute("src")]);
    img.onerror();
    seen.push([img.hidden]);
    applyImage(img, "");
    seen.push([img.hidden, img.getAttribute("src"), img.onload]);
    return seen;
  });
  assert.deepEqual(result, [
    [true, "https://cdn.modrinth.com/data/first/icon.png", "no-referrer"],
    [false],
    [false, true],
    [true, "https://cdn.modrinth.com/data/second/icon.png"],
    [true],
    [true, null, null],
  ]);
  await ui.close();
});

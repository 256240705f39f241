// The RDR2 workspace's shared parts and its modpacks: the conflict and size rules, the route grammar,
// the operation runner, the Modpacks screen and its favourites, the modpack page, the name dialog and
// the cover pictures, on the page's own markup with the workspace switched on.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser } from "./harness.mjs";
import {
  openRdr2, go, nthCall, countOf, shown, isError, settle, workspace, profile, pack, texture, hex,
} from "./rdr2-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const favoritesKey = "orvel.rdr2.modpack-favorites.v1";

const cards = (page) => page.evaluate(() => [...document.querySelectorAll("#rdr2-pack-list article")].map((card) => ({
  name: card.querySelector(".tile-caption").textContent,
  meta: card.querySelector(".modpack-meta").textContent,
  href: card.querySelector("a").getAttribute("href"),
  favorite: card.querySelector(".favorite-toggle").getAttribute("aria-pressed"),
})));

async function loaded(ui, record) {
  const call = await nthCall(ui, "rdr2_workspace");
  await ui.resolve(call.id, record);
  await ui.page.waitForFunction(() => [...document.querySelectorAll(".rdr2-status")].every((line) => line.textContent !== "Working…"));
}

test("conflicts are the names supplied twice, in lower case and sorted; sizes read in KB or MB", async () => {
  const ui = await openRdr2(browser, { invoke: false });
  const results = await ui.page.evaluate(async () => {
    const { textureConflicts, sizeText } = await import("/rdr2.js");
    const p = (...names) => ({ textures: names.map((name) => ({ name, bytes: 1 })) });
    return {
      conflicts: [
        textureConflicts([]),
        textureConflicts([p("a.ytd", "b.ytd"), p("c.ytd")]),
        textureConflicts([p("Tree.ytd"), p("tree.YTD", "rock.ytd"), p("rock.ytd")]),
        textureConflicts([p("twice.ytd", "twice.ytd")]),
        textureConflicts([{ textures: null }, null, p("x.ytd")]),
      ],
      sizes: [0, 100, 1023, 1536, 1048575, 1048576, 1572864, 805306368].map(sizeText),
    };
  });
  assert.deepEqual(results.conflicts, [[], [], ["rock.ytd", "tree.ytd"], ["twice.ytd"], []]);
  assert.deepEqual(results.sizes, ["1 KB", "1 KB", "1 KB", "2 KB", "1024 KB", "1.0 MB", "1.5 MB", "768.0 MB"]);
  await ui.close();
});

test("route ids: exact lower-case hex and Nexus ids from 1 to 4294967295 without a leading zero", async () => {
  const ui = await openRdr2(browser, { invoke: false });
  const cases = [
    ["#rdr2/mods/nexus/1", 1], ["#rdr2/mods/nexus/4294967295", 4294967295], ["#rdr2/mods/nexus/0", null],
    ["#rdr2/mods/nexus/01", null], ["#rdr2/mods/nexus/4294967296", null], ["#rdr2/mods/nexus/99999999999", null],
    ["#rdr2/mods/nexus/-1", null], ["#rdr2/mods/nexus/1e3", null],
  ];
  const ids = [`#rdr2/modpacks/${hex(0xabc)}`, `#rdr2/modpacks/${hex(0xabc).toUpperCase()}`, `#rdr2/modpacks/${hex(1)}/`,
    `#rdr2/mods/${hex(1)}/${hex(2)}`, `#rdr2/mods/${hex(1)}/${hex(2).slice(1)}`];
  const answers = await ui.page.evaluate(({ cases, ids }) => import("/game-routes.js").then(({ rdr2RouteFromHash }) => ({
    nexus: cases.map(([hash]) => rdr2RouteFromHash(hash)?.nexus ?? null),
    ids: ids.map((hash) => rdr2RouteFromHash(hash)?.route ?? null),
  })), { cases, ids });
  assert.deepEqual(answers.nexus, cases.map(([, id]) => id));
  assert.deepEqual(answers.ids, ["rdr2-pack", null, null, "rdr2-mod-detail", null]);
  await ui.close();
});

test("without a command function every screen asks for the app and nothing is called", async () => {
  const ui = await openRdr2(browser, { invoke: false });
  const { page } = ui;
  assert.equal(await shown(page, "rdr2-packs-empty"), "Open the Windows app to manage modpacks.");
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-new").disabled), true);
  await go(page, `#rdr2/modpacks/${hex(1)}`);
  assert.equal(await shown(page, "rdr2-pack-status"), "Open the Windows app to manage this modpack.");
  await go(page, "#rdr2/mods");
  assert.equal(await shown(page, "rdr2-mods-empty"), "Open the Windows app to browse Nexus Mods.");
  await page.click('[data-rdr2-mod-filter="installed"]');
  assert.equal(await shown(page, "rdr2-mods-empty"), "Open the Windows app to see installed mods.");
  await go(page, "#rdr2/mods/nexus/5");
  assert.equal(await shown(page, "rdr2-mod-status"), "Open the Windows app to view this Nexus project.");
  await go(page, "#rdr2/settings");
  assert.equal(await shown(page, "rdr2-game-state"), "Windows app required");
  assert.deepEqual(await ui.calls(), []);
  await ui.close();
});

test("the Modpacks screen: cards in record order, the current one marked, filters, search and empty texts", async () => {
  const ui = await openRdr2(browser);
  const { page } = ui;
  assert.equal(await shown(page, "rdr2-packs-empty"), "Loading modpacks…");
  assert.equal(await shown(page, "rdr2-packs-status"), "Working…");
  await loaded(ui, workspace({
    activeId: hex(2),
    profiles: [profile(1, "Alpha"), profile(2, "<b>beta</b>"), profile(3, "Gamma\u0007")],
  }));
  assert.deepEqual(await cards(page), [
    { name: "Alpha", meta: "Story Mode", href: `#rdr2/modpacks/${hex(1)}`, favorite: "false" },
    { name: "<b>beta</b>", meta: "Current", href: `#rdr2/modpacks/${hex(2)}`, favorite: "false" },
    { name: "Gamma", meta: "Story Mode", href: `#rdr2/modpacks/${hex(3)}`, favorite: "false" },
  ]);
  assert.equal(await page.evaluate(() => document.querySelector("#rdr2-pack-list b")), null, "a name is text");
  assert.equal(await shown(page, "rdr2-packs-status"), null);
  await page.fill("#rdr2-pack-search", "  BET ");
  assert.deepEqual((await cards(page)).map((c) => c.name), ["<b>beta</b>"]);
  await page.fill("#rdr2-pack-search", "zzz");
  assert.equal(await shown(page, "rdr2-packs-empty"), "No matching modpacks.");
  await page.fill("#rdr2-pack-search", "");
  await page.click('[data-rdr2-pack-filter="favorites"]');
  assert.equal(await shown(page, "rdr2-packs-empty"), "No favorite modpacks.");
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("[data-rdr2-pack-filter]")].map((b) => b.getAttribute("aria-pressed"))), ["false", "true"]);
  await page.click('[data-rdr2-pack-filter="all"]');
  // Un-favouriting under the favourites filter redraws and hands focus to the filter button.
  await page.click('#rdr2-pack-list article:nth-child(1) .favorite-toggle');
  await page.click('[data-rdr2-pack-filter="favorites"]');
  assert.deepEqual((await cards(page)).map((c) => c.name), ["Alpha"]);
  await page.click('#rdr2-pack-list .favorite-toggle');
  assert.deepEqual(await cards(page), []);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.rdr2PackFilter), "favorites");
  await ui.close();
});

test("names from the record: clean ones kept as they are, others with control characters spaced, trimmed and cut", async () => {
  const cases = [
    ["Alpha", "Alpha"],
    ["  Beta  ", "Beta"],
    ["\u00a0Nbsp\ufeff", "Nbsp"],
    ["Tab\there\u0000", "Tab here"],
    ["Line\u2028mid\u0085", "Line\u2028mid\u0085"],
    ["x".repeat(48), "x".repeat(48)],
    ["y".repeat(60), "y".repeat(48)],
    [`${"z".repeat(47)} `, "z".repeat(47)],
    [`${"q".repeat(48)}\u007f`, "q".repeat(48)],
    ["\u0007\u001f  ", null],
  ];
  const ui = await openRdr2(browser);
  await loaded(ui, workspace({ profiles: cases.map(([name], i) => profile(i + 1, name)) }));
  const names = (await cards(ui.page)).map((card) => card.name);
  assert.deepEqual(names, cases.map(([, cleaned]) => cleaned).filter((name) => name !== null));
  await ui.close();
});

test("texture lists from the record: entries that read clean are shown as sent, others cleaned or left out, in their order", async () => {
  const cases = [
    ["all clean", [texture("a.ytd", 1024), texture("b.ytd", 3072)], ["a.ytd", "1 KB", "b.ytd", "3 KB"]],
    ["first one spaced", [texture(" a.ytd "), texture("b.ytd")], ["a.ytd", "2 KB", "b.ytd", "2 KB"]],
    ["control character after clean ones", [texture("a.ytd"), texture("b.ytd"), texture("c\u0007d.ytd"), texture("e.ytd")],
      ["a.ytd", "2 KB", "b.ytd", "2 KB", "c d.ytd", "2 KB", "e.ytd", "2 KB"]],
    ["a long name cut", [texture("a.ytd"), texture("x".repeat(300))], ["a.ytd", "2 KB", "x".repeat(260), "2 KB"]],
    ["wrong shapes left out", [texture("a.ytd"), null, { name: 5, bytes: 1 }, { name: "n.ytd", bytes: "9" }, texture("m.ytd", -1),
      { name: "o.ytd" }, texture("z.ytd")], ["a.ytd", "2 KB", "z.ytd", "2 KB"]],
    ["not a list", { 0: texture("a.ytd"), length: 1 }, []],
  ];
  const packs = cases.map(([name, textures], i) => pack(i + 1, name, textures));
  const ui = await openRdr2(browser);
  await loaded(ui, workspace({ profiles: [profile(1, "Alpha", packs)] }));
  for (const [i, [name, , shownTexts]] of cases.entries()) {
    await go(ui.page, `#rdr2/modpacks/${hex(1)}/mods/${hex(0x1001 + i)}`);
    const drawn = await ui.page.evaluate(() => [document.getElementById("rdr2-mod-meta").textContent,
      [...document.getElementById("rdr2-textures").children].map((node) => node.textContent)]);
    const count = shownTexts.length / 2;
    assert.deepEqual(drawn[1], shownTexts, name);
    assert.ok(drawn[0].startsWith(`${count} ${count === 1 ? "texture" : "textures"} · `), `${name}: ${drawn[0]}`);
  }
  await ui.close();
});

test("a failed first load reads unavailable beside the failure; an activeId naming no modpack reads Orvel modpack", async () => {
  const ui = await openRdr2(browser);
  const { page } = ui;
  const call = await nthCall(ui, "rdr2_workspace");
  await ui.reject(call.id, { code: 5 });
  await page.waitForFunction(() => document.getElementById("rdr2-packs-empty").textContent === "Modpacks unavailable.");
  assert.equal(await shown(page, "rdr2-packs-status"), "Could not open the RDR2 workspace.");
  assert.equal(await isError(page, "rdr2-packs-status"), true);
  await go(page, "#rdr2/settings");
  const again = await nthCall(ui, "rdr2_workspace", 2);
  await ui.resolve(again.id, workspace({ activeId: hex(9), profiles: [profile(1, "Alpha")] }));
  await page.waitForFunction(() => document.getElementById("rdr2-active-state").textContent === "Orvel modpack");
  await ui.close();
});

test("favourites: a damaged store gives none, 30 ids restore 24, and a toggle writes at most 24 keeping the new one", async () => {
  const ids = Array.from({ length: 30 }, (_, i) => hex(100 + i));
  const cases = [
    ["not json", "{oops", []],
    ["not an array", JSON.stringify({ a: hex(100) }), []],
    ["non-texts", JSON.stringify([7, null, hex(100), { id: hex(101) }, "short"]), [hex(100)]],
    ["thirty", JSON.stringify(ids), ids.slice(0, 24)],
  ];
  const profiles = ids.slice(0, 24).map((id, i) => ({ ...profile(100 + i, `Pack ${String(i).padStart(2, "0")}`) }));
  for (const [label, stored, restored] of cases) {
    const ui = await openRdr2(browser, { storage: { [favoritesKey]: stored } });
    await loaded(ui, workspace({ profiles }));
    const pressed = await ui.page.evaluate(() => [...document.querySelectorAll("#rdr2-pack-list article")]
      .filter((c) => c.querySelector(".favorite-toggle").getAttribute("aria-pressed") === "true").map((c) => c.querySelector("a").getAttribute("href").slice(15)));
    assert.deepEqual(pressed, restored.filter((id) => profiles.some((p) => p.id === id)), label);
    await ui.close();
  }
  // With 24 stored of which two name vanished modpacks, a new favourite replaces those two and is kept.
  const stored = ids.slice(0, 24);
  const present = [...ids.slice(2, 24), hex(200)].map((id, i) => ({ id, name: `P${i}`, imports: [], hasImage: false }));
  const ui = await openRdr2(browser, { storage: { [favoritesKey]: JSON.stringify(stored) } });
  await loaded(ui, workspace({ profiles: present }));
  await ui.page.click(`#rdr2-pack-list a[href="#rdr2/modpacks/${hex(200)}"] ~ .favorite-toggle`);
  const written = JSON.parse(await ui.page.evaluate((key) => localStorage.getItem(key), favoritesKey));
  assert.equal(written.length, 23);
  assert.deepEqual(written, [...ids.slice(2, 24), hex(200)]);
  await ui.close();
  // All 24 present: the oldest gives way, so the new favourite survives the next start.
  const full = [...ids.slice(0, 24), hex(201)].map((id, i) => ({ id, name: `Q${i}`, imports: [], hasImage: false }));
  const ui2 = await openRdr2(browser, { storage: { [favoritesKey]: JSON.stringify(ids.slice(0, 24)) } });
  await loaded(ui2, workspace({ profiles: full }));
  await ui2.page.click(`#rdr2-pack-list a[href="#rdr2/modpacks/${hex(201)}"] ~ .favorite-toggle`);
  const kept = JSON.parse(await ui2.page.evaluate((key) => localStorage.getItem(key), favoritesKey));
  assert.deepEqual(kept, [...ids.slice(1, 24), hex(201)]);
  await ui2.close();
});

test("the runner runs one operation at a time, and a late outcome updates the record but says nothing", async () => {
  const ui = await openRdr2(browser);
  const { page } = ui;
  await loaded(ui, workspace({ profiles: [profile(1, "Alpha")] }));
  await page.click("#rdr2-new");
  await page.fill("#rdr2-name", "Beta");
  await page.click("#rdr2-save");
  const create = await nthCall(ui, "rdr2_create_profile");
  assert.deepEqual(create.args, { name: "Beta" });
  // Busy: the submit, the close button and Escape do nothing.
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-save").disabled), true);
  await page.click("#rdr2-create-close");
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-create-dialog").open), true);
  await page.evaluate(() => document.getElementById("rdr2-create-form").requestSubmit());
  assert.equal(await countOf(ui, "rdr2_create_profile"), 1, "a second request while busy is dropped");
  // The user moves on before the answer: the record is updated, nothing is said, no page is opened.
  await page.evaluate(() => document.getElementById("rdr2-create-dialog").close());
  await go(page, "#rdr2/settings");
  await ui.resolve(create.id, hex(2));
  const reload = await nthCall(ui, "rdr2_workspace", 2);
  await ui.resolve(reload.id, workspace({ profiles: [profile(1, "Alpha"), profile(2, "Beta")] }));
  await page.waitForFunction(() => !document.getElementById("rdr2-refresh").disabled);
  assert.equal(await page.evaluate(() => location.hash), "#rdr2/settings");
  assert.equal(await shown(page, "rdr2-settings-status"), null);
  await go(page, "#rdr2/modpacks");
  assert.deepEqual((await cards(page)).map((c) => c.name), ["Alpha", "Beta"]);
  assert.equal(await countOf(ui, "rdr2_workspace"), 2, "a move inside the workspace does not reload");
  await ui.close();
});

test("the name dialog: spaces send nothing, refusals stay in the dialog, create opens the page, rename selects", async () => {
  const ui = await openRdr2(browser);
  const { page } = ui;
  await loaded(ui, workspace({ profiles: [profile(1, "Alpha")] }));
  await page.click("#rdr2-new");
  assert.deepEqual(await page.evaluate(() => [document.getElementById("rdr2-create-title").textContent, document.getElementById("rdr2-save").textContent, document.activeElement.id]), ["Create modpack", "Create", "rdr2-name"]);
  await page.fill("#rdr2-name", "    ");
  await page.evaluate(() => document.getElementById("rdr2-create-form").requestSubmit());
  await settle(page);
  assert.equal(await countOf(ui, "rdr2_create_profile"), 0);
  for (const [name, refusal] of [["alpha", "A modpack with that name already exists."], ["Z", "The 24-modpack test build limit was reached."]]) {
    await page.fill("#rdr2-name", name);
    await page.click("#rdr2-save");
    const call = (await ui.calls()).filter((c) => c.command === "rdr2_create_profile").at(-1);
    await ui.reject(call.id, refusal);
    await page.waitForFunction((text) => document.getElementById("rdr2-create-error").textContent === text, refusal);
    assert.equal(await isError(page, "rdr2-create-error"), true);
    assert.deepEqual(await page.evaluate(() => [document.getElementById("rdr2-create-dialog").open, document.getElementById("rdr2-save").disabled]), [true, false]);
  }
  await page.fill("#rdr2-name", "  Beta ");
  await page.click("#rdr2-save");
  const create = (await ui.calls()).filter((c) => c.command === "rdr2_create_profile").at(-1);
  assert.deepEqual(create.args, { name: "Beta" });
  await ui.resolve(create.id, hex(2));
  const reload = await nthCall(ui, "rdr2_workspace", 2);
  await ui.resolve(reload.id, workspace({ profiles: [profile(1, "Alpha"), profile(2, "Beta")] }));
  await page.waitForFunction((hash) => location.hash === hash, `#rdr2/modpacks/${hex(2)}`);
  await page.waitForFunction(() => document.getElementById("rdr2-profile-name").textContent === "Beta");
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-create-dialog").open), false);
  await page.click("#rdr2-edit-name");
  assert.deepEqual(await page.evaluate(() => {
    const field = document.getElementById("rdr2-name");
    return [document.getElementById("rdr2-create-title").textContent, document.getElementById("rdr2-save").textContent,
      field.value, field.selectionStart, field.selectionEnd];
  }), ["Rename modpack", "Save", "Beta", 0, 4]);
  await page.fill("#rdr2-name", "Bravo");
  await page.click("#rdr2-save");
  const rename = await nthCall(ui, "rdr2_rename_profile");
  assert.deepEqual(rename.args, { profileId: hex(2), name: "Bravo" });
  await ui.close();
});

test("the modpack page: packs as rows, content search, the conflict line and its limit, entrance once per visit", async () => {
  const six = ["f.ytd", "a.ytd", "e.ytd", "b.ytd", "d.ytd", "c.ytd"].map((n) => texture(n));
  const packs = [
    pack(1, "Trees", [...six, texture("solo.ytd", 1048575)], { modId: 12, fileId: 3, version: "1.2" }),
    pack(2, "Rocks", six.map((t) => ({ ...t, name: t.name.toUpperCase() }))),
  ];
  const ui = await openRdr2(browser, { hash: `#rdr2/modpacks/${hex(1)}` });
  const { page } = ui;
  assert.equal(await shown(page, "rdr2-pack-status"), "Working…");
  await loaded(ui, workspace({ activeId: hex(1), profiles: [profile(1, "Alpha", packs)] }));
  const rows = () => page.evaluate(() => [...document.querySelectorAll("#rdr2-imports > li")].map((li) => [
    li.querySelector(".tile-caption").textContent, li.querySelector(".mod-result-summary").textContent,
    li.querySelector(".mod-result-downloads").textContent, li.querySelector("a").getAttribute("href")]));
  assert.deepEqual(await rows(), [
    ["Trees", "7 textures · 1.0 MB", "1.2", `#rdr2/modpacks/${hex(1)}/mods/${hex(0x1001)}`],
    ["Rocks", "6 textures · 12 KB", "Installed", `#rdr2/modpacks/${hex(1)}/mods/${hex(0x1002)}`],
  ]);
  assert.equal(await shown(page, "rdr2-profile-meta"), "Story Mode · Current");
  assert.equal(await shown(page, "rdr2-conflicts"), "Conflicting textures: a.ytd, b.ytd, c.ytd, d.ytd, e.ytd and 1 more.");
  assert.equal(await isError(page, "rdr2-conflicts"), true);
  await page.fill("#rdr2-content-search", "SOLO");
  assert.deepEqual((await rows()).map((r) => r[0]), ["Trees"]);
  await page.fill("#rdr2-content-search", "nothing");
  assert.equal(await shown(page, "rdr2-content-empty"), "No matching content.");
  await page.fill("#rdr2-content-search", "");
  const entrances = () => page.evaluate(() => window.animations.filter(([, id, group]) => id === "rdr2-pack-header" && group === "modpack-content").length);
  assert.equal(await entrances(), 1);
  // Out to a pack and back: no entrance; the search stays for the same modpack.
  await page.fill("#rdr2-content-search", "tre");
  await page.click("#rdr2-imports a");
  await page.waitForFunction(() => document.getElementById("rdr2-mod-title").textContent === "Trees");
  assert.equal(await shown(page, "rdr2-mod-back-text"), " Alpha");
  await page.click("#rdr2-mod-back");
  await page.waitForFunction(() => !document.getElementById("rdr2-pack").hidden);
  assert.equal(await entrances(), 1);
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-content-search").value), "tre");
  await go(page, "#rdr2/modpacks");
  await go(page, `#rdr2/modpacks/${hex(1)}`);
  assert.equal(await entrances(), 2);
  await go(page, `#rdr2/modpacks/${hex(7)}`);
  assert.equal(await shown(page, "rdr2-pack-status"), "This modpack is unavailable.");
  assert.equal(await page.evaluate(() => [document.getElementById("rdr2-pack-content").hidden, document.getElementById("rdr2-edit-name").disabled]).then(String), "true,true");
  await ui.close();
});

test("leaving the workspace and coming back reloads; a deployment warning follows every operation", async () => {
  const ui = await openRdr2(browser);
  const { page } = ui;
  await loaded(ui, workspace({ profiles: [profile(1, "Alpha")] }));
  await go(page, "#library");
  await go(page, "#rdr2");
  assert.equal(await countOf(ui, "rdr2_workspace"), 1, "the home does not reload");
  await go(page, "#library");
  await go(page, "#rdr2/modpacks");
  const second = await nthCall(ui, "rdr2_workspace", 2);
  const warning = "Orvel's LML folder belongs to a different workspace. It was left untouched.";
  await ui.resolve(second.id, workspace({ profiles: [profile(1, "Alpha")], deploymentWarning: warning }));
  await page.waitForFunction((w) => document.getElementById("rdr2-packs-status").textContent === w, warning);
  assert.equal(await isError(page, "rdr2-packs-status"), true);
  await ui.close();
});

// Picture files made in the page: a PNG of the given size, optionally padded to an exact byte count.
async function choosePicture(page, { width, height, type = "image/png", bytes = 0, broken = false }) {
  const chooser = page.waitForEvent("filechooser");
  await page.click("#rdr2-edit-image");
  await chooser;
  await page.evaluate(async ({ width, height, type, bytes, broken }) => {
    let blob;
    if (broken) blob = new Blob([new Uint8Array([1, 2, 3, 4])], { type });
    else {
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext("2d");
      context.fillStyle = "#c33";
      context.fillRect(0, 0, width, height);
      blob = await canvas.convertToBlob({ type: type === "image/gif" ? "image/png" : type });
    }
    const parts = [blob];
    if (bytes) parts.push(new Uint8Array(bytes - blob.size));
    const file = new File(parts, "cover", { type });
    const input = document.getElementById("rdr2-image-input");
    const transfer = new DataTransfer();
    transfer.items.add(file);
    input.files = transfer.files;
    input.dispatchEvent(new Event("change"));
  }, { width, height, type, bytes, broken });
}

test("pictures: type, bytes and pixel limits, scaling to 512 on the longer side, and the cover shown after saving", async () => {
  const ui = await openRdr2(browser, { hash: `#rdr2/modpacks/${hex(1)}` });
  const { page } = ui;
  await loaded(ui, workspace({ profiles: [profile(1, "Alpha")] }));
  const limit = 5 * 1024 * 1024;
  const refusals = [
    [{ width: 8, height: 8, type: "image/gif" }, "Choose a PNG, JPEG or WebP image up to 5 MB."],
    [{ width: 8, height: 8, bytes: limit + 1 }, "Choose a PNG, JPEG or WebP image up to 5 MB."],
    [{ width: 8000, height: 4001 }, "This image is too large."],
    [{ broken: true, width: 1, height: 1 }, "That image could not be processed."],
  ];
  for (const [file, text] of refusals) {
    await choosePicture(page, file);
    await page.waitForFunction((t) => document.getElementById("rdr2-pack-status").textContent === t, text);
    assert.equal(await isError(page, "rdr2-pack-status"), true);
  }
  assert.equal(await countOf(ui, "rdr2_save_profile_image"), 0, "nothing is sent");
  const accepted = [
    [{ width: 4000, height: 1000 }, [512, 128]],
    [{ width: 300, height: 200 }, [300, 200]],
    [{ width: 64, height: 64, bytes: limit }, [64, 64]],
    [{ width: 8000, height: 4000 }, [512, 256]],
  ];
  let n = 0;
  for (const [file, size] of accepted) {
    await choosePicture(page, file);
    const call = await nthCall(ui, "rdr2_save_profile_image", ++n);
    const decoded = await page.evaluate(async (bytes) => {
      const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: "image/jpeg" }));
      return [bitmap.width, bitmap.height, bytes[0], bytes[1], bytes.at(-2), bytes.at(-1)];
    }, call.args.bytes);
    assert.deepEqual(decoded, [...size, 0xff, 0xd8, 0xff, 0xd9], JSON.stringify(file));
    assert.equal(call.args.profileId, hex(1));
    await ui.resolve(call.id, null);
    const reload = await nthCall(ui, "rdr2_workspace", n + 1);
    await ui.resolve(reload.id, workspace({ profiles: [profile(1, "Alpha", [], { hasImage: true })] }));
    const read = await nthCall(ui, "rdr2_read_profile_image", n);
    assert.deepEqual(read.args, { profileId: hex(1) });
    await ui.resolve(read.id, []);
    await page.waitForFunction(() => document.getElementById("rdr2-pack-status").textContent === "Modpack cover saved.");
  }
  await ui.close();
});

test("covers: binary replies become pictures once per modpack, an empty reply or a failure shows none", async () => {
  const ui = await openRdr2(browser);
  const { page } = ui;
  await loaded(ui, workspace({ profiles: [profile(1, "Alpha", [], { hasImage: true }), profile(2, "Beta", [], { hasImage: true }), profile(3, "Gamma")] }));
  const first = await nthCall(ui, "rdr2_read_profile_image", 1);
  const second = await nthCall(ui, "rdr2_read_profile_image", 2);
  assert.deepEqual([first.args.profileId, second.args.profileId], [hex(1), hex(2)]);
  // A redraw while the reads are out asks for nothing more.
  await page.fill("#rdr2-pack-search", "a");
  await page.fill("#rdr2-pack-search", "");
  assert.equal(await countOf(ui, "rdr2_read_profile_image"), 2);
  await page.evaluate(async (id) => {
    const canvas = new OffscreenCanvas(4, 4);
    canvas.getContext("2d").fillRect(0, 0, 4, 4);
    const bytes = await (await canvas.convertToBlob({ type: "image/jpeg" })).arrayBuffer();
    window.__harness.settle(id, "resolve", bytes);
  }, first.id);
  await page.evaluate((id) => window.__harness.settle(id, "resolve", new ArrayBuffer(0)), second.id);
  await page.waitForFunction(() => {
    const img = document.querySelector("#rdr2-pack-list article:nth-child(1) img");
    return img.src.startsWith("blob:") && !img.hidden;
  });
  const state = await page.evaluate(() => [...document.querySelectorAll("#rdr2-pack-list img")].map((img) => [img.hidden, img.referrerPolicy, img.src.slice(0, 5)]));
  assert.deepEqual(state, [[false, "no-referrer", "blob:"], [true, "", ""], [true, "", ""]]);
  await page.fill("#rdr2-pack-search", "a");
  assert.equal(await countOf(ui, "rdr2_read_profile_image"), 3, "an empty picture is asked for again; a cached one is not");
  assert.equal(await page.evaluate(() => window.urls.created), 1);
  await ui.close();
});

test("a late cover read lands only on the page of its own modpack", async () => {
  const ui = await openRdr2(browser, { hash: `#rdr2/modpacks/${hex(1)}` });
  const { page } = ui;
  await loaded(ui, workspace({ profiles: [profile(1, "Alpha", [], { hasImage: true }), profile(2, "Beta", [], { hasImage: true })] }));
  const first = await nthCall(ui, "rdr2_read_profile_image", 1);
  assert.equal(first.args.profileId, hex(1));
  await go(page, `#rdr2/modpacks/${hex(2)}`);
  const second = await nthCall(ui, "rdr2_read_profile_image", 2);
  assert.equal(second.args.profileId, hex(2));
  const jpeg = () => page.evaluate(async () => {
    const canvas = new OffscreenCanvas(4, 4);
    canvas.getContext("2d").fillRect(0, 0, 4, 4);
    return [...new Uint8Array(await (await canvas.convertToBlob({ type: "image/jpeg" })).arrayBuffer())];
  });
  const bytes = await jpeg();
  await page.evaluate(({ id, bytes }) => window.__harness.settle(id, "resolve", new Uint8Array(bytes).buffer), { id: first.id, bytes });
  await settle(page);
  assert.deepEqual(await page.evaluate(() => [document.getElementById("rdr2-pack-image").dataset.pack, document.getElementById("rdr2-pack-image").getAttribute("src")]), [hex(2), null]);
  await ui.reject(second.id, "Modpack no longer exists.");
  await settle(page);
  assert.equal(await page.evaluate(() => document.getElementById("rdr2-pack-image").getAttribute("src")), null);
  // Back on Alpha, its cached picture shows at once without another read.
  await go(page, `#rdr2/modpacks/${hex(1)}`);
  await page.waitForFunction(() => document.getElementById("rdr2-pack-image").src.startsWith("blob:"));
  assert.equal(await countOf(ui, "rdr2_read_profile_image"), 2);
  await ui.close();
});

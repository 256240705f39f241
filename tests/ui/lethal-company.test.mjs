// The four BepInEx workspaces on the page's own markup with a scripted invoke: the copied views as a
// whole, the routes and events, the selects, the modpacks list and page, covers and play.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser } from "./harness.mjs";
import { openWorkspaces, follow, nextCall, text, workspace, pack, pkg, packId, serveWorkspace } from "./lethal-company-support.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const prefixes = ["lc", "repo", "peak", "cw"];
const keys = { lc: "lethal-company", repo: "repo", peak: "peak", cw: "content-warning" };

test("every copy is self-contained, keeps no Minecraft binding, and its controls reach only its own game", async () => {
  const ui = await openWorkspaces(browser, { hash: "#lethal-company/modpacks", minecraft: true });
  const first = await nextCall(ui, "lc_workspace");
  await ui.resolve(first.id, workspace({ packs: { [packId(1)]: pack("Alpha", { selections: [{ package: pkg("Ann-Lamp"), version: "1.0.0" }] }) } }));
  await ui.page.waitForFunction(() => document.querySelectorAll("#lc-pack-list .modpack-tile").length === 1);

  const report = await ui.page.evaluate((prefixes) => {
    const ids = [...document.querySelectorAll("[id]")].map((e) => e.id);
    const duplicates = ids.filter((id, i) => ids.indexOf(id) !== i);
    const roots = prefixes.flatMap((p) => ["modpacks", "pack", "mods", "project", "settings", "name-dialog", "play-dialog", "confirm-dialog", "menu"]
      .map((page) => `${p}-${page}`));
    const missing = roots.filter((id) => !document.getElementById(id));
    const stray = [];
    const bindings = [];
    for (const id of roots) {
      const root = document.getElementById(id);
      if (!root) continue;
      for (const element of [root, ...root.querySelectorAll("*")]) {
        if (element.id && !prefixes.some((p) => element.id.startsWith(`${id.split("-")[0]}-`))) stray.push(element.id);
        for (const attribute of ["aria-controls", "aria-labelledby", "aria-describedby", "for"]) {
          for (const token of (element.getAttribute(attribute) ?? "").split(/\s+/).filter(Boolean)) {
            const target = document.getElementById(token);
            if (!target || !root.contains(target)) stray.push(`${attribute}=${token} in ${id}`);
          }
        }
        for (const attribute of ["data-pack-filter", "data-content-kind", "data-mod-category", "data-game-folder"]) {
          if (element.hasAttribute(attribute)) bindings.push(`${attribute} in ${id}`);
        }
      }
    }
    const templates = roots.flatMap((id) => [...(document.getElementById(id)?.querySelectorAll("template") ?? [])].map(() => id));
    return { duplicates, missing, stray, bindings, templates };
  }, prefixes);
  assert.deepEqual(report, { duplicates: [], missing: [], stray: [], bindings: [], templates: [] });

  // Every control of the Lethal Company copies, pressed, typed into and changed: only `lc_*` commands
  // follow, each with its own game.
  const before = (await ui.calls()).length;
  await ui.page.evaluate(() => {
    for (const id of ["lc-modpacks", "lc-pack", "lc-mods", "lc-project", "lc-settings"]) {
      const root = document.getElementById(id);
      for (const button of root.querySelectorAll("button")) button.click();
      for (const input of root.querySelectorAll("input:not([type=file])")) {
        input.value = "a";
        input.dispatchEvent(new Event("input", { bubbles: true }));
      }
      for (const select of root.querySelectorAll("select")) select.dispatchEvent(new Event("change", { bubbles: true }));
    }
    for (const dialog of document.querySelectorAll("dialog[open]")) dialog.close();
  });
  await ui.clock.runFor(1000);
  const later = (await ui.calls()).slice(before);
  assert.ok(later.length > 0, "the copies' controls call the back end");
  for (const call of later) {
    assert.match(call.command, /^lc_/, JSON.stringify(call));
    assert.equal(call.args.game, "lethal-company", JSON.stringify(call));
  }
  await ui.close();
});

test("routes: other pages call nothing, a first page loads only its own game, quick changes load once", async () => {
  const quiet = ["#game", "#modpacks", "#mods", "#library", "#lethal-company", "#repo", "#repo/", "#lethal-company/modpacks/0123456789ABCDEF0123456789ABCDEF",
    "#peak/mods/a.b", `#peak/mods/${"a".repeat(161)}`];
  for (const hash of quiet) {
    const ui = await openWorkspaces(browser, { hash });
    await ui.clock.runFor(500);
    assert.deepEqual(await ui.calls(), [], hash);
    await ui.close();
  }

  const ui = await openWorkspaces(browser, { hash: "#repo/mods" });
  await nextCall(ui, "lc_catalog");
  const calls = await ui.calls();
  assert.deepEqual(calls.map((c) => [c.command, c.args.game]).sort(), [["lc_catalog", "repo"], ["lc_workspace", "repo"]]);
  assert.deepEqual(calls.find((c) => c.command === "lc_catalog").args, { query: "", sort: "relevance", offset: 0, refresh: false, game: "repo" });
  await ui.close();

  const quick = await openWorkspaces(browser, { hash: "#game" });
  await follow(quick.page, "#content-warning/modpacks");
  await follow(quick.page, "#content-warning/settings");
  await follow(quick.page, `#content-warning/modpacks/${packId(9)}`);
  const load = await nextCall(quick, "lc_workspace");
  await quick.resolve(load.id, workspace());
  await quick.page.waitForFunction(() => document.getElementById("cw-pack-detail-status").textContent === "Modpack not found.");
  const loads = (await quick.calls()).filter((c) => c.command === "lc_workspace");
  assert.equal(loads.length, 1);
  assert.deepEqual(await quick.page.evaluate(() => ({
    name: document.getElementById("cw-pack-name").textContent,
    editName: document.getElementById("cw-edit-name").disabled,
    editCover: document.getElementById("cw-edit-cover").disabled,
    contents: document.getElementById("cw-pack-contents").hidden,
  })), { name: "Modpack", editName: true, editCover: true, contents: true });
  await quick.close();
});

test("a failed first load keeps the page's words and the next visit asks again", async () => {
  const ui = await openWorkspaces(browser, { hash: `#peak/modpacks/${packId(3)}` });
  const load = await nextCall(ui, "lc_workspace");
  await ui.reject(load.id, { message: "Invalid modpack workspace file." });
  await ui.page.waitForFunction(() => document.getElementById("peak-pack-detail-status").textContent === "PEAK modpacks could not be loaded.");
  assert.deepEqual(await text(ui.page, "peak-pack-list-status"), { text: "Invalid modpack workspace file.", hidden: false, error: true });
  await follow(ui.page, "#peak/modpacks");
  const again = await nextCall(ui, "lc_workspace", 1);
  await ui.reject(again.id, 42);
  await ui.page.waitForFunction(() => document.getElementById("peak-pack-list-status").textContent === "Something went wrong.");
  await ui.close();

  const plain = await openWorkspaces(browser, { hash: "#lethal-company/modpacks", desktop: false });
  assert.equal((await text(plain.page, "lc-pack-list-status")).text, "Open Orvel for Windows to manage Lethal Company modpacks.");
  await follow(plain.page, "#lethal-company/mods");
  assert.equal((await text(plain.page, "lc-catalog-status")).text, "Open Orvel for Windows to browse mods.");
  await follow(plain.page, "#lethal-company/mods/Ann-Lamp");
  assert.equal((await text(plain.page, "lc-project-status")).text, "Open Orvel for Windows to view this mod.");
  await follow(plain.page, "#lethal-company");
  await plain.page.click("#lc-play", { force: true }).catch(() => plain.page.evaluate(() => document.getElementById("lc-play").click()));
  assert.equal((await text(plain.page, "lc-play-status")).text, "Open Orvel for Windows to play.");
  await plain.close();
});

test("events: only this game's end reloads, and only a non-zero exit code is posted", async () => {
  const ui = await openWorkspaces(browser, { hash: "#lethal-company/modpacks" });
  await serveWorkspace(ui, workspace());
  await ui.page.waitForFunction(() => document.getElementById("lc-pack-list-status").textContent === "No modpacks yet.");
  const cases = [
    // Another game's end is that workspace's own business.
    {
      payload: { instanceId: "repo", status: "exited", detail: "R.E.P.O. closed.", exitCode: 1 }, loads: 0,
      notices: [{ kind: "failure", tone: "error", title: "R.E.P.O. closed unexpectedly", message: "Exit code 1" }],
    },
    { payload: { instanceId: "lethal-company", status: "running", detail: "", exitCode: null }, loads: 0, notices: [] },
    { payload: { instanceId: "lethal-company", status: "exited", detail: "", exitCode: 0 }, loads: 1, notices: [] },
    { payload: { instanceId: "lethal-company", status: "exited", detail: "", exitCode: null }, loads: 1, notices: [] },
    { payload: { instanceId: "lethal-company", status: "failed", detail: "", exitCode: null }, loads: 1, notices: [] },
    {
      payload: { instanceId: "lethal-company", status: "exited", detail: "", exitCode: 1 }, loads: 1,
      notices: [{ kind: "failure", tone: "error", title: "Lethal Company closed unexpectedly", message: "Exit code 1" }],
    },
  ];
  for (const c of cases) {
    const lcLoads = async () => (await ui.calls()).filter((x) => x.command === "lc_workspace" && x.args.game === "lethal-company").length;
    const loadsBefore = await lcLoads();
    const noticesBefore = (await ui.notices()).length;
    await ui.page.evaluate((payload) => window.emit("launch-status", payload), c.payload);
    await ui.clock.runFor(50);
    const loads = (await lcLoads()) - loadsBefore;
    assert.equal(loads, c.loads, JSON.stringify(c.payload));
    assert.deepEqual((await ui.notices()).slice(noticesBefore), c.notices, JSON.stringify(c.payload));
  }
  await ui.page.evaluate(() => window.emit("orvel-cw-close-blocked", "Close Content Warning first so Orvel can clean up its BepInEx files.\u0007<b>"));
  assert.deepEqual((await ui.notices()).at(-1), {
    kind: "failure", tone: "error", title: "Content Warning is running",
    message: "Close Content Warning first so Orvel can clean up its BepInEx files. <b>",
  });
  await ui.close();
});

test("selects: an unchanged reload keeps the options, a reload without the selection resets all three", async () => {
  const a = packId(1);
  const b = packId(2);
  const packs = { [a]: pack("beta"), [b]: pack("Alpha") };
  const ui = await openWorkspaces(browser, { hash: `#lethal-company/modpacks/${a}` });
  await serveWorkspace(ui, workspace({ packs }));
  await ui.page.waitForFunction(() => document.getElementById("lc-pack-name").textContent === "beta");
  await ui.page.click("#lc-browse");
  await ui.page.waitForFunction(() => document.getElementById("lc-target").value !== "");
  const read = () => ui.page.evaluate(() => Object.fromEntries(["lc-target", "lc-project-target", "lc-play-target"].map((id) => {
    const select = document.getElementById(id);
    return [id, { value: select.value, shown: select.selectedOptions[0]?.textContent, options: [...select.options].map((o) => o.textContent) }];
  })));
  const first = await read();
  assert.deepEqual(first["lc-target"], { value: a, shown: "beta", options: ["No modpack selected", "Alpha", "beta"] });
  assert.deepEqual(first["lc-play-target"], { value: a, shown: "beta", options: ["Vanilla", "Alpha", "beta"] });
  await ui.page.evaluate(() => {
    window.kept = [...document.getElementById("lc-target").options];
    window.events = { input: 0, change: 0 };
    for (const id of ["lc-target", "lc-project-target", "lc-play-target"]) {
      document.getElementById(id).addEventListener("input", () => { window.events.input += 1; });
      document.getElementById(id).addEventListener("change", () => { window.events.change += 1; });
    }
  });
  // The back link shows while the modpack that sent the user here exists.
  assert.deepEqual(await ui.page.evaluate(() => ({ hidden: document.getElementById("lc-catalog-back").hidden, href: document.getElementById("lc-catalog-back").getAttribute("href") })),
    { hidden: false, href: `#lethal-company/modpacks/${a}` });
  await ui.page.evaluate(() => window.workspaces[0].loadWorkspace(true));
  assert.equal(await ui.page.evaluate(() => [...document.getElementById("lc-target").options].every((o, i) => o === window.kept[i])), true);
  assert.deepEqual(await ui.page.evaluate(() => window.events), { input: 0, change: 0 });

  await serveWorkspace(ui, workspace({ packs: { [b]: pack("Alpha") } }));
  await ui.page.evaluate(() => window.workspaces[0].loadWorkspace(true));
  const after = await read();
  assert.deepEqual(after["lc-target"], { value: "", shown: "No modpack selected", options: ["No modpack selected", "Alpha"] });
  assert.deepEqual(after["lc-project-target"].value, "");
  assert.deepEqual(after["lc-play-target"], { value: "", shown: "Vanilla", options: ["Vanilla", "Alpha"] });
  const events = await ui.page.evaluate(() => window.events);
  assert.equal(events.change, 0, "the selects' own change handlers do not run");
  assert.equal(await ui.page.evaluate(() => document.getElementById("lc-catalog-back").hidden), true);
  await ui.close();
});

test("the modpacks list: order, filters, search, outside names as text, and the menu by keyboard", async () => {
  const ids = [packId(1), packId(2), packId(3), packId(4)];
  const packs = {
    [ids[0]]: pack("zeta"), [ids[1]]: pack("Alpha", { favorite: true }), [ids[2]]: pack("alpha"),
    [ids[3]]: pack("<img src=x onerror=alert(1)>"),
  };
  const ui = await openWorkspaces(browser, { hash: "#lethal-company/modpacks" });
  await serveWorkspace(ui, workspace({ packs }));
  await ui.page.waitForFunction(() => document.querySelectorAll("#lc-pack-list .modpack-tile").length === 4);
  const captions = () => ui.page.evaluate(() => [...document.querySelectorAll("#lc-pack-list .tile-caption")].map((e) => e.textContent));
  assert.deepEqual(await captions(), ["<img src=x onerror=alert(1)>", "alpha", "Alpha", "zeta"]);
  assert.equal(await ui.page.evaluate(() => document.querySelectorAll("#lc-pack-list img[src]").length), 0);
  assert.equal((await text(ui.page, "lc-modpack-count")).text, "4 modpacks");
  await ui.page.click('#lc-modpacks [data-lc-filter="favorites"]');
  assert.deepEqual(await captions(), ["Alpha"]);
  await ui.page.fill("#lc-pack-search", "zz");
  assert.deepEqual(await captions(), []);
  assert.equal((await text(ui.page, "lc-pack-list-status")).text, "No matching modpacks.");
  await ui.page.fill("#lc-pack-search", "");
  await ui.page.click('#lc-modpacks [data-lc-filter="all"]');

  // Shift+F10 on a tile opens the menu labelled after the modpack; Rename opens the name dialog.
  await ui.page.focus(`#lc-pack-list a[href$="${ids[0]}"]`);
  await ui.page.keyboard.press("Shift+F10");
  await ui.page.waitForFunction(() => !document.getElementById("lc-menu").hidden);
  assert.equal(await ui.page.evaluate(() => document.getElementById("lc-menu").getAttribute("aria-label")), "zeta actions");
  assert.equal(await ui.page.evaluate(() => document.activeElement.dataset.action), "rename");
  await ui.page.keyboard.press("Enter");
  await ui.page.waitForFunction(() => document.getElementById("lc-name-dialog").open);
  assert.deepEqual(await ui.page.evaluate(() => ({
    title: document.getElementById("lc-name-title").textContent, button: document.getElementById("lc-save-name").textContent,
    value: document.getElementById("lc-name").value, focused: document.activeElement.id,
  })), { title: "Rename modpack", button: "Save", value: "zeta", focused: "lc-name" });
  await ui.page.keyboard.type("Omega");
  await ui.page.keyboard.press("Enter");
  const rename = await nextCall(ui, "lc_edit");
  assert.deepEqual(rename.args, { edit: { action: "rename", profileId: ids[0], name: "Omega" }, game: "lethal-company" });
  await serveWorkspace(ui, workspace({ packs: { ...packs, [ids[0]]: pack("Omega") } }));
  await ui.resolve(rename.id, null);
  await ui.page.waitForFunction(() => [...document.querySelectorAll("#lc-pack-list .tile-caption")].some((e) => e.textContent === "Omega"));
  assert.equal(await ui.page.evaluate(() => location.hash), "#lethal-company/modpacks");

  // Delete asks first; a refusal stays in the dialog.
  await ui.page.focus(`#lc-pack-list a[href$="${ids[2]}"]`);
  await ui.page.keyboard.press("Shift+F10");
  await ui.page.keyboard.press("End");
  await ui.page.keyboard.press("Enter");
  await ui.page.waitForFunction(() => document.getElementById("lc-confirm-dialog").open);
  assert.deepEqual(await ui.page.evaluate(() => ({
    title: document.getElementById("lc-confirm-title").textContent, copy: document.getElementById("lc-confirm-copy").textContent,
    button: document.getElementById("lc-confirm").textContent, focused: document.activeElement.id,
  })), {
    title: "Delete modpack?", copy: "Remove “alpha” from Orvel? The modpack files are kept locally for recovery.", button: "Remove", focused: "lc-cancel",
  });
  await ui.page.click("#lc-confirm");
  const remove = await nextCall(ui, "lc_edit", 1);
  assert.deepEqual(remove.args.edit, { action: "delete", profileId: ids[2] });
  await ui.reject(remove.id, "Close Lethal Company before changing its modpacks.");
  await ui.page.waitForFunction(() => document.getElementById("lc-confirm-status").textContent === "Close Lethal Company before changing its modpacks.");
  assert.equal(await ui.page.evaluate(() => document.getElementById("lc-confirm-dialog").open), true);
  await ui.page.click("#lc-cancel");
  await ui.close();
});

test("create: the name goes as typed, the new modpack's page opens, and refusals stay in the dialog", async () => {
  const id = packId(7);
  const ui = await openWorkspaces(browser, { hash: "#lethal-company/modpacks" });
  await serveWorkspace(ui, workspace());
  await ui.page.waitForFunction(() => !document.getElementById("lc-create").disabled);
  await ui.page.click("#lc-create");
  await ui.page.fill("#lc-name", "  Alpha  ");
  await ui.page.click("#lc-save-name");
  const refused = await nextCall(ui, "lc_edit");
  assert.deepEqual(refused.args.edit, { action: "create", name: "  Alpha  " });
  await ui.reject(refused.id, "A modpack with that name already exists.");
  await ui.page.waitForFunction(() => document.getElementById("lc-name-status").textContent === "A modpack with that name already exists.");
  assert.equal(await ui.page.evaluate(() => document.getElementById("lc-name-dialog").open), true);
  await ui.page.click("#lc-save-name");
  const created = await nextCall(ui, "lc_edit", 1);
  await serveWorkspace(ui, workspace({ packs: { [id]: pack("Alpha") } }));
  await ui.resolve(created.id, id);
  await ui.page.waitForFunction((id) => location.hash === `#lethal-company/modpacks/${id}`, id);
  await ui.page.waitForFunction(() => document.getElementById("lc-pack-name").textContent === "Alpha");
  assert.equal(await ui.page.evaluate(() => document.getElementById("lc-name-dialog").open), false);
  assert.equal((await text(ui.page, "lc-installed-empty")).text, "No mods in this modpack.");
  await ui.close();
});

test("covers: the refusals, and the stored picture is the centred square at 512 pixels", async () => {
  const id = packId(5);
  const ui = await openWorkspaces(browser, { hash: `#lethal-company/modpacks/${id}`, clock: false });
  await serveWorkspace(ui, workspace({ packs: { [id]: pack("Alpha") } }));
  await ui.page.waitForFunction(() => !document.getElementById("lc-edit-cover").disabled);
  // Each case builds its file in the page and hands it to the field as the file chooser would.
  const choose = (build) => ui.page.evaluate(async (build) => {
    const made = await (new Function(`return (${build})`))()();
    const transfer = new DataTransfer();
    transfer.items.add(made);
    const input = document.getElementById("lc-cover-input");
    input.files = transfer.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
  }, build);
  const canvasFile = (w, h, type = "image/png", name = "a.png") => `async () => {
    const canvas = new OffscreenCanvas(${w}, ${h});
    const c = canvas.getContext("2d");
    c.fillStyle = "#ff0000"; c.fillRect(0, 0, ${w}, ${h});
    c.fillStyle = "#00ff00"; c.fillRect(${(w - Math.min(w, h)) / 2}, ${(h - Math.min(w, h)) / 2}, ${Math.min(w, h)}, ${Math.min(w, h)});
    return new File([await canvas.convertToBlob({ type: "${type}" })], "${name}", { type: "${type}" });
  }`;
  const cases = [
    { file: `async () => new File([new Uint8Array(5242881)], "big.png", { type: "image/png" })`, status: "Choose a PNG, JPEG or WebP under 5 MB." },
    { file: `async () => new File([new Uint8Array(64)], "a.gif", { type: "image/gif" })`, status: "Choose a PNG, JPEG or WebP under 5 MB." },
    { file: `async () => new File(["not a picture"], "notes.png", { type: "image/png" })`, status: "That image could not be processed." },
    { file: canvasFile(4097, 4096), status: "Choose a smaller image." },
  ];
  for (const c of cases) {
    await choose(c.file);
    await ui.page.waitForFunction((s) => document.getElementById("lc-pack-status").textContent === s, c.status);
    assert.equal((await text(ui.page, "lc-pack-status")).error, true);
  }
  assert.equal((await ui.calls()).filter((c) => c.command === "lc_edit").length, 0);

  // A wide picture: red bands left and right of a green centre square.
  await choose(canvasFile(900, 300));
  const sent = await nextCall(ui, "lc_edit");
  assert.equal(sent.args.edit.action, "cover");
  assert.equal(sent.args.edit.profileId, id);
  const decoded = await ui.page.evaluate(async (bytes) => {
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: "image/jpeg" }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const c = canvas.getContext("2d");
    c.drawImage(bitmap, 0, 0);
    const at = (x, y) => [...c.getImageData(x, y, 1, 1).data.slice(0, 3)];
    return { width: bitmap.width, height: bitmap.height, jpeg: bytes[0] === 0xff && bytes[1] === 0xd8, corners: [at(2, 2), at(509, 509), at(256, 256)] };
  }, sent.args.edit.bytes);
  assert.equal(decoded.width, 512);
  assert.equal(decoded.height, 512);
  assert.equal(decoded.jpeg, true);
  for (const [r, g] of decoded.corners) assert.ok(g > 200 && r < 60, `green everywhere: ${decoded.corners}`);
  await serveWorkspace(ui, workspace({ packs: { [id]: pack("Alpha", { hasCover: true }) } }));
  await ui.resolve(sent.id, null);
  const coverCall = await nextCall(ui, "lc_cover");
  assert.deepEqual(coverCall.args, { profileId: id, game: "lethal-company" });
  await ui.page.evaluate(async ({ id }) => {
    window.__harness.settle(id, "resolve", new Uint8Array(sentBytes()).buffer);
    function sentBytes() { return window.__harness.calls.find((c) => c.command === "lc_edit").args.edit.bytes; }
  }, { id: coverCall.id });
  await ui.page.waitForFunction(() => !document.getElementById("lc-pack-cover").hidden);
  // The kept picture serves the list's tile too, without asking again.
  await follow(ui.page, "#lethal-company/modpacks");
  await ui.page.waitForFunction(() => document.querySelector("#lc-pack-list img")?.hidden === false);
  assert.equal((await ui.calls()).filter((c) => c.command === "lc_cover").length, 1);
  await follow(ui.page, `#lethal-company/modpacks/${id}`);
  // 4,096 x 4,096 is at the limit and is taken.
  await choose(canvasFile(4096, 4096));
  await nextCall(ui, "lc_edit", 1);
  await ui.close();
});

test("play: Vanilla sends null, a missing game keeps Play off, and everything is off while the game runs", async () => {
  const id = packId(4);
  const ui = await openWorkspaces(browser, { hash: "#lethal-company" });
  assert.deepEqual(await ui.calls(), []);
  await ui.page.evaluate(() => document.getElementById("lc-play").click());
  assert.equal((await text(ui.page, "lc-play-status")).text, "Checking Steam…");
  const load = await nextCall(ui, "lc_workspace");
  await ui.resolve(load.id, workspace({ packs: { [id]: pack("Alpha") }, installed: false }));
  await ui.page.waitForFunction(() => document.getElementById("lc-play-status").textContent === "Lethal Company was not found. Install it through Steam and try again.");
  assert.equal(await ui.page.evaluate(() => document.getElementById("lc-start").disabled), true);
  await ui.page.evaluate(() => document.getElementById("lc-play-dialog").close());

  await serveWorkspace(ui, workspace({ packs: { [id]: pack("Alpha") } }));
  await ui.page.evaluate(() => document.getElementById("lc-play").click());
  await ui.page.waitForFunction(() => !document.getElementById("lc-start").disabled);
  assert.equal(await ui.page.evaluate(() => document.getElementById("lc-play-target").value), "");
  await ui.page.click("#lc-start");
  const play = await nextCall(ui, "lc_play");
  assert.deepEqual(play.args, { profileId: null, game: "lethal-company" });
  assert.equal((await text(ui.page, "lc-play-status")).text, "Starting Lethal Company…");
  assert.equal(await ui.page.evaluate(() => document.getElementById("lc-start").disabled), true);
  await serveWorkspace(ui, workspace({ packs: { [id]: pack("Alpha") }, running: true }));
  await ui.resolve(play.id, { pid: 1, versionId: "", modded: false, installedPackages: 0 });
  await ui.page.waitForFunction(() => document.getElementById("lc-play").textContent === "Running");
  assert.equal(await ui.page.evaluate(() => document.getElementById("lc-play-dialog").open), false);
  assert.equal((await text(ui.page, "lc-play-status")).text, "Game started.");

  // While running, every launch and install control is off.
  await follow(ui.page, `#lethal-company/modpacks/${id}`);
  await ui.page.waitForFunction(() => document.getElementById("lc-pack-name").textContent === "Alpha");
  await follow(ui.page, `#lethal-company/mods`);
  const catalog = await nextCall(ui, "lc_catalog");
  await ui.page.selectOption("#lc-target", id);
  await ui.resolve(catalog.id, { packages: [pkg("Ann-Lamp")], total: 1 });
  await ui.page.waitForFunction(() => document.querySelector("#lc-results .mod-quick-add"));
  assert.deepEqual(await ui.page.evaluate(() => ({
    play: document.getElementById("lc-play").disabled, start: document.getElementById("lc-start").disabled,
    packPlay: document.getElementById("lc-pack-play").disabled,
    quick: document.querySelector("#lc-results .mod-quick-add").getAttribute("aria-disabled"),
  })), { play: true, start: true, packPlay: true, quick: "true" });

  // A failed launch is written and posted.
  await serveWorkspace(ui, workspace({ packs: { [id]: pack("Alpha") } }));
  await ui.page.evaluate(() => window.workspaces[0].loadWorkspace(true));
  await follow(ui.page, `#lethal-company/modpacks/${id}`);
  await ui.page.waitForFunction(() => !document.getElementById("lc-pack-play").disabled);
  await ui.page.click("#lc-pack-play");
  const modded = await nextCall(ui, "lc_play", 1);
  assert.equal(modded.args.profileId, id);
  await ui.reject(modded.id, "Lethal Company is already running. Close it before starting another modpack.");
  await ui.page.waitForFunction(() => document.getElementById("lc-pack-status").hasAttribute("data-error"));
  assert.deepEqual((await ui.notices()).at(-1), {
    kind: "failure", tone: "error", title: "Lethal Company could not start",
    message: "Lethal Company is already running. Close it before starting another modpack.",
  });
  await ui.close();
});

test("settings: entering reloads, and the two folder buttons open their folders", async () => {
  const ui = await openWorkspaces(browser, { hash: "#peak/settings" });
  const first = await nextCall(ui, "lc_workspace");
  await ui.resolve(first.id, workspace({ installed: false }));
  await ui.page.waitForFunction(() => !document.getElementById("peak-open-packs").disabled);
  assert.equal(await ui.page.evaluate(() => document.getElementById("peak-open-game").disabled), true);
  assert.equal(await ui.page.evaluate(() => document.querySelector("#peak-settings h3").textContent), "PEAK files");
  await ui.page.click("#peak-open-packs");
  const open = await nextCall(ui, "lc_open");
  assert.deepEqual(open.args, { profileId: null, folder: "packs", game: "peak" });
  await ui.reject(open.id, "The folder could not be opened.");
  await ui.page.waitForFunction(() => document.getElementById("peak-settings-status").textContent === "The folder could not be opened.");
  await follow(ui.page, "#peak/modpacks");
  await follow(ui.page, "#peak/settings");
  await nextCall(ui, "lc_workspace", 1);
  await ui.close();
});

test("bad workspace replies: upper-case ids and damaged entries are left out, a full library renders", async () => {
  const packs = {};
  for (let n = 0; n < 48; n += 1) {
    packs[packId(n + 1)] = pack(`Pack ${String(n).padStart(2, "0")}`, {
      selections: Array.from({ length: 100 }, (_, i) => ({ package: pkg(`Team-Mod_${i}`), version: "1.0.0" })),
    });
  }
  packs["ABCDEF0123456789ABCDEF0123456789"] = pack("Upper");
  packs[packId(99)] = "not a pack";
  packs[packId(98)] = pack("Line\u0000break\u001b[31m", { selections: [{ package: { name: "no full name" }, version: "1" }, null] });
  const ui = await openWorkspaces(browser, { hash: "#lethal-company/modpacks" });
  await serveWorkspace(ui, workspace({ packs }));
  await ui.page.waitForFunction(() => document.querySelectorAll("#lc-pack-list .modpack-tile").length === 49);
  const captions = await ui.page.evaluate(() => [...document.querySelectorAll("#lc-pack-list .tile-caption")].map((e) => e.textContent));
  assert.equal(captions.includes("Upper"), false);
  assert.equal(captions.at(-1), "Pack 47");
  assert.ok(captions.includes("Line break [31m"), captions.join("|"));
  await follow(ui.page, `#lethal-company/modpacks/${packId(98)}`);
  await ui.page.waitForFunction(() => document.getElementById("lc-installed-empty").textContent === "No mods in this modpack.");
  await follow(ui.page, `#lethal-company/modpacks/${packId(1)}`);
  await ui.page.waitForFunction(() => document.querySelectorAll("#lc-installed .mod-result").length === 100);
  await ui.page.fill("#lc-installed-search", "mod 7");
  assert.equal(await ui.page.evaluate(() => document.querySelectorAll("#lc-installed .mod-result").length), 11);
  await ui.page.fill("#lc-installed-search", "zzz");
  assert.equal((await text(ui.page, "lc-installed-empty")).text, "No matching files.");
  await ui.close();
});

test("a reload keeps every tile of a modpack still there: only what changed is written, moved or dropped", async () => {
  const [a, b, c] = [packId(1), packId(2), packId(3)];
  const start = { [a]: pack("Alpha"), [b]: pack("Beta", { hasCover: true }), [c]: pack("Gamma") };
  const ui = await openWorkspaces(browser, { hash: "#lethal-company/modpacks", clock: false });
  await serveWorkspace(ui, workspace({ packs: start }));
  // A small JPEG of one colour, as the back end keeps covers.
  const answerCover = (call, colour) => ui.page.evaluate(async ({ id, colour }) => {
    const canvas = new OffscreenCanvas(8, 8);
    const c = canvas.getContext("2d");
    c.fillStyle = colour;
    c.fillRect(0, 0, 8, 8);
    window.__harness.settle(id, "resolve", await (await canvas.convertToBlob({ type: "image/jpeg" })).arrayBuffer());
  }, { id: call.id, colour });
  await answerCover(await nextCall(ui, "lc_cover"), "#00ff00");
  await ui.page.waitForFunction((b) => document.querySelector(`#lc-pack-list a[href$="${b}"]`)?.closest(".modpack-tile").querySelector("img").hidden === false, b);
  await ui.page.evaluate(() => {
    window.tileOf = (id) => document.querySelector(`#lc-pack-list a[href$="${id}"]`)?.closest(".modpack-tile") ?? null;
    window.first = new Map([...document.querySelectorAll("#lc-pack-list .modpack-tile")].map((t) => [t.querySelector("a").getAttribute("href").split("/").pop(), t]));
  });

  // Each reload comes as a game's end asks for it; `kept` are the first render's tiles still shown,
  // and `focus` the control that holds focus through it.
  const cases = [
    { what: "nothing changed", packs: start, captions: ["Alpha", "Beta", "Gamma"], kept: [a, b, c], pressed: [false, false, false], focus: `a[href$="${a}"]` },
    { what: "a favorite set", packs: { ...start, [c]: pack("Gamma", { favorite: true }) }, captions: ["Alpha", "Beta", "Gamma"], kept: [a, b, c], pressed: [false, false, true], focus: `a[href$="${c}"] + .favorite-toggle` },
    { what: "a rename that moves its tile", packs: { [a]: pack("Zulu"), [b]: start[b], [c]: pack("Gamma", { favorite: true }) }, captions: ["Beta", "Gamma", "Zulu"], kept: [b, c, a], pressed: [false, true, false], focus: `a[href$="${b}"]` },
    { what: "a modpack deleted", packs: { [a]: pack("Zulu"), [c]: pack("Gamma", { favorite: true }) }, captions: ["Gamma", "Zulu"], kept: [c, a], pressed: [true, false], focus: `a[href$="${a}"]` },
  ];
  for (const [i, step] of cases.entries()) {
    await ui.page.focus(`#lc-pack-list ${step.focus}`);
    await serveWorkspace(ui, workspace({ packs: step.packs }));
    await ui.page.evaluate(() => window.emit("launch-status", { instanceId: "lethal-company", status: "exited", detail: null, exitCode: 0 }));
    await nextCall(ui, "lc_workspace", i + 1);
    await ui.page.waitForFunction((n) => document.getElementById("lc-modpack-count").textContent === `${n} modpacks`
      && document.querySelectorAll("#lc-pack-list .modpack-tile").length === n, step.captions.length);
    const seen = await ui.page.evaluate(() => {
      const tiles = [...document.querySelectorAll("#lc-pack-list .modpack-tile")];
      return {
        captions: tiles.map((t) => t.querySelector(".tile-caption").textContent),
        pressed: tiles.map((t) => t.querySelector(".favorite-toggle").getAttribute("aria-pressed") === "true"),
        kept: tiles.map((tile) => [...window.first].find(([, t]) => t === tile)?.[0] ?? null),
        labels: tiles.map((t) => t.querySelector(".favorite-toggle").getAttribute("aria-label")),
      };
    });
    assert.deepEqual(seen, { captions: step.captions, pressed: step.pressed, kept: step.kept, labels: step.captions.map((n) => `Favorite ${n}`) }, step.what);
    assert.equal(await ui.page.evaluate((focus) => document.activeElement === document.querySelector(`#lc-pack-list ${focus}`), step.focus), true, `${step.what}: focus stays`);
  }
  assert.equal((await ui.calls()).filter((call) => call.command === "lc_cover").length, 1, "a kept tile does not fetch its picture again");

  // The modpack back: a new tile, its picture the one kept. A picture changed on the modpack page then
  // reaches that tile of the list from the one fetch the page made, and a picture dropped leaves it.
  await serveWorkspace(ui, workspace({ packs: start }));
  await ui.page.evaluate(() => window.emit("launch-status", { instanceId: "lethal-company", status: "exited", detail: null, exitCode: 0 }));
  await ui.page.waitForFunction((b) => window.tileOf(b)?.querySelector("img").hidden === false, b);
  await ui.page.evaluate((b) => { window.beta = window.tileOf(b); }, b);
  await follow(ui.page, `#lethal-company/modpacks/${b}`);
  await ui.page.waitForFunction(() => !document.getElementById("lc-pack-cover").hidden);
  await ui.page.evaluate(async () => {
    const canvas = new OffscreenCanvas(64, 64);
    canvas.getContext("2d").fillRect(0, 0, 64, 64);
    const transfer = new DataTransfer();
    transfer.items.add(new File([await canvas.convertToBlob({ type: "image/png" })], "a.png", { type: "image/png" }));
    const input = document.getElementById("lc-cover-input");
    input.files = transfer.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await ui.resolve((await nextCall(ui, "lc_edit")).id, null);
  await answerCover(await nextCall(ui, "lc_cover", 1), "#0000ff");
  await ui.page.waitForFunction(() => !document.getElementById("lc-pack-cover").hidden);
  const fresh = await ui.page.evaluate(() => document.getElementById("lc-pack-cover").getAttribute("src"));
  await follow(ui.page, "#lethal-company/modpacks");
  await ui.page.waitForFunction((fresh) => window.beta.querySelector("img").getAttribute("src") === fresh && !window.beta.querySelector("img").hidden, fresh);
  assert.equal(await ui.page.evaluate((b) => window.tileOf(b) === window.beta, b), true);
  assert.equal((await ui.calls()).filter((call) => call.command === "lc_cover").length, 2);
  await serveWorkspace(ui, workspace({ packs: { ...start, [b]: pack("Beta") } }));
  await ui.page.evaluate(() => window.emit("launch-status", { instanceId: "lethal-company", status: "exited", detail: null, exitCode: 0 }));
  await ui.page.waitForFunction(() => window.beta.querySelector("img").hidden && !window.beta.querySelector("img").hasAttribute("src"));
  await ui.close();
});

test("placing tiles in order moves only those out of the longest run already in order", async () => {
  const ui = await openWorkspaces(browser, { hash: "#game" });
  // Letters are nodes: `from` the children there, `to` the order wanted; `moved` how many of the
  // nodes that were there and stay are taken out and put back.
  const cases = [
    { from: "abcd", to: "abcd", moved: 0 },
    { from: "abcd", to: "bcda", moved: 1 },
    { from: "abcd", to: "dabc", moved: 1 },
    { from: "abcd", to: "dcba", moved: 3 },
    { from: "abcd", to: "acd", moved: 0 },
    { from: "abc", to: "xaybz", moved: 0 },
    { from: "abcdef", to: "fbxdac", moved: 3 },
    { from: "", to: "ab", moved: 0 },
    { from: "ab", to: "", moved: 0 },
  ];
  const results = await ui.page.evaluate(async (cases) => {
    const { placeInOrder } = await import("/lethal-company.js");
    return cases.map(({ from, to }) => {
      const nodes = new Map([...new Set([...from, ...to])].map((c) => [c, Object.assign(document.createElement("i"), { textContent: c })]));
      const parent = document.createElement("div");
      parent.append(...[...from].map((c) => nodes.get(c)), "stray text");
      document.body.append(parent);
      const moved = new Set();
      const watch = new MutationObserver((records) => {
        for (const r of records) for (const n of r.removedNodes) if (to.includes(n.textContent) && from.includes(n.textContent)) moved.add(n.textContent);
      });
      watch.observe(parent, { childList: true });
      placeInOrder(parent, [...to].map((c) => nodes.get(c)));
      const records = watch.takeRecords();
      for (const r of records) for (const n of r.removedNodes) if (to.includes(n.textContent) && from.includes(n.textContent)) moved.add(n.textContent);
      watch.disconnect();
      parent.remove();
      return { order: [...parent.childNodes].map((n) => n.textContent).join(""), moved: moved.size };
    });
  }, cases);
  assert.deepEqual(results, cases.map(({ to, moved }) => ({ order: to, moved })));
  await ui.close();
});

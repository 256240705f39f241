// Opens the RDR2 workspace on the page's own markup with the workspace switched on, a scripted
// invoke and a route bridge standing in for the page shell's.
import { readFile, access } from "node:fs/promises";
import path from "node:path";
import assert from "node:assert/strict";
import { openPage, shippedElement, uiDir } from "./harness.mjs";

const markupIds = [
  "modpacks", "mods", "rdr2-modpacks", "rdr2-pack", "rdr2-mods", "rdr2-mod-detail", "rdr2-settings",
  "rdr2-mod-menu", "rdr2-create-dialog", "rdr2-play-dialog", "rdr2-nexus-dialog", "rdr2-remove-dialog",
];

// game-routes.js as served with the workspace switched on: its one switch line, changed.
export async function switchedRoutes() {
  const source = await readFile(path.join(uiDir, "game-routes.js"), "utf8");
  const line = "export const rdr2Enabled = false;";
  assert.equal(source.split(line).length, 2, "game-routes.js holds its switch line once");
  return source.replace(line, "export const rdr2Enabled = true;");
}

export const hex = (n) => n.toString(16).padStart(32, "0");
export const texture = (name, bytes = 2048) => ({ name, bytes });
export const pack = (n, name, textures = [texture(`t${n}.ytd`)], nexus = null) =>
  ({ id: hex(0x1000 + n), name, textures, ...(nexus ? { nexus } : {}) });
export const profile = (n, name, imports = [], fields = {}) => ({ id: hex(n), name, imports, hasImage: false, ...fields });
export const workspace = (fields = {}) => ({
  game: { root: "/games/rdr2", build: "14920101", loaderFound: true },
  profiles: [], activeId: null, deploymentWarning: null, nexusConnected: false, ...fields,
});
export const hit = (id, title, fields = {}) => ({
  id, title, author: "Ann", summary: "Sharper", downloads: 1200, directDownload: true, ...fields,
});

// The workspace's two pictures, served as one grey pixel until the artwork is in place.
const pixel = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==", "base64");
export async function artworkStandIns() {
  const files = {};
  for (const name of ["rdr2-library-cover.png", "rdr2-home-hero.png"]) {
    try {
      await access(path.join(uiDir, name));
    } catch {
      files[`/${name}`] = { body: pixel, type: "image/png" };
    }
  }
  return files;
}

// `invoke: false` mounts without a command function, as outside the desktop window.
export async function openRdr2(browser, { hash = "#rdr2/modpacks", storage = {}, clock = false, invoke = true, imgSources = [], setup = null } = {}) {
  // The home view nests its own tag, so only its RDR2 Play button is taken, in a view of its own.
  const home = `<div id="game" class="view" data-game="rdr2">${await shippedElement("rdr2-play")}</div>`;
  const markup = [home, ...(await Promise.all(markupIds.map(shippedElement)))].join("\n");
  const ui = await openPage(browser, {
    markup, styles: ["/preview.css", "/rdr2.css"], storage, clock, imgSources,
    files: { ...(await artworkStandIns()), "/game-routes.js": { body: await switchedRoutes(), type: "text/javascript; charset=utf-8" } },
  });
  if (setup) await setup(ui);
  await ui.page.evaluate(async ({ hash, invoke }) => {
    window.urls = { created: 0, revoked: 0 };
    const create = URL.createObjectURL.bind(URL);
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (blob) => { window.urls.created += 1; return create(blob); };
    URL.revokeObjectURL = (url) => { window.urls.revoked += 1; revoke(url); };
    history.replaceState(null, "", hash);
    const { rdr2RouteFromHash } = await import("/game-routes.js");
    const views = ["rdr2-modpacks", "rdr2-pack", "rdr2-mods", "rdr2-mod-detail", "rdr2-settings"];
    const listeners = [];
    const show = () => {
      const name = rdr2RouteFromHash(location.hash)?.route;
      for (const id of views) document.getElementById(id).hidden = id !== name;
      // The shell's part of the home: its view and the RDR2 Play button.
      document.getElementById("game").hidden = name !== "rdr2-home";
      document.getElementById("rdr2-play").hidden = name !== "rdr2-home";
    };
    show();
    window.addEventListener("hashchange", () => {
      show();
      for (const listener of listeners) listener();
      window.routed = (window.routed ?? 0) + 1;
    });
    const services = window.__harness.services;
    window.animations = [];
    const { mountRdr2 } = await import("/rdr2.js");
    window.screen = mountRdr2({
      invoke: invoke ? services.invoke : undefined,
      reveal: (element, delay, distance, group) => { window.animations.push(["reveal", element?.id || element?.className, group]); return null; },
      animate: (element, frames, options, group) => { window.animations.push(["animate", element?.id || element?.className, group]); return null; },
      subscribeRoute: (listener) => listeners.push(listener),
    });
  }, { hash, invoke });
  return ui;
}

// Moves to `hash` and waits until the bridge has told the workspace.
export const go = (page, hash) => page.evaluate((hash) => new Promise((resolve) => {
  window.addEventListener("hashchange", () => resolve(), { once: true });
  location.hash = hash;
}), hash);

// The n-th call of `command` once it has arrived.
export async function nthCall(ui, command, n = 1) {
  await ui.page.waitForFunction(({ command, n }) =>
    window.__harness.calls.filter((c) => c.command === command).length >= n, { command, n });
  return (await ui.calls()).filter((c) => c.command === command)[n - 1];
}

export const countOf = async (ui, command) => (await ui.calls()).filter((c) => c.command === command).length;

// Text of a shown element, null for a hidden one.
export const shown = (page, id) => page.evaluate((id) => {
  const element = document.getElementById(id);
  return element.hidden ? null : element.textContent;
}, id);

export const isError = (page, id) => page.evaluate((id) => document.getElementById(id).hasAttribute("data-rdr2-error"), id);

// Lets every settled promise run its handlers.
export const settle = (page) => page.evaluate(async () => { for (let i = 0; i < 40; i += 1) await Promise.resolve(); });

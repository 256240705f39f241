// Opens the page's own body markup with the four BepInEx workspaces inserted and mounted on a scripted
// invoke, followed (as the page shell does) by the Minecraft screens, so their bindings meet the copies.
import { readFile } from "node:fs/promises";
import path from "node:path";
import { openPage, uiDir } from "./harness.mjs";

let body = null;
async function pageBody() {
  if (body) return body;
  const page = await readFile(path.join(uiDir, "index.html"), "utf8");
  body = page.slice(page.indexOf(">", page.indexOf("<body")) + 1, page.lastIndexOf("</body>"));
  return body;
}

export const packId = (n) => n.toString(16).padStart(32, "0");

export const pkg = (fullName, fields = {}) => {
  const [namespace, ...rest] = fullName.split("-");
  return {
    namespace, name: rest.join("-"), fullName, version: "1.0.0", description: `About ${fullName}`,
    iconUrl: "", packageUrl: "", websiteUrl: "", downloadUrl: "", downloads: 1200, updatedAt: "", dependencies: [], categories: [],
    ...fields,
  };
};

export const workspace = ({ packs = {}, installed = true, running = false } = {}) => ({
  game: { installed, appId: "1966720", installDir: installed ? "/steam/Lethal Company" : null, executablePath: null, buildId: null },
  packs, running,
});

export const pack = (name, fields = {}) => ({ name, favorite: false, hasCover: false, selections: [], ...fields });

// Options: hash (the address the page starts at), minecraft (mount the Minecraft screens too),
// loadTimeout, desktop (false: no command function), clock.
export async function openWorkspaces(browser, { hash = "#game", minecraft = false, loadTimeout, desktop = true, clock, viewport } = {}) {
  const markup = await pageBody();
  const ui = await openPage(browser, {
    markup, styles: ["/preview.css", "/lethal-company.css"],
    files: { "/__harness__/orvel-icon.svg": { body: await readFile(path.join(uiDir, "orvel-icon.svg")), type: "image/svg+xml" } }, ...(clock === undefined ? {} : { clock }), ...(viewport ? { viewport } : {}),
  });
  await ui.page.evaluate(async ({ hash, minecraft, loadTimeout, desktop }) => {
    history.replaceState(null, "", hash);
    window.events = {};
    window.__ORVEL_SHELL__ = {
      listen(name, handler) {
        (window.events[name] ??= []).push(handler);
        return Promise.resolve(() => {});
      },
    };
    window.emit = (name, payload) => { for (const handler of window.events[name] ?? []) handler({ event: name, payload }); };
    const { steamUis } = await import("/lethal-company.js");
    const { steamGameRouteFromHash } = await import("/game-routes.js");
    const services = window.__harness.services;
    const listeners = [];
    const activeRoute = () => steamGameRouteFromHash(location.hash)?.route ?? (location.hash.slice(1) || "game");
    const views = () => [...document.querySelectorAll("main > .view")];
    const showRoute = () => {
      const route = activeRoute();
      const view = route.endsWith("-home") ? "game" : route;
      for (const element of views()) element.hidden = element.id !== view;
    };
    window.addEventListener("hashchange", () => {
      showRoute();
      for (const listener of [...listeners]) listener(activeRoute());
    });
    for (const ui of steamUis) ui.insertViews();
    showRoute();
    const record = {
      invoke: desktop ? services.invoke : undefined, reveal: () => null, notify: services.notify,
      subscribeRoute: (fn) => { listeners.push(fn); return () => {}; },
      ...(loadTimeout ? { loadTimeout } : {}),
    };
    window.workspaces = steamUis.map((ui) => ui.mount(record));
    if (minecraft) {
      const { mountMods } = await import("/mods.js");
      const { mountModpacks } = await import("/modpacks.js");
      const common = {
        invoke: services.invoke, reveal: () => null, animate: () => null, cancelMotion() {}, notify: services.notify,
        subscribeRoute: services.subscribeRoute, activeRoute,
      };
      mountMods({ ...common, onInstalledChanged() {} });
      mountModpacks({ ...common, onOpenEntry() {}, onBrowse() {}, onShowPack() {} });
    }
  }, { hash, minecraft, loadTimeout, desktop });
  return ui;
}

// Follows an address as a typed one does and waits until the page's listeners have heard it.
export const follow = (page, hash) => page.evaluate((hash) => new Promise((resolve) => {
  window.addEventListener("hashchange", () => resolve(), { once: true });
  window.location.hash = hash;
}), hash);

// Waits for a call of `command` beyond the first `after` such calls, and answers its id.
export async function nextCall(ui, command, after = 0) {
  await ui.page.waitForFunction(({ command, after }) =>
    window.__harness.calls.filter((c) => c.command === command).length > after, { command, after });
  const calls = (await ui.calls()).filter((c) => c.command === command);
  return calls[after];
}

export const text = (page, id) => page.evaluate((id) => {
  const element = document.getElementById(id);
  return element ? { text: element.textContent, hidden: element.hidden, error: element.hasAttribute("data-error") } : null;
}, id);

// Answers every `lc_workspace` call, the ones already waiting and all later ones, with `value`.
export async function serveWorkspace(ui, value) {
  await ui.answer("lc_workspace", "resolve", value);
  for (const call of await ui.calls()) {
    if (call.command === "lc_workspace" && !call.settled) await ui.resolve(call.id, value);
  }
}

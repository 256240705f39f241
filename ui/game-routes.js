// The games the launcher serves and the address grammar of their screens. Every parser takes the
// address bar's hash, which anyone can type or link to, so each one accepts only an exact shape and
// answers null for everything else; nothing here decodes, so nothing here can throw on bad escapes.
// Importing this module runs nothing: the page shell and the workspaces read it at their own pace.

// The RDR2 workspace stays in the build but cannot be reached while this is false.
export const rdr2Enabled = false;

const row = (key, prefix, name) => Object.freeze({ key, prefix, name });

// The order is that of the library tiles, the recent-games strip, the views and the event subscriptions.
export const steamWorkspaces = Object.freeze([
  row("lethal-company", "lc", "Lethal Company"),
  row("repo", "repo", "R.E.P.O."),
  row("peak", "peak", "PEAK"),
  row("content-warning", "cw", "Content Warning"),
]);

const railTargets = (game, modpacks, mods, settings) =>
  Object.freeze({ game, library: "#library", modpacks, mods, "game-settings": settings });

// The rail's five links point at the selected game's own screens; the library is shared.
export const gameNav = Object.freeze({
  minecraft: railTargets("#game", "#modpacks", "#mods", "#game-settings"),
  rdr2: railTargets("#rdr2", "#rdr2/modpacks", "#rdr2/mods", "#rdr2/settings"),
  ...Object.fromEntries(steamWorkspaces.map(({ key }) =>
    [key, railTargets(`#${key}`, `#${key}/modpacks`, `#${key}/mods`, `#${key}/settings`)])),
});

const steamByKey = new Map(steamWorkspaces.map((workspace) => [workspace.key, workspace]));

// An address of the switched-off workspace lands on the library rather than on a screen that
// was never mounted.
export function availableGameHash(hash) {
  if (rdr2Enabled || typeof hash !== "string") return hash;
  return hash === "#rdr2" || hash.startsWith("#rdr2/") ? "#library" : hash;
}

const steamHead = /^#([a-z-]+)(?:\/([^]*))?$/;
const steamPack = /^modpacks\/([0-9a-f]{32})$/;
const steamPackProject = /^modpacks\/([0-9a-f]{32})\/mods\/([A-Za-z0-9_-]{1,160})$/;
const steamProject = /^mods\/([A-Za-z0-9_-]{1,160})$/;
const steamPages = new Set(["modpacks", "mods", "settings"]);

export function steamGameRouteFromHash(hash) {
  if (typeof hash !== "string") return null;
  const head = steamHead.exec(hash);
  const workspace = head && steamByKey.get(head[1]);
  if (!workspace) return null;
  const path = head[2];
  const route = (page, fields = {}) => ({
    game: workspace.key, route: `${workspace.prefix}-${page}`, pack: null, parent: null, fullName: null, ...fields,
  });
  // "#repo/" names no page: it is not the home, and it is left to the fallback.
  if (path === undefined) return route("home");
  if (steamPages.has(path)) return route(path);
  let match = steamPack.exec(path);
  if (match) return route("pack", { pack: match[1] });
  match = steamPackProject.exec(path);
  if (match) return route("project", { parent: match[1], fullName: match[2] });
  match = steamProject.exec(path);
  if (match) return route("project", { fullName: match[1] });
  return null;
}

const rdr2Pages = new Map([
  ["#rdr2", "rdr2-home"], ["#rdr2/modpacks", "rdr2-modpacks"], ["#rdr2/mods", "rdr2-mods"], ["#rdr2/settings", "rdr2-settings"],
]);
const rdr2Pack = /^#rdr2\/modpacks\/([0-9a-f]{32})$/;
const rdr2PackEntry = /^#rdr2\/modpacks\/([0-9a-f]{32})\/mods\/([0-9a-f]{32})$/;
const rdr2Entry = /^#rdr2\/mods\/([0-9a-f]{32})\/([0-9a-f]{32})$/;
const rdr2Nexus = /^#rdr2\/mods\/nexus\/([1-9][0-9]{0,9})$/;
const nexusLimit = 4294967295;

export function rdr2RouteFromHash(hash) {
  if (typeof hash !== "string") return null;
  const route = (name, fields = {}) => ({
    route: name, pack: null, parent: null, profile: null, entry: null, nexus: null, ...fields,
  });
  if (rdr2Pages.has(hash)) return route(rdr2Pages.get(hash));
  let match = rdr2Pack.exec(hash);
  if (match) return route("rdr2-pack", { pack: match[1] });
  match = rdr2PackEntry.exec(hash);
  if (match) return route("rdr2-mod-detail", { parent: match[1], profile: match[1], entry: match[2] });
  match = rdr2Entry.exec(hash);
  if (match) return route("rdr2-mod-detail", { profile: match[1], entry: match[2] });
  match = rdr2Nexus.exec(hash);
  if (match && Number(match[1]) <= nexusLimit) return route("rdr2-mod-detail", { nexus: Number(match[1]) });
  return null;
}

export function steamWorkspaceForRoute(routeName) {
  if (typeof routeName !== "string") return null;
  return steamWorkspaces.find(({ prefix }) => routeName.startsWith(`${prefix}-`)) ?? null;
}

// Which of the rail's five entries a route belongs to. A detail page opened from a modpack belongs
// to the modpacks entry instead; the router knows the parent and decides that itself.
const steamNav = new Map([
  ["home", "game"], ["pack", "modpacks"], ["project", "mods"], ["settings", "game-settings"],
  ["modpacks", "modpacks"], ["mods", "mods"],
]);
const otherNav = new Map([
  ["modpack-detail", "modpacks"], ["pack-content-detail", "modpacks"], ["rdr2-pack", "modpacks"], ["rdr2-modpacks", "modpacks"],
  ["mod-detail", "mods"], ["rdr2-mod-detail", "mods"], ["rdr2-mods", "mods"],
  ["rdr2-home", "game"], ["rdr2-settings", "game-settings"],
]);

export function workspaceNav(routeName) {
  const workspace = steamWorkspaceForRoute(routeName);
  if (workspace) {
    const page = routeName.slice(workspace.prefix.length + 1);
    if (steamNav.has(page)) return steamNav.get(page);
  }
  return otherNav.get(routeName) ?? routeName;
}

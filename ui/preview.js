// The page's entry module: boots the interface in a fixed order, routes the address hash to one view at
// a time, holds the motion functions every screen shares, detects the desktop window, and gives each
// screen the one road to the back end, the command bridge. The home and library screens live here too.
import { mountFocusTreatment } from "./focus-treatment.js";
import { mountScrollMotion } from "./scroll-motion.js";
import { createLauncherPreferences, startupPage, applyLauncherAppearance } from "./launcher-preferences.js";
import { mountLauncherNotifications } from "./launcher-notifications.js";
import { createContextMenu, bindContextMenu } from "./context-menu.js";
import { mountDropdowns } from "./dropdowns.js";
import { mountLauncherSettings } from "./launcher-settings.js";
import {
  rdr2Enabled, steamWorkspaces, gameNav, availableGameHash, rdr2RouteFromHash, steamGameRouteFromHash,
  steamWorkspaceForRoute, workspaceNav,
} from "./game-routes.js";
import { detailIdFromHash, packContentFromHash, mountModpacks } from "./modpacks.js";
import { modRouteFromHash, mountMods } from "./mods.js";
import { createModReturn } from "./mod-return.js";
import { mountMinecraftRuntime } from "./minecraft-runtime.js";
import { mountMinecraftLaunch } from "./minecraft-launch.js";
import { mountGameSettings } from "./game-settings.js";
import { mountMinecraftHost } from "./minecraft-host.js";
import { mountLauncherUpdates } from "./launcher-updates.js";
import { mountLauncherService } from "./launcher-service.js";
import { mountRdr2 } from "./rdr2.js";
import { steamUis } from "./lethal-company.js";

// The origin under which the shell serves its own assets to the window; any other origin is a
// preview in an ordinary browser, where nothing reaches the back end.
const desktopOrigin = "orvel://localhost";
const maintenanceMessage = "Launcher maintenance is active.";
const bundleMessage = "Account bundle unavailable.";
// The local server's status and stop stay usable during maintenance, so a running server can end.
const maintenanceExempt = new Set(["minecraft_host_status", "stop_minecraft_host"]);
const startRoutes = new Set(["game", "library", "modpacks", "mods", "game-settings"]);
const railKeys = ["game", "library", "modpacks", "mods", "game-settings"];
const routeMotionGroups = ["page", "mod-detail-open", "mod-list-return", "mod-results", "modpack-content"];
const stripLimit = 8;

// ---- The command bridge ------------------------------------------------------------------------

// The gate asks `isBlocked` at every call: maintenance can begin or end between any two calls.
export function createBridge(shellInvoke, isBlocked) {
  return function invoke(command, args) {
    if (!isBlocked() || maintenanceExempt.has(command)) return shellInvoke(command, args);
    if (command === "check_minecraft_shared_settings") return Promise.resolve(null);
    return Promise.reject(maintenanceMessage);
  };
}

// ---- Route resolution --------------------------------------------------------------------------

// The first rule that claims the hash decides; an address no rule claims shows the Minecraft home
// and is left in the address bar as it is.
export function resolveRoute(hash) {
  const steam = steamGameRouteFromHash(hash);
  if (steam) {
    return { route: steam.route, game: steam.game, parent: steam.parent ?? null, pack: steam.pack ?? null };
  }
  const rdr2 = rdr2Enabled ? rdr2RouteFromHash(hash) : null;
  if (rdr2) return { route: rdr2.route, game: "rdr2", parent: rdr2.parent ?? null, pack: rdr2.pack ?? null };
  const content = packContentFromHash(hash);
  if (content) return { route: "pack-content-detail", game: "minecraft", parent: content.id, pack: null };
  const pack = detailIdFromHash(hash);
  if (pack) return { route: "modpack-detail", game: "minecraft", parent: null, pack };
  if (modRouteFromHash(hash)) return { route: "mod-detail", game: "minecraft", parent: null, pack: null };
  const page = typeof hash === "string" && hash.startsWith("#") ? hash.slice(1) : "";
  if (startRoutes.has(page)) return { route: page, game: "minecraft", parent: null, pack: null };
  return { route: "game", game: "minecraft", parent: null, pack: null };
}

function viewForRoute(route) {
  if (route === "pack-content-detail") return "mod-detail";
  if (route === "rdr2-home") return "game";
  const workspace = steamWorkspaceForRoute(route);
  if (workspace && route === `${workspace.prefix}-home`) return "game";
  return route;
}

// A detail page opened from a pack belongs to the modpacks entry; on its own, to the mods entry.
function railEntryFor(destination) {
  const { route, parent } = destination;
  const workspace = steamWorkspaceForRoute(route);
  if (route === "rdr2-mod-detail" || (workspace && route === `${workspace.prefix}-project`)) {
    return parent ? "modpacks" : "mods";
  }
  return workspaceNav(route);
}

function isEntranceSkipped(view) {
  return view === "mod-detail" || view === "rdr2-mod-detail" ||
    steamWorkspaces.some(({ prefix }) => view === `${prefix}-project`);
}

function isPackView(view) {
  return view === "modpack-detail" || view === "rdr2-pack" ||
    steamWorkspaces.some(({ prefix }) => view === `${prefix}-pack`);
}

// ---- Boot --------------------------------------------------------------------------------------

function boot() {
  const root = document.documentElement;
  const byId = (id) => document.getElementById(id);

  // 1. The web view's own menu never opens; the page's menus still see the event.
  document.addEventListener("contextmenu", (event) => event.preventDefault(), true);

  // 2, 3.
  mountFocusTreatment();
  const scrollMotion = mountScrollMotion();

  // 4. Before the library binds its tiles and the selects are dressed, so the copies get both.
  for (const workspace of steamUis) workspace.insertViews();

  // 5. Some web views throw on merely touching the storage; the page then works in memory.
  let storage = null;
  try {
    storage = window.localStorage ?? null;
    storage?.getItem("orvel.launcher.preferences.v1");
  } catch {
    storage = null;
  }

  // 6.
  const preferences = createLauncherPreferences(storage);

  // 7. Motion.
  const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");
  const tracked = new Map(); // element -> { animation, group }
  const motionAllowed = () => !reducedMotion.matches && !root.hasAttribute("data-static-motion");

  function animate(element, frames, options = {}, group = "page") {
    if (!element || !motionAllowed() || typeof element.animate !== "function") return null;
    tracked.get(element)?.animation.cancel();
    const animation = element.animate(frames, {
      duration: 540, easing: "cubic-bezier(.16, 1, .3, 1)", fill: "backwards", ...options,
    });
    tracked.set(element, { animation, group });
    const forget = () => {
      if (tracked.get(element)?.animation === animation) tracked.delete(element);
    };
    animation.addEventListener("finish", forget);
    animation.addEventListener("cancel", forget);
    return animation;
  }

  function cancelMotion(group) {
    for (const [element, entry] of [...tracked]) {
      if (group !== undefined && entry.group !== group) continue;
      tracked.delete(element);
      entry.animation.cancel();
    }
  }

  function reveal(element, delay = 0, distance = 15, group = "page") {
    return animate(element, [
      { opacity: 0, transform: `translateY(${distance}px) scale(.985)` },
      { opacity: 1, transform: "none" },
    ], { delay }, group);
  }

  reducedMotion.addEventListener("change", () => {
    if (reducedMotion.matches) cancelMotion();
  });

  // 8.
  preferences.subscribe((record) => {
    applyLauncherAppearance(root, record);
    if (record.reduceMotion) cancelMotion();
  });

  // 9. The recent-games strip: fixed order, never reordered by use.
  const recentGames = [
    { key: "minecraft", name: "Minecraft", target: "#game" },
    ...(rdr2Enabled ? [{ key: "rdr2", name: "Red Dead Redemption 2", target: "#rdr2" }] : []),
    ...steamWorkspaces.map(({ key, name }) => ({ key, name, target: `#${key}` })),
  ];
  const strip = byId("recent-games");
  const stripLinks = [];
  for (const game of recentGames.slice(0, stripLimit)) {
    const link = document.createElement("a");
    link.className = "icon-button recent-game";
    link.dataset.game = game.key;
    link.href = game.target;
    link.setAttribute("aria-label", game.name);
    strip?.append(link);
    stripLinks.push(link);
  }

  // 10. Router state.
  const views = [
    "game", "library", "modpacks", "modpack-detail", "mods", "mod-detail", "game-settings",
    "rdr2-modpacks", "rdr2-pack", "rdr2-mods", "rdr2-mod-detail", "rdr2-settings",
    ...steamWorkspaces.flatMap(({ prefix }) =>
      ["modpacks", "pack", "mods", "project", "settings"].map((page) => `${prefix}-${page}`)),
  ];
  const listReturn = createModReturn({ animate });
  const subscribers = [];
  let activeRoute = "game";
  let activeLocation = null;
  let selectedGame = "minecraft";
  const railLinks = [...document.querySelectorAll(".workspace-rail [data-nav]")];

  function showGameHome(destination) {
    const view = byId("game");
    if (!view) return;
    view.dataset.game = selectedGame;
    const title = byId("game-title");
    if (title) title.textContent = recentGames.find((g) => g.key === selectedGame)?.name ?? "Minecraft";
    const steam = steamWorkspaceForRoute(destination.route);
    const rdr2 = destination.game === "rdr2";
    for (const id of ["minecraft-play", "favorite"]) {
      const element = byId(id);
      if (element) element.hidden = Boolean(steam) || rdr2;
    }
    for (const id of ["rdr2-play", "rdr2-home-favorite"]) {
      const element = byId(id);
      if (element) element.hidden = !rdr2;
    }
    for (const { key, prefix } of steamWorkspaces) {
      for (const id of [`${prefix}-play`, `${prefix}-home-favorite`]) {
        const element = byId(id);
        if (element) element.hidden = key !== selectedGame;
      }
    }
  }

  function playEntrance(viewName, view) {
    if (!view) return;
    if (viewName === "game") {
      animate(view.querySelector(".hero-art"), [
        { opacity: 0, transform: "scale(1.09)" }, { opacity: 1, transform: "scale(1)" },
      ], { duration: 1050 });
      reveal(byId("game-title"), 85, 23);
      const buttons = [...view.querySelectorAll(".hero-actions > button")].filter((b) => !b.hidden);
      buttons.forEach((button, i) => {
        // The translate property leaves the buttons' own hover transform immediate.
        animate(button, [{ opacity: 0, translate: "0 14px" }, { opacity: 1, translate: "none" }],
          { delay: 170 + 65 * i, duration: 540 });
      });
      return;
    }
    if (isEntranceSkipped(viewName)) return;
    reveal(view.querySelector(".section-heading"), 0, 12);
    if (view.classList.contains("library-view")) {
      animate(view.querySelector(".library-ambient"), [
        { opacity: .46, transform: "translate(-3%, -4%) scale(1.09)", easing: "cubic-bezier(.22, .61, .36, 1)" },
        { opacity: 1, transform: "translate(3%, 2%) scale(1.04)", offset: .48, easing: "cubic-bezier(.37, 0, .34, 1)" },
        { opacity: 1, transform: "none" },
      ], { duration: 4700, easing: "linear", pseudoElement: "::before" });
    }
    if (!isPackView(viewName)) {
      reveal(view.querySelector(".library-toolbar"), 45, 12);
      reveal(view.querySelector(".game-grid"), 110, 22);
    }
  }

  function route() {
    // 1.
    const current = window.location.hash;
    const hash = availableGameHash(current);
    if (hash !== current) history.replaceState(history.state, "", hash);
    // 2.
    if (activeLocation && activeLocation.hash === hash) return;
    // 3, 4.
    const resolved = resolveRoute(hash);
    const destination = { route: resolved.route, hash, parent: resolved.parent, pack: resolved.pack, game: resolved.game };
    const restore = listReturn.beforeNavigation(activeLocation, destination);
    // 5.
    activeLocation = destination;
    activeRoute = destination.route;
    if (activeRoute !== "library") selectedGame = resolved.game;
    // 6.
    for (const group of routeMotionGroups) cancelMotion(group);
    // 7.
    const viewName = viewForRoute(activeRoute);
    const railEntry = railEntryFor(destination);
    preferences.set({ lastPage: railEntry });
    // 8. A screen whose module has not inserted its view yet leaves the main area empty.
    let shown = null;
    for (const id of views) {
      const view = byId(id);
      if (!view) continue;
      view.hidden = id !== viewName;
      if (id === viewName) shown = view;
    }
    // 9.
    const targets = gameNav[selectedGame] ?? gameNav.minecraft;
    let marked = null;
    for (const link of railLinks) {
      const key = link.dataset.nav;
      if (railKeys.includes(key)) link.setAttribute("href", targets[key]);
      if (key === railEntry) {
        link.setAttribute("aria-current", "page");
        marked = link;
      } else {
        link.removeAttribute("aria-current");
      }
    }
    // 10.
    for (const link of stripLinks) {
      if (link.dataset.game === selectedGame) link.setAttribute("aria-current", "true");
      else link.removeAttribute("aria-current");
    }
    // 11.
    scrollMotion.stop();
    // 12.
    if (viewName === "game") showGameHome(destination);
    // 13.
    if (!restore) window.scrollTo({ top: 0, left: 0, behavior: "instant" });
    // 14.
    for (const subscriber of [...subscribers]) subscriber(activeRoute, destination);
    // 15.
    if (restore) {
      listReturn.restore(restore, shown);
      return;
    }
    // 16.
    playEntrance(viewName, shown);
    animate(marked, [
      { transform: "scale(.74)" }, { transform: "scale(1.14)", offset: .62 }, { transform: "scale(1)" },
    ], { duration: 420 });
  }

  // 11. A link to the address a history replacement set fires no hash change: show it on click.
  window.addEventListener("hashchange", route);
  for (const link of document.querySelectorAll('a[href^="#"]')) {
    link.addEventListener("click", () => {
      if (link.getAttribute("href") === window.location.hash) route();
    });
  }

  // 12.
  if (!window.location.hash) {
    const page = startupPage(preferences.get());
    if (page !== "game") history.replaceState(null, "", `#${page}`);
  }

  // 13.
  route();

  const services = {
    reveal,
    animate,
    cancelMotion,
    subscribeRoute(update) {
      subscribers.push(update);
      return () => {
        const at = subscribers.indexOf(update);
        if (at >= 0) subscribers.splice(at, 1);
      };
    },
    activeRoute: () => activeRoute,
    preferences,
  };

  // 14.
  mountLibrary({ storage, reveal, subscribeRoute: services.subscribeRoute, activeRoute: services.activeRoute });

  // 15. Desktop mode: the shell's window handle and the shell's own origin, both.
  const shell = window.__ORVEL_SHELL__;
  let currentWindow = null;
  try {
    currentWindow = shell && typeof shell.currentWindow === "function" ? shell.currentWindow() : null;
  } catch {
    currentWindow = null;
  }
  const desktop = Boolean(currentWindow) && window.location.origin === desktopOrigin &&
    typeof shell.invoke === "function";

  // 16. The account bundle: one load shared by every caller; a failed one is forgotten.
  let bundleLoad = null;
  function loadAccountBundle() {
    if (bundleLoad) return bundleLoad;
    bundleLoad = new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = new URL("account.js", window.location.href).href;
      script.addEventListener("load", () => {
        const bundle = window.__ORVEL_DESIGN_ACCOUNT__;
        if (bundle && typeof bundle === "object") resolve(bundle);
        else reject(new Error(bundleMessage));
      });
      script.addEventListener("error", () => {
        script.remove();
        reject(new Error(bundleMessage));
      });
      document.head.append(script);
    });
    bundleLoad.catch(() => { bundleLoad = null; });
    return bundleLoad;
  }

  // 17.
  const notify = mountLauncherNotifications({ preferences });
  services.notify = notify;

  // 18. The service status; outside the desktop window nothing is ever blocked.
  let isBlocked = () => false;
  if (desktop) {
    ({ isBlocked } = mountLauncherService({
      getStatus: () => loadAccountBundle().then((bundle) => bundle.getPublicLauncherStatus()),
      getBulletins: () => loadAccountBundle().then((bundle) => bundle.getPublicLauncherBulletins()),
      getVersion: () => shell.version(),
      getReleaseNotes: () => fetch(new URL("launcher-release-notes.json", window.location.href).href, { cache: "no-store" })
        .then((response) => (response.ok ? response.json() : null)),
      closeLauncher: () => currentWindow.close(),
      notify,
      onAvailable: () => {
        restoreAccount();
        if (activeRoute !== "game") window.location.hash = "#game";
      },
    }));
  }

  // 19.
  services.invoke = desktop ? createBridge((command, args) => shell.invoke(command, args), isBlocked) : undefined;

  function restoreAccount() {
    loadAccountBundle().then((bundle) => {
      if (!isBlocked() && typeof bundle.restorePreviewAccount === "function") return bundle.restorePreviewAccount();
      return null;
    }).catch(() => {});
  }

  // 20.
  if (rdr2Enabled) {
    mountRdr2({ invoke: services.invoke, reveal, animate, subscribeRoute: services.subscribeRoute });
  }

  // 21. Before the Minecraft screens, which would otherwise meet the copies' markup unclaimed.
  for (const workspace of steamUis) {
    workspace.mount({ invoke: services.invoke, reveal, notify, subscribeRoute: services.subscribeRoute });
  }

  // 22 to 24. The play module mounts the local server panel and tells it what every redraw shows.
  const screenServices = {
    invoke: services.invoke, reveal, notify, activeRoute: services.activeRoute,
  };
  mountMinecraftRuntime(screenServices);
  const { showPack } = mountMinecraftLaunch({ ...screenServices, mountHost: mountMinecraftHost });
  mountGameSettings({ invoke: services.invoke, reveal, activeRoute: services.activeRoute });

  // 25. The modpacks module mounts after this one, so its refresh is reached through a late binding.
  let refreshContent = () => {};
  const { showInstalledProject, browseForPack } = mountMods({
    invoke: services.invoke,
    reveal,
    animate,
    cancelMotion,
    notify,
    subscribeRoute: services.subscribeRoute,
    activeRoute: services.activeRoute,
    onInstalledChanged: (id) => refreshContent(id),
  });

  // 26.
  ({ refreshContent } = mountModpacks({
    invoke: services.invoke,
    reveal,
    animate,
    subscribeRoute: services.subscribeRoute,
    activeRoute: services.activeRoute,
    onOpenEntry: showInstalledProject,
    onBrowse: browseForPack,
    onShowPack: showPack,
  }));

  // 27.
  mountLauncherSettings({
    preferences,
    invoke: services.invoke,
    canOpen: () => !isBlocked(),
    getVersion: desktop ? () => shell.version() : undefined,
  });

  // 28.
  mountLauncherUpdates({ invoke: services.invoke, preferences, notify, isBlocked });

  // 29. Last, so every select built above is dressed.
  mountDropdowns();

  // 30. Socials.
  const socialsDialog = byId("socials-dialog");
  const socialsDetail = byId("socials-welcome-detail");
  const accountTrigger = byId("account-trigger");
  const showModal = (dialog) => {
    if (dialog && !dialog.open) dialog.showModal();
  };
  byId("socials-close")?.addEventListener("click", () => socialsDialog?.close());
  byId("socials-connect")?.addEventListener("click", () => {
    socialsDialog?.close();
    accountTrigger?.click();
  });
  byId("socials-trigger")?.addEventListener("click", () => {
    if (socialsDialog?.open || isBlocked()) return;
    if (!desktop) {
      if (socialsDetail) socialsDetail.textContent = "Sign in from the Windows app to open Orvel Socials.";
      showModal(socialsDialog);
      return;
    }
    loadAccountBundle().then((bundle) => {
      if (isBlocked()) return;
      bundle.openPreviewSocials();
    }, () => {
      if (isBlocked()) return;
      if (socialsDetail) socialsDetail.textContent = "Socials could not load. Restart Orvel and try again.";
      showModal(socialsDialog);
    });
  });

  // 31. Account.
  const accountDialog = byId("account-dialog");
  const accountDescription = byId("account-description");
  const accountClose = byId("account-close");
  const closeAccount = () => accountDialog?.close();
  const showAccountFallback = (text) => {
    if (accountDescription) accountDescription.textContent = text;
    if (accountClose) accountClose.onclick = closeAccount;
    showModal(accountDialog);
  };
  accountTrigger?.addEventListener("click", () => {
    if (isBlocked()) return;
    if (!desktop) {
      showAccountFallback("Sign-in is available in the Windows app.");
      return;
    }
    loadAccountBundle().then((bundle) => {
      if (isBlocked()) return;
      bundle.openPreviewAccount();
    }, () => {
      if (isBlocked()) return;
      notify({
        kind: "failure", tone: "error", title: "Account screen unavailable",
        message: "Orvel could not open the sign-in screen.",
      });
      showAccountFallback("The account screen could not load. Restart Orvel and try again.");
    });
  });

  // 32. The controls need only the window handle, not the shell's origin.
  if (currentWindow) {
    root.classList.add("app-window");
    for (const [id, action] of [["window-minimize", "minimize"], ["window-close", "close"]]) {
      const button = byId(id);
      if (!button) continue;
      button.disabled = false;
      button.addEventListener("click", () => {
        Promise.resolve().then(() => currentWindow[action]())
          .catch((error) => console.error("Orvel window control failed:", error));
      });
    }
  }

  // 33.
  if (desktop && !isBlocked()) restoreAccount();

  // Start-up marks on the performance timeline, for measuring the page from outside: the boot is
  // done, and the first frame showing it is drawn (the task after that frame's rendering).
  performance.mark("orvel:boot-done");
  requestAnimationFrame(() => setTimeout(() => performance.mark("orvel:booted-frame"), 0));
}

// ---- Home favourites and the library -----------------------------------------------------------

function mountLibrary({ storage, reveal, subscribeRoute, activeRoute }) {
  const byId = (id) => document.getElementById(id);
  const search = byId("game-search");
  const count = byId("game-count");
  const empty = byId("library-empty");
  const filterButtons = [...document.querySelectorAll("#library [data-filter]")];
  const menuElement = byId("library-game-menu");
  let favoritesOnly = false;

  const readFavorite = (key) => {
    try {
      return storage?.getItem(`orvel.${key}.favorite`) === "true";
    } catch {
      return false;
    }
  };
  const writeFavorite = (key, value) => {
    try {
      storage?.setItem(`orvel.${key}.favorite`, value ? "true" : "false");
    } catch {
      // Kept in memory until the window closes.
    }
  };

  const games = [
    { key: "minecraft", title: "minecraft", tile: byId("minecraft-tile"), disabled: false,
      controls: ["library-favorite", "favorite"], stored: false, favorite: false },
    { key: "rdr2", title: "red dead redemption 2 rdr2", tile: byId("rdr2-tile"), disabled: !rdr2Enabled,
      controls: ["rdr2-favorite", "rdr2-home-favorite"], stored: false, favorite: false },
    ...steamWorkspaces.map(({ key, prefix, name }) => ({
      key, title: `${name.toLowerCase()} ${key}`, tile: byId(`${prefix}-tile`), disabled: false,
      controls: [`${prefix}-favorite`, `${prefix}-home-favorite`], stored: true, favorite: readFavorite(key),
    })),
  ].filter((game) => game.tile);

  const isShown = () => activeRoute() === "library";

  function paintFavorite(game) {
    const [tileButton, homeButton] = game.controls.map(byId);
    for (const button of [tileButton, homeButton]) button?.setAttribute("aria-pressed", String(game.favorite));
    const label = homeButton?.querySelector(".favorite-label");
    if (label) label.textContent = game.favorite ? "Favorited" : "Favorite";
  }

  function sync() {
    const query = (search?.value ?? "").trim().toLowerCase();
    let visible = 0;
    for (const game of games) {
      const show = !game.disabled && game.title.includes(query) && (!favoritesOnly || game.favorite);
      if (!show && !game.tile.hidden && game.tile.contains(document.activeElement)) {
        filterButtons.find((b) => b.getAttribute("aria-pressed") === "true")?.focus();
      }
      if (show && game.tile.hidden && isShown()) reveal(game.tile, 0, 8);
      game.tile.hidden = !show;
      if (show) visible += 1;
    }
    if (empty) {
      if (visible === 0 && empty.hidden && isShown()) {
        empty.hidden = false;
        reveal(empty, 0, 8);
      }
      empty.hidden = visible !== 0;
      empty.textContent = query ? "No matching games." : "No favorites yet.";
    }
    if (count) count.textContent = `${visible} ${visible === 1 ? "game" : "games"}`;
  }

  for (const game of games) {
    paintFavorite(game);
    for (const button of game.controls.map(byId)) {
      button?.addEventListener("click", () => {
        game.favorite = !game.favorite;
        if (game.stored) writeFavorite(game.key, game.favorite);
        paintFavorite(game);
        sync();
      });
    }
  }

  if (menuElement) {
    const menu = createContextMenu(menuElement, (item, game) => {
      if (!isShown() || !game) return;
      if (item.dataset.gameAction === "open") game.tile.querySelector(".library-game")?.click();
      else if (item.dataset.gameAction === "favorite") byId(game.controls[0])?.click();
    });
    const favoriteItem = menuElement.querySelector('[data-game-action="favorite"]');
    for (const game of games) {
      if (game.disabled) continue;
      const link = game.tile.querySelector(".library-game");
      if (!link) continue;
      bindContextMenu(game.tile, link, (x, y) => {
        if (!isShown() || game.tile.hidden) return;
        if (favoriteItem) favoriteItem.lastChild.textContent = game.favorite ? "Remove from favorites" : "Add to favorites";
        menu.open(game, link, x, y, `${link.textContent.trim()} actions`);
      });
    }
    subscribeRoute((route) => {
      if (route !== "library") menu.close(false, false);
    });
  }

  // The style lifts a keyboard-focused tile only; the web view can keep focus-visible after a click.
  for (const game of games) {
    const tile = game.tile;
    tile.addEventListener("pointerdown", () => tile.classList.add("pointer-focused"));
    tile.addEventListener("keydown", () => tile.classList.remove("pointer-focused"));
    tile.addEventListener("focusout", (event) => {
      if (!tile.contains(event.relatedTarget)) tile.classList.remove("pointer-focused");
    });
  }
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Tab") return;
    for (const game of games) game.tile.classList.remove("pointer-focused");
  }, true);

  for (const button of filterButtons) {
    button.addEventListener("click", () => {
      favoritesOnly = button.dataset.filter === "favorites";
      for (const other of filterButtons) other.setAttribute("aria-pressed", String(other === button));
      sync();
    });
  }
  search?.addEventListener("input", sync);
  sync();
}

boot();

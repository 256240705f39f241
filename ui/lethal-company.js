// The four BepInEx game workspaces (Lethal Company, R.E.P.O., PEAK, Content Warning), made from one
// table of games. Each copies the Minecraft modpacks, modpack, mods and mod views at page start, renames
// every id into its own prefix, and then runs its modpacks, covers, Thunderstore catalog and play on the
// back end's `lc_*` commands, every one of them called with the workspace's `game`.
import { steamWorkspaces, steamGameRouteFromHash } from "./game-routes.js";
import { createContextMenu, bindContextMenu } from "./context-menu.js";
import { squareJpeg } from "./square-picture.js";
import { projectRow, addQuickAction, paintQuickAction, projectVersionRow, applyImage, formatDownloads } from "./mods.js";
import { thunderstoreCdnOrigin1, thunderstoreCdnOrigin2 } from "./image-hosts.js";

// The picture hosts of Thunderstore's package icons, from the page's one list of picture hosts
// (which the build keeps equal to the policy's img-src).
export const thunderstoreCdnOrigins = Object.freeze([thunderstoreCdnOrigin1, thunderstoreCdnOrigin2]);

const packIdPattern = /^[0-9a-f]{32}$/;
const fullNamePattern = /^[A-Za-z0-9_-]{1,160}$/;
const referenceAttributes = Object.freeze(["aria-controls", "aria-labelledby", "aria-describedby", "for"]);
// The Minecraft screens bind every element of the page that carries one of these.
const minecraftBindings = Object.freeze(["data-pack-filter", "data-content-kind", "data-mod-category"]);
const defaultLoadTimeout = 35_000;
const searchDelay = 230;
const pictureLimit = 5 * 1024 * 1024;
const pictureTypes = new Set(["image/png", "image/jpeg", "image/webp"]);
// Back-end replies are our own, yet they carry Thunderstore's texts: every shown text is capped.
const textLimits = Object.freeze({ name: 160, packName: 96, description: 2000, version: 64, message: 600, url: 2048 });
const fallbackMessage = "Something went wrong.";
const timeoutMessage = "The mod catalog is taking too long to respond.";

// ---- Plain rules, usable outside a page ---------------------------------------------------------

// Control characters become spaces, so outside text can neither break a line nor hide in one.
export function cleanText(value, limit) {
  if (typeof value !== "string") return "";
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u001f\u007f]/g, " ").trim().slice(0, limit);
}

export function modTitle(pkg) {
  return (pkg?.name ?? "").replaceAll("_", " ");
}

export function describe(error) {
  if (typeof error === "string") return error || fallbackMessage;
  if (error && typeof error === "object" && typeof error.message === "string" && error.message) return error.message;
  return fallbackMessage;
}

// A package icon is shown only from Thunderstore's own picture hosts, over https, under "/live/",
// without credentials; anything else is the row's built-in icon.
export function thunderstoreIcon(raw) {
  if (typeof raw !== "string" || raw === "" || raw.length > textLimits.url) return "";
  let url;
  try {
    url = new URL(raw);
  } catch {
    return "";
  }
  if (!thunderstoreCdnOrigins.includes(url.origin) || url.username !== "" || url.password !== "") return "";
  if (!url.pathname.startsWith("/live/")) return "";
  return url.href;
}

const number = (value) => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0);

export function readPackage(value) {
  if (!value || typeof value !== "object") return null;
  const fullName = typeof value.fullName === "string" ? value.fullName : "";
  if (!fullName || fullName.length > 400) return null;
  return {
    name: cleanText(value.name, textLimits.name) || cleanText(fullName, textLimits.name),
    fullName,
    namespace: cleanText(value.namespace, textLimits.name),
    description: cleanText(value.description, textLimits.description),
    iconUrl: typeof value.iconUrl === "string" ? value.iconUrl : "",
    downloads: number(value.downloads),
    version: cleanText(value.version, textLimits.version),
  };
}

// The workspace reply as the screens use it; a damaged part is left out rather than shown.
export function readWorkspace(value) {
  const packs = {};
  const source = value && typeof value === "object" && value.packs && typeof value.packs === "object" ? value.packs : {};
  for (const [id, pack] of Object.entries(source)) {
    if (!packIdPattern.test(id) || !pack || typeof pack !== "object") continue;
    const selections = [];
    for (const selection of Array.isArray(pack.selections) ? pack.selections : []) {
      const pkg = readPackage(selection?.package);
      if (!pkg) continue;
      selections.push({ package: pkg, version: cleanText(selection.version, textLimits.version) });
    }
    packs[id] = {
      name: cleanText(pack.name, textLimits.packName),
      favorite: pack.favorite === true,
      hasCover: pack.hasCover === true,
      selections,
    };
  }
  const game = value?.game && typeof value.game === "object" ? { ...value.game, installed: value.game.installed === true } : null;
  return { game, packs, running: value?.running === true };
}

function bytesOf(value) {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Array.isArray(value) && value.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) return Uint8Array.from(value);
  return new Uint8Array(0);
}

class Refusal extends Error {}

// The chosen picture as the square JPEG the back end keeps: the centred square, scaled to the stored
// side, over a near-black ground for transparent pictures.
export async function squarePicture(file) {
  if (!file || file.size > pictureLimit || !pictureTypes.has(file.type)) {
    throw new Refusal("Choose a PNG, JPEG or WebP under 5 MB.");
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    // The engine's own words name its decoder, not the picture.
    throw new Refusal("That image could not be processed.");
  }
  return squareJpeg(bitmap, (text) => new Refusal(text));
}

function withTimeout(promise, ms) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(timeoutMessage), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// ---- Markup helpers ----------------------------------------------------------------------------

const svgNs = "http://www.w3.org/2000/svg";

function icon(name, className = "icon") {
  const svg = document.createElementNS(svgNs, "svg");
  svg.setAttribute("class", className);
  svg.setAttribute("aria-hidden", "true");
  const use = document.createElementNS(svgNs, "use");
  use.setAttribute("href", `#${name}`);
  svg.append(use);
  return svg;
}

function h(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === false || value === null || value === undefined) continue;
    element.setAttribute(name, value === true ? "" : String(value));
  }
  element.append(...children.filter((child) => child !== null && child !== undefined));
  return element;
}

function hearts() {
  return h("span", { class: "favorite-icon", "aria-hidden": "true" }, icon("i-heart", "icon heart-outline"), icon("i-heart", "icon heart-filled"));
}

// Deep-copies a Minecraft view under a workspace prefix: every id, and every token of the four
// reference attributes, is renamed the same way, so references inside the copy stay inside it.
export function minecraftView(prefix, viewId, renames = {}) {
  const source = document.getElementById(viewId);
  if (!source) throw new Error(`The page has no view ${viewId}.`);
  const copy = source.cloneNode(true);
  const rename = (token) => `${prefix}-${Object.hasOwn(renames, token) ? renames[token] : token}`;
  for (const element of [copy, ...copy.querySelectorAll("*")]) {
    if (element.id) element.id = rename(element.id);
    for (const attribute of referenceAttributes) {
      const value = element.getAttribute(attribute);
      if (value === null) continue;
      element.setAttribute(attribute, value.split(/\s+/).filter(Boolean).map(rename).join(" "));
    }
  }
  return copy;
}

// Puts `nodes` into `parent` as its only children, in their order, taking out and putting back only
// what must move: the longest run of them already in order stays where it is, so that a focused or
// hovered node that did not move keeps its focus and its hover.
export function placeInOrder(parent, nodes) {
  const wanted = new Set(nodes);
  for (const node of [...parent.childNodes]) if (!wanted.has(node)) node.remove();
  const position = new Map([...parent.childNodes].map((node, i) => [node, i]));
  // The longest increasing run of present positions, in the order of `nodes`.
  const present = nodes.filter((node) => position.has(node));
  const length = present.map(() => 1);
  const before = present.map(() => -1);
  let best = -1;
  for (let i = 0; i < present.length; i += 1) {
    for (let j = 0; j < i; j += 1) {
      if (position.get(present[j]) < position.get(present[i]) && length[j] + 1 > length[i]) {
        length[i] = length[j] + 1;
        before[i] = j;
      }
    }
    if (best < 0 || length[i] > length[best]) best = i;
  }
  const stay = new Set();
  for (let i = best; i >= 0; i = before[i]) stay.add(present[i]);
  let next = null;
  for (let i = nodes.length - 1; i >= 0; i -= 1) {
    if (!stay.has(nodes[i])) parent.insertBefore(nodes[i], next);
    next = nodes[i];
  }
}

// ---- One workspace -----------------------------------------------------------------------------

export function createSteamGameWorkspace({ key, prefix, name }) {
  const pid = (suffix) => `${prefix}-${suffix}`;
  const byId = (suffix) => document.getElementById(pid(suffix));
  let inserted = false;
  let mounted = false;

  function insertViews() {
    if (inserted) return;
    inserted = true;
    // 1. Home hero buttons.
    const actions = document.querySelector("#game .hero-actions");
    actions?.append(
      h("button", { type: "button", id: pid("play"), class: "button button-primary", hidden: true }, icon("i-play"), " Play"),
      h("button", {
        type: "button", id: pid("home-favorite"), class: "button button-favorite favorite-toggle",
        "aria-label": `Favorite ${name}`, "aria-pressed": "false", hidden: true,
      }, hearts(), h("span", { class: "favorite-label" }, "Favorite")),
    );
    // 2. Library tile.
    const empty = document.getElementById("library-empty");
    empty?.before(h("article", { id: pid("tile"), class: "library-tile" },
      h("a", { class: "library-game", href: `#${key}` },
        h("span", { class: `game-cover ${pid("cover")}` }), h("span", { class: "tile-caption" }, name)),
      h("button", {
        type: "button", id: pid("favorite"), class: "library-favorite favorite-toggle",
        "aria-label": `Favorite ${name}`, "aria-pressed": "false",
      }, hearts())));
    // 3, 4. Views.
    const main = document.querySelector("main");
    main?.append(modpacksView(), packView(), catalogView(), projectView(), settingsView());
    // 5. Dialogs and the menu.
    document.body.append(nameDialog(), playDialog(), confirmDialog(), packMenu());
    // 6.
    const retry = byId("refresh-catalog");
    if (retry) retry.hidden = true;
  }

  function dropBindings(root) {
    for (const attribute of minecraftBindings) {
      for (const element of root.querySelectorAll(`[${attribute}]`)) element.removeAttribute(attribute);
    }
  }

  function modpacksView() {
    const view = minecraftView(prefix, "modpacks", {
      "modpack-create": "create", "modpack-search": "pack-search", "modpack-status": "pack-list-status", "modpack-grid": "pack-list",
    });
    view.querySelector("template")?.remove();
    view.querySelector('[data-pack-filter="trash"]')?.remove();
    view.querySelector(`#${pid("modpack-action-status")}`)?.remove();
    for (const button of view.querySelectorAll("[data-pack-filter]")) {
      button.setAttribute("data-lc-filter", button.getAttribute("data-pack-filter"));
    }
    dropBindings(view);
    const status = view.querySelector(`#${pid("pack-list-status")}`);
    if (status) status.textContent = "Loading modpacks…";
    return view;
  }

  function packView() {
    const view = minecraftView(prefix, "modpack-detail", {
      "modpack-detail": "pack", "pack-detail-back": "pack-back", "pack-edit-image": "edit-cover", "pack-detail-image": "pack-cover",
      "pack-edit-name": "edit-name", "pack-detail-name": "pack-name", "pack-image-input": "cover-input", "pack-image-status": "pack-status",
      "pack-browse-content": "browse", "pack-content-search": "installed-search", "pack-content-list": "installed",
      "pack-content-empty": "installed-empty",
    });
    const find = (suffix) => view.querySelector(`#${pid(suffix)}`);
    find("pack-back")?.setAttribute("href", `#${key}/modpacks`);
    find("edit-cover")?.classList.add(pid("cover"));
    for (const suffix of ["pack-console", "pack-host", "pack-console-panel", "pack-launch-status", "pack-screenshot-status", "pack-detail-meta"]) {
      find(suffix)?.remove();
    }
    for (const button of view.querySelectorAll("[data-content-kind]")) {
      if (button.getAttribute("data-content-kind") !== "mods") button.remove();
    }
    dropBindings(view);
    find("installed")?.setAttribute("aria-label", "Installed mods");
    const play = find("pack-play");
    if (play) play.hidden = false;
    const browse = find("browse");
    if (browse) {
      const link = h("a", { id: browse.id, class: browse.className, href: `#${key}/mods` }, ...browse.childNodes);
      browse.replaceWith(link);
    }
    return view;
  }

  function catalogView() {
    const view = minecraftView(prefix, "mods", {
      "mods-target-back": "catalog-back", "mods-search-form": "search-form", "mod-search": "search", "mod-sort": "sort",
      "mods-install-target": "target", "mod-results-status": "catalog-status", "mods-install-status": "quick-status",
      "mod-results": "results", "mod-results-count": "count", "mods-retry": "refresh-catalog", "mods-more": "more",
    });
    const find = (suffix) => view.querySelector(`#${pid(suffix)}`);
    view.querySelector("template")?.remove();
    find("mod-game-version")?.remove();
    find("mod-loader")?.remove();
    find("sort")?.querySelector('option[value="newest"]')?.remove();
    const target = find("target");
    if (target) target.hidden = false;
    for (const button of view.querySelectorAll("[data-mod-category]")) {
      if (button.getAttribute("data-mod-category") !== "mod") button.remove();
    }
    dropBindings(view);
    const status = find("catalog-status");
    if (status) {
      status.textContent = "";
      status.hidden = true;
    }
    return view;
  }

  function projectView() {
    const view = minecraftView(prefix, "mod-detail", {
      "mod-detail": "project", "mod-detail-stage": "project-stage", "mod-detail-back": "project-back", "mod-project-image": "project-image",
      "mod-detail-title": "project-name", "mod-detail-meta": "project-meta", "mod-project-status": "project-status",
      "mod-manage": "project-manage", "mod-manage-meta": "manage-meta", "mod-manage-versions": "project-change",
      "mod-manage-remove": "project-remove", "mod-install": "project-install", "mod-install-target": "project-target",
      "mod-install-button": "project-add", "mod-install-feedback": "install-feedback", "mod-project-tabs": "project-tabs",
      "mod-info-tab": "tab-info", "mod-versions-tab": "tab-versions", "mod-screenshots-tab": "tab-screenshots",
      "mod-project-about": "panel-info", "mod-installed-info": "installed-info", "mod-catalog-info": "catalog-info",
      "mod-project-description": "description", "mod-versions-panel": "panel-versions", "mod-screenshots-panel": "panel-screenshots",
      "mod-version-list": "versions", "mod-versions-status": "versions-status",
    });
    const find = (suffix) => view.querySelector(`#${pid(suffix)}`);
    const loaders = find("mod-project-loaders");
    if (loaders) {
      const heading = loaders.previousElementSibling;
      if (heading?.tagName === "H3") heading.textContent = "Mod loader";
      loaders.replaceChildren(h("li", {}, "BepInEx"));
    }
    const versions = find("mod-project-versions");
    if (versions) {
      const heading = versions.previousElementSibling;
      if (heading?.tagName === "H3") heading.remove();
      versions.remove();
    }
    const more = find("mod-versions-more");
    if (more) {
      more.id = pid("retry-versions");
      more.textContent = "Retry";
      more.hidden = true;
    }
    find("mod-install-back")?.remove();
    const gallery = find("mod-gallery-empty");
    if (gallery) gallery.hidden = false;
    dropBindings(view);
    return view;
  }

  function settingsView() {
    const panel = minecraftView(prefix, "game-storage-panel", { "game-storage-status": "settings-status" });
    panel.hidden = false;
    panel.removeAttribute("role");
    panel.removeAttribute("aria-labelledby");
    const cards = panel.querySelectorAll(".game-settings-card");
    const [gameCard, packsCard] = cards;
    if (gameCard) {
      gameCard.querySelector("h3").textContent = `${name} files`;
      gameCard.querySelector("p").textContent = "Installed game files.";
      const button = gameCard.querySelector("button");
      if (button) {
        button.id = pid("open-game");
        button.disabled = true;
        button.removeAttribute("data-game-folder");
      }
    }
    if (packsCard) {
      packsCard.querySelector("p").textContent = "Local mods and modpack settings.";
      const [current, ...older] = packsCard.querySelectorAll("button");
      if (current) {
        current.id = pid("open-packs");
        current.disabled = true;
        current.removeAttribute("data-game-folder");
      }
      for (const button of older) button.remove();
    }
    dropBindings(panel);
    return h("section", {
      id: pid("settings"), class: "view library-view content-wrap", "aria-label": `${name} game settings`, hidden: true,
    }, h("div", { class: "library-ambient" }),
    h("div", { class: "game-settings-workspace" },
      h("div", { class: "section-heading" }, h("h2", {}, "Game settings")), panel));
  }

  const closeButton = (suffix) => h("button", { type: "button", id: pid(suffix), class: "icon-button", "aria-label": "Close" }, icon("i-x"));
  const feedback = (suffix) => h("p", { id: pid(suffix), class: "pack-feedback", role: "status", hidden: true });

  function nameDialog() {
    return h("dialog", { id: pid("name-dialog"), class: "account-dialog", "aria-labelledby": pid("name-title") },
      h("div", { class: "modal-card" },
        h("div", { class: "account-head" }, h("p", { class: "eyebrow" }, name.toUpperCase()), closeButton("close-name")),
        h("h2", { id: pid("name-title") }, "Create modpack"),
        h("form", { id: pid("name-form"), class: "account-form" },
          h("label", { class: "account-field" }, h("span", {}, "Name"),
            h("input", { id: pid("name"), type: "text", maxlength: "48", placeholder: "Modpack name", autocomplete: "off", required: true })),
          feedback("name-status"),
          h("button", { type: "submit", id: pid("save-name"), class: "button button-primary" }, "Create"))));
  }

  function playDialog() {
    return h("dialog", { id: pid("play-dialog"), class: "account-dialog", "aria-labelledby": pid("play-title") },
      h("div", { class: "modal-card" },
        h("div", { class: "account-head" }, h("p", { class: "eyebrow" }, name.toUpperCase()), closeButton("close-play")),
        h("h2", { id: pid("play-title") }, `Play ${name}`),
        h("form", { id: pid("play-form"), class: "account-form" },
          h("label", { class: "minecraft-dialog-field" }, h("span", {}, "Modpack"),
            h("select", { id: pid("play-target"), class: "mods-select", "aria-label": "Modpack to play" }, h("option", { value: "" }, "Vanilla"))),
          feedback("play-status"),
          h("div", { class: "minecraft-dialog-actions" },
            h("button", { type: "submit", id: pid("start"), class: "button button-primary content-add", disabled: true }, "Play")))));
  }

  function confirmDialog() {
    return h("dialog", {
      id: pid("confirm-dialog"), class: "mod-manage-dialog", "aria-labelledby": pid("confirm-title"), "aria-describedby": pid("confirm-copy"),
    }, h("div", { class: "modal-card mod-manage-frame" },
      h("h2", { id: pid("confirm-title") }),
      h("p", { id: pid("confirm-copy"), class: "mod-manage-description" }),
      feedback("confirm-status"),
      h("div", { class: "mod-manage-dialog-actions modpack-dialog-actions" },
        h("button", { type: "button", id: pid("cancel"), class: "button button-glass content-add" }, "Cancel"),
        h("button", { type: "button", id: pid("confirm"), class: "button button-primary" }, "Remove"))));
  }

  function packMenu() {
    const item = (action, iconName, text, className) => h("button", {
      type: "button", role: "menuitem", tabindex: "-1", "data-action": action, class: className,
    }, icon(iconName), h("span", {}, text));
    return h("div", { id: pid("menu"), class: "modpack-menu", role: "menu", "aria-label": "Modpack actions", hidden: true },
      item("rename", "i-edit", "Rename"), item("open", "i-box", "Open folder"), item("favorite", "i-heart", "Favorite"),
      item("delete", "i-trash", "Delete", "is-danger"));
  }

  // ---- Mounted behaviour -----------------------------------------------------------------------

  function mount(options = {}) {
    if (mounted) return null;
    mounted = true;
    const { reveal = () => null, notify = () => {}, subscribeRoute = () => {}, loadTimeout = defaultLoadTimeout } = options ?? {};
    const pageInvoke = typeof options?.invoke === "function" ? options.invoke : null;
    const invoke = pageInvoke ? (command, args = {}) => pageInvoke(command, { ...args, game: key }) : null;
    const routes = {
      home: pid("home"), modpacks: pid("modpacks"), mods: pid("mods"), settings: pid("settings"), pack: pid("pack"), project: pid("project"),
    };
    const collator = new Intl.Collator(undefined);

    let state = { game: null, packs: {}, running: false };
    let selected = "";
    let pending = false;
    let loaded = false;
    let loadingWorkspace = null;
    let queuedLoad = null;
    // Modpacks.
    let favorites = false;
    let renaming = null;
    const covers = new Map();
    let browseOrigin = null;
    // Catalog.
    let results = [];
    let total = 0;
    let request = 0;
    let catalogLoading = null;
    let catalogKey = null;
    let searchTimer = null;
    let installing = null;
    const quickErrors = new Map();
    // The rows on screen, in the list's order, and the install target their buttons were made for:
    // a page added or an install under way reuses them, so a list of thousands is never built again
    // for a change that touches only its buttons.
    let drawn = [];
    let drawnTarget = null;
    const painted = new WeakMap();
    let currentProject = null;
    let projectToken = 0;
    let versionFailed = false;
    let confirmAction = null;

    const route = () => {
      const parsed = steamGameRouteFromHash(window.location.hash);
      return parsed && parsed.game === key ? parsed : null;
    };
    const packOf = (id) => (id && Object.hasOwn(state.packs, id) ? state.packs[id] : null);
    const available = () => Boolean(invoke) && loaded && !pending && !state.running;
    const target = () => route()?.parent ?? selected;
    const installed = () => state.game?.installed === true;
    const sortedPacks = () => Object.entries(state.packs)
      .sort(([ia, a], [ib, b]) => collator.compare(a.name, b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0) || (ia < ib ? -1 : 1));

    function message(suffix, text = "", error = false) {
      const element = byId(suffix);
      if (!element) return;
      element.textContent = text;
      element.hidden = !text;
      element.toggleAttribute("data-error", error === true);
    }

    // ---- Workspace data ----

    // There is never more than one `lc_workspace` call in flight. A forced reload asked for while one
    // runs waits for it and then asks again, so a change made meanwhile is never answered by a reply
    // that was read before it.
    function loadWorkspace(force = false) {
      if (!invoke) {
        message("pack-list-status", `Open Orvel for Windows to manage ${name} modpacks.`);
        return Promise.resolve(false);
      }
      if (loaded && !force) return Promise.resolve(true);
      if (loadingWorkspace) {
        if (!force) return loadingWorkspace;
        queuedLoad ??= loadingWorkspace.then(() => {
          queuedLoad = null;
          return loadWorkspace(true);
        });
        return queuedLoad;
      }
      loadingWorkspace = (async () => {
        try {
          const reply = await invoke("lc_workspace");
          state = readWorkspace(reply);
          loaded = true;
          if (selected && !packOf(selected)) selected = "";
          if (browseOrigin && !packOf(browseOrigin)) browseOrigin = null;
          syncControls();
          return true;
        } catch (error) {
          const text = describe(error);
          for (const suffix of ["pack-list-status", "settings-status", "play-status"]) message(suffix, text, true);
          return false;
        } finally {
          loadingWorkspace = null;
        }
      })();
      return loadingWorkspace;
    }

    function populateSelect(select, first, value) {
      if (!select) return;
      const packs = sortedPacks();
      const signature = JSON.stringify([first, ...packs.map(([id, pack]) => [id, pack.name])]);
      if (select.getAttribute("data-options") !== signature) {
        select.replaceChildren(new Option(first, ""), ...packs.map(([id, pack]) => new Option(pack.name, id)));
        select.setAttribute("data-options", signature);
      }
      const wanted = packOf(value) ? value : "";
      if (select.value !== wanted) {
        select.value = wanted;
        select.dispatchEvent(new Event("input", { bubbles: true }));
      }
    }

    function syncControls() {
      const current = route();
      populateSelect(byId("target"), "No modpack selected", selected);
      const back = byId("catalog-back");
      if (back) {
        const origin = packOf(browseOrigin);
        back.hidden = !origin;
        if (origin) back.setAttribute("href", `#${key}/modpacks/${browseOrigin}`);
      }
      const projectTarget = byId("project-target");
      populateSelect(projectTarget, "No modpack selected", target());
      if (projectTarget) projectTarget.disabled = Boolean(current?.parent);
      populateSelect(byId("play-target"), "Vanilla", selected);
      const set = (suffix, disabled) => {
        const element = byId(suffix);
        if (element) element.disabled = disabled;
      };
      set("create", !(loaded && !pending));
      set("pack-play", !(available() && installed() && current?.route === routes.pack && packOf(current.pack)));
      set("start", !(available() && installed()));
      set("open-game", !installed());
      set("open-packs", !loaded);
      const play = byId("play");
      if (play) {
        play.replaceChildren(icon("i-play"), state.running ? "Running" : " Play");
        play.disabled = state.running;
      }
    }

    // The controls, then whatever page of this workspace is on screen.
    function paint() {
      syncControls();
      const current = route();
      if (!current || !loaded) return;
      if (current.route === routes.modpacks) renderPacks();
      else if (current.route === routes.pack) renderPack();
      else if (current.route === routes.mods) {
        if (catalogKey === searchKey()) renderCatalog();
      } else if (current.route === routes.project) renderProject();
    }

    // ---- Confirmation dialog ----

    function confirm(title, copy, action, label = "Remove") {
      const dialog = byId("confirm-dialog");
      if (!dialog) return;
      confirmAction = action;
      byId("confirm-title").textContent = title;
      byId("confirm-copy").textContent = copy;
      byId("confirm").textContent = label;
      byId("confirm").disabled = false;
      message("confirm-status");
      if (!dialog.open) dialog.showModal();
      byId("cancel")?.focus();
    }

    // ---- Catalog ----

    const searchKey = () => JSON.stringify([(byId("search")?.value ?? "").trim(), byId("sort")?.value ?? "relevance"]);

    async function catalog({ more = false, refresh = false } = {}) {
      const key = searchKey();
      const [query, sort] = JSON.parse(key);
      if (!invoke) {
        message("catalog-status", "Open Orvel for Windows to browse mods.");
        return;
      }
      if (catalogLoading === key && !refresh) return;
      const ticket = ++request;
      catalogLoading = key;
      const moreButton = byId("more");
      const list = byId("results");
      if (moreButton) moreButton.disabled = true;
      const retry = byId("refresh-catalog");
      if (retry) retry.hidden = true;
      if (!more && key !== catalogKey) {
        results = [];
        total = 0;
        catalogKey = null;
        renderCatalog();
      }
      message("catalog-status", "Loading mods…");
      list?.setAttribute("aria-busy", "true");
      try {
        const reply = await withTimeout(invoke("lc_catalog", { query, sort, offset: more ? results.length : 0, refresh }), loadTimeout);
        if (ticket !== request || searchKey() !== key) return;
        const packages = (Array.isArray(reply?.packages) ? reply.packages : []).map(readPackage).filter(Boolean);
        results = more ? [...results, ...packages] : packages;
        total = Math.max(number(reply?.total), results.length);
        catalogKey = key;
        renderCatalog();
        message("catalog-status", total === 0 ? "No matching mods." : "");
      } catch (error) {
        if (ticket !== request) return;
        message("catalog-status", describe(error), true);
        if (retry) retry.hidden = false;
        if (moreButton) moreButton.hidden = true;
      } finally {
        if (ticket === request) {
          list?.removeAttribute("aria-busy");
          catalogLoading = null;
          if (moreButton) moreButton.disabled = false;
        }
      }
    }

    function paintCatalogAction(button, pkg, packId) {
      const pack = packOf(packId);
      const pair = `${packId}/${pkg.fullName}`;
      let status = "Add";
      if (installing === pair) status = "Adding…";
      else if (pack?.selections.some((s) => s.package.fullName === pkg.fullName)) status = "Installed";
      const look = {
        state: status, name: modTitle(pkg), pack: pack?.name ?? "", actionable: status === "Add" && available(),
        error: quickErrors.get(pair) ?? "",
      };
      // Rewriting an unchanged button would still cost each kept row a style and layout pass.
      const signature = JSON.stringify(look);
      if (painted.get(button) === signature) return;
      painted.set(button, signature);
      paintQuickAction(button, look);
    }

    // One package row: of the catalog, or (with an installed version) of a modpack's list.
    function row(pkg, packId, version, quick) {
      const linked = fullNamePattern.test(pkg.fullName);
      const href = !linked ? "" : packId ? `#${key}/modpacks/${packId}/mods/${pkg.fullName}` : `#${key}/mods/${pkg.fullName}`;
      const listed = version !== null && version !== undefined;
      const element = projectRow({
        title: modTitle(pkg),
        summary: listed ? `v${version}` : [pkg.namespace ? `by ${pkg.namespace}` : "", pkg.description].filter(Boolean).join(" · "),
        meta: listed ? "Enabled" : `${formatDownloads(pkg.downloads)} downloads`,
        icon: pkg.iconUrl,
        href,
        iconFor: thunderstoreIcon,
      });
      if (quick && linked) {
        const rowTarget = selected;
        const button = addQuickAction(element, () => {
          if (selected !== rowTarget) return;
          install(pkg, pkg.version, rowTarget, "quick-status");
        });
        button.dataset.package = pkg.fullName;
        paintCatalogAction(button, pkg, rowTarget);
      }
      return listed ? h("li", { class: "pack-content-item" }, element) : element;
    }

    function catalogRow(pkg, quick) {
      const element = row(pkg, null, null, quick);
      return { pkg, element, button: element.querySelector(".mod-quick-add") };
    }

    function renderCatalog() {
      const list = byId("results");
      if (!list) return;
      const quick = Boolean(packOf(selected));
      const rowTarget = quick ? selected : "";
      // The rows drawn before still stand for the first results when the same package objects lead
      // the list, their buttons belong to the same target and nothing else changed the list.
      const kept = drawnTarget === rowTarget && drawn.length <= results.length && list.childElementCount === drawn.length &&
        drawn.every((entry, i) => entry.pkg === results[i] && entry.element.parentNode === list);
      if (kept) {
        for (const entry of drawn) if (entry.button) paintCatalogAction(entry.button, entry.pkg, rowTarget);
        const fresh = results.slice(drawn.length).map((pkg) => catalogRow(pkg, quick));
        if (fresh.length) list.append(...fresh.map((entry) => entry.element));
        drawn = [...drawn, ...fresh];
      } else {
        const focused = list.contains(document.activeElement) ? document.activeElement?.closest?.(".mod-quick-add")?.dataset.package : null;
        drawn = results.map((pkg) => catalogRow(pkg, quick));
        drawnTarget = rowTarget;
        list.replaceChildren(...drawn.map((entry) => entry.element));
        if (focused) drawn.find((entry) => entry.button?.dataset.package === focused)?.button.focus({ preventScroll: true });
      }
      const count = byId("count");
      if (count) count.textContent = total ? `${results.length} of ${total.toLocaleString()} mods` : "";
      const moreButton = byId("more");
      if (moreButton) moreButton.hidden = results.length >= total;
    }

    // ---- Mod page ----

    function switchTab(tab, move = true) {
      const tabs = [byId("tab-info"), byId("tab-versions"), byId("tab-screenshots")].filter(Boolean);
      for (const other of tabs) {
        const chosen = other === tab;
        other.setAttribute("aria-selected", String(chosen));
        other.tabIndex = chosen ? 0 : -1;
        const panel = document.getElementById(other.getAttribute("aria-controls"));
        if (panel) panel.hidden = !chosen;
        if (chosen && move && panel) reveal(panel, 0, 9, "mod-details-tab");
      }
    }

    function projectState() {
      const current = route();
      const fullName = current?.fullName ?? currentProject?.package.fullName ?? "";
      const packId = target();
      const pack = packOf(packId);
      const selection = pack?.selections.find((s) => s.package.fullName === fullName) ?? null;
      return { current, fullName, packId, pack, selection, fromPack: Boolean(current?.parent) };
    }

    function projectStatusLine() {
      return route()?.parent ? "project-status" : "install-feedback";
    }

    function renderProject() {
      const { packId, pack, selection, fromPack } = projectState();
      const pkg = currentProject?.package ?? null;
      const versions = currentProject?.versions ?? [];
      const isInstalled = Boolean(selection);
      const show = (suffix, visible) => {
        const element = byId(suffix);
        if (element) element.hidden = !visible;
      };
      byId("project-name").textContent = pkg ? modTitle(pkg) : "Mod";
      byId("project-meta").textContent = pkg ? [pkg.namespace ? `by ${pkg.namespace}` : "", `${formatDownloads(pkg.downloads)} downloads`].filter(Boolean).join(" · ") : "";
      byId("description").textContent = pkg?.description ?? "";
      applyImage(byId("project-image"), thunderstoreIcon(pkg?.iconUrl ?? ""));
      show("project-install", !fromPack && !(!pkg && !loaded));
      show("project-manage", fromPack && isInstalled);
      show("project-tabs", Boolean(pkg) || versionFailed);
      show("catalog-info", Boolean(pkg));
      const add = byId("project-add");
      if (add) {
        add.textContent = isInstalled ? "Installed" : "Add to modpack";
        add.disabled = isInstalled || versions.length === 0 || !pack || !available();
      }
      byId("manage-meta").textContent = isInstalled ? `${pack.name} · ${selection.version}` : "";
      show("project-change", versions.length > 0);
      const remove = byId("project-remove");
      if (remove) remove.disabled = !available();
      show("retry-versions", versionFailed);
      const info = byId("installed-info");
      if (info) {
        info.hidden = !(fromPack && isInstalled);
        info.replaceChildren();
        if (fromPack && isInstalled) {
          for (const [term, value] of [["Modpack", pack.name], ["Version / build", selection.version], ["Status", "Enabled"]]) {
            info.append(h("div", {}, h("dt", {}, term), h("dd", {}, value)));
          }
        }
      }
      const list = byId("versions");
      if (!list) return;
      const title = pkg ? modTitle(pkg) : "";
      const status = projectStatusLine();
      list.replaceChildren(...versions.map((version) => {
        const mine = isInstalled && selection.version === version;
        let action = null;
        if (!mine && pack && pkg) {
          action = h("button", { type: "button", class: "button button-glass content-add" }, isInstalled ? "Install version" : "Add version");
          action.setAttribute("aria-label", isInstalled ? `Install version ${version}` : `Add ${version} to ${pack.name}`);
          action.disabled = !available();
          action.addEventListener("click", () => {
            if (!isInstalled) {
              install(pkg, version, packId, status);
              return;
            }
            confirm("Install another version?", `Switch “${title}” from ${selection.version} to ${version}?`, async () => {
              if (!(await install(pkg, version, packId, status))) throw byId(status)?.textContent || "Could not change the version.";
            }, "Install version");
          });
        }
        return projectVersionRow({ name: version, meta: "BepInEx", installed: mine, action });
      }));
    }

    function openProject(current) {
      const parentPack = packOf(current.parent);
      const known = parentPack?.selections.find((s) => s.package.fullName === current.fullName)?.package
        ?? results.find((pkg) => pkg.fullName === current.fullName) ?? null;
      currentProject = known ? { package: known, versions: [] } : null;
      versionFailed = false;
      const back = byId("project-back");
      if (back) {
        back.setAttribute("href", current.parent ? `#${key}/modpacks/${current.parent}` : `#${key}/mods`);
        back.replaceChildren(icon("i-right"), current.parent ? " Modpack" : " Mods");
      }
      switchTab(byId("tab-info"), false);
      message("install-feedback");
      renderProject();
      message("project-status", known ? "" : "Loading mod…");
      const parts = ["project-back", "project-image", "project-name", "project-meta", "project-status", "project-manage", "project-install", "project-tabs"]
        .map(byId).filter((element) => element && !element.closest("[hidden]"));
      parts.forEach((element, i) => reveal(element, i * 32, 8, "mod-detail-open"));
      if (!invoke) {
        message("project-status", "Open Orvel for Windows to view this mod.");
        return;
      }
      loadProject(current.fullName);
    }

    async function loadProject(fullName) {
      const token = ++projectToken;
      const address = window.location.hash;
      const current = () => token === projectToken && window.location.hash === address;
      byId("retry-versions").hidden = true;
      versionFailed = false;
      message("versions-status", "Loading versions…");
      if (!currentProject) message("project-status", "Loading mod…");
      const list = byId("versions");
      list?.setAttribute("aria-busy", "true");
      const tabsHidden = byId("project-tabs")?.hidden ?? false;
      try {
        const reply = await withTimeout(invoke("lc_versions", { fullName }), loadTimeout);
        if (!current()) return;
        const pkg = readPackage(reply?.package) ?? currentProject?.package;
        if (!pkg) throw fallbackMessage;
        const versions = (Array.isArray(reply?.versions) ? reply.versions : [])
          .filter((v) => typeof v === "string" && v).map((v) => cleanText(v, textLimits.version));
        currentProject = { package: pkg, versions };
        renderProject();
        if (tabsHidden && !byId("project-tabs").hidden) {
          reveal(byId("project-tabs")?.querySelector('[role="tablist"]'), 0, 8, "mod-detail-open");
          reveal(byId("panel-info"), 32, 8, "mod-detail-open");
        }
        message("project-status");
        message("versions-status", versions.length ? "" : "No available versions.");
      } catch (error) {
        if (!current()) return;
        versionFailed = true;
        renderProject();
        message("versions-status", describe(error), true);
        if (!currentProject) {
          message("project-status", "Mod details could not be loaded.", true);
          switchTab(byId("tab-versions"), false);
        }
      } finally {
        if (token === projectToken) list?.removeAttribute("aria-busy");
      }
    }

    // ---- Installing ----

    async function install(pkg, version, packId, statusLine) {
      if (!available() || !packId || !pkg || !packOf(packId)) return false;
      pending = true;
      const pair = `${packId}/${pkg.fullName}`;
      installing = pair;
      quickErrors.delete(pair);
      paint();
      message(statusLine, version ? "Installing mod and dependencies…" : "Updating modpack…");
      try {
        await invoke("lc_install", { profileId: packId, fullName: pkg.fullName, version: version ?? null });
        await loadWorkspace(true);
        message(statusLine, version ? "Installed in this modpack." : "Removed from modpack.");
        return true;
      } catch (error) {
        const text = describe(error);
        message(statusLine, text, true);
        if (statusLine === "quick-status") quickErrors.set(pair, text);
        if (version) notify({ kind: "failure", tone: "error", title: `Could not install ${modTitle(pkg)}`, message: text });
        return false;
      } finally {
        pending = false;
        installing = null;
        paint();
      }
    }

    // ---- Modpacks list ----

    let menu = null;

    async function toggleFavorite(id) {
      const pack = packOf(id);
      if (!pack || !invoke) return;
      try {
        await invoke("lc_edit", { edit: { action: "favorite", profileId: id, favorite: !pack.favorite } });
        await loadWorkspace(true);
        if (route()?.route === routes.modpacks) renderPacks();
      } catch (error) {
        message("pack-list-status", describe(error), true);
      }
    }

    function cardTemplate() {
      return document.getElementById("modpack-card")?.content?.firstElementChild ?? null;
    }

    function packTile(id) {
      const template = cardTemplate();
      if (!template) return null;
      const tile = template.cloneNode(true);
      tile.querySelector(".modpack-art")?.classList.add(pid("cover"));
      const link = tile.querySelector(".modpack-link");
      link.setAttribute("href", `#${key}/modpacks/${id}`);
      tile.querySelector(".modpack-meta")?.remove();
      const favorite = tile.querySelector(".favorite-toggle");
      favorite.addEventListener("click", () => toggleFavorite(id));
      if (menu) {
        bindContextMenu(tile, link, (x, y) => {
          if (route()?.route !== routes.modpacks || !packOf(id)) return;
          menu.open(id, link, x, y, `${packOf(id).name} actions`);
        });
      }
      return tile;
    }

    // What a tile shows of its modpack, written only where it differs, so that a reload leaves a
    // tile whose modpack it did not change untouched and an edited one keeps its node, its focus and
    // its place under the pointer.
    function paintTile(tile, pack) {
      const caption = tile.querySelector(".tile-caption");
      if (caption.textContent !== pack.name) caption.textContent = pack.name;
      const favorite = tile.querySelector(".favorite-toggle");
      const label = `Favorite ${pack.name}`;
      if (favorite.getAttribute("aria-label") !== label) favorite.setAttribute("aria-label", label);
      const pressed = String(pack.favorite);
      if (favorite.getAttribute("aria-pressed") !== pressed) favorite.setAttribute("aria-pressed", pressed);
    }

    // One tile per modpack for the page's lifetime; a deleted modpack's tile is dropped.
    const packTiles = new Map();

    function tileFor(id, pack) {
      let tile = packTiles.get(id);
      const fresh = !tile;
      if (fresh) {
        tile = packTile(id);
        if (!tile) return { tile: null, fresh };
        packTiles.set(id, tile);
      }
      paintTile(tile, pack);
      return { tile, fresh };
    }

    // The tile's picture is fetched again unless it already shows, or is loading, the kept one.
    function coverShown(img, id) {
      if (!packOf(id)?.hasCover) return !img.hasAttribute("src");
      const url = covers.get(id);
      return Boolean(url) && img.dataset.pack === id && img.getAttribute("src") === url;
    }

    function renderPacks() {
      if (!loaded) return;
      const grid = byId("pack-list");
      if (!grid) return;
      const query = (byId("pack-search")?.value ?? "").trim().toLowerCase();
      for (const id of packTiles.keys()) if (!packOf(id)) packTiles.delete(id);
      const tiles = [];
      const pictures = [];
      for (const [id, pack] of sortedPacks()) {
        if (favorites && !pack.favorite) continue;
        if (!pack.name.toLowerCase().includes(query)) continue;
        const { tile, fresh } = tileFor(id, pack);
        if (!tile) continue;
        tiles.push(tile);
        const img = tile.querySelector("img");
        if (img && (fresh || !coverShown(img, id))) pictures.push([img, id]);
      }
      placeInOrder(grid, tiles);
      // Once in the page: a picture already kept is placed at once, and only into a tile on screen.
      for (const [img, id] of pictures) cover(img, id);
      message("pack-list-status", tiles.length ? "" : query ? "No matching modpacks." : favorites ? "No favorites yet." : "No modpacks yet.");
      const count = byId("modpack-count");
      const counted = `${tiles.length} modpacks`;
      if (count && count.textContent !== counted) count.textContent = counted;
    }

    // ---- Covers ----

    async function cover(img, id) {
      img.hidden = true;
      img.dataset.pack = id;
      const pack = packOf(id);
      if (!pack?.hasCover || !invoke) {
        img.removeAttribute("src");
        return;
      }
      let url = covers.get(id);
      if (!url) {
        try {
          const bytes = bytesOf(await invoke("lc_cover", { profileId: id }));
          if (!bytes.length) return;
          const made = URL.createObjectURL(new Blob([bytes], { type: "image/jpeg" }));
          if (covers.has(id)) URL.revokeObjectURL(made);
          else covers.set(id, made);
          url = covers.get(id);
        } catch {
          return;
        }
      }
      if (img.dataset.pack !== id || !img.isConnected) return;
      img.onload = () => {
        if (img.dataset.pack === id && img.getAttribute("src") === url) img.hidden = false;
      };
      img.onerror = () => {
        img.hidden = true;
      };
      img.src = url;
    }

    // ---- Modpack page ----

    function renderPack() {
      const current = route();
      if (!current || current.route !== routes.pack || !loaded) return;
      const id = current.pack;
      const pack = packOf(id);
      byId("pack-name").textContent = pack ? pack.name : "Modpack";
      const image = byId("pack-cover");
      if (image && image.dataset.pack !== id) cover(image, id);
      for (const suffix of ["edit-name", "edit-cover"]) {
        const element = byId(suffix);
        if (element) element.disabled = !pack;
      }
      for (const suffix of ["browse", "pack-contents"]) {
        const element = byId(suffix);
        if (element) element.hidden = !pack;
      }
      message("pack-detail-status", pack ? "" : "Modpack not found.");
      renderInstalled();
    }

    function renderInstalled() {
      const current = route();
      const id = current?.pack;
      const pack = packOf(id);
      const list = byId("installed");
      if (!list) return;
      const query = (byId("installed-search")?.value ?? "").trim().toLowerCase();
      const rows = pack ? pack.selections.filter((s) => modTitle(s.package).toLowerCase().includes(query))
        .map((s) => row(s.package, id, s.version, false)) : [];
      list.replaceChildren(...rows);
      message("installed-empty", !pack ? "Modpack not found." : rows.length ? "" : query ? "No matching files." : "No mods in this modpack.");
    }

    // ---- Name dialog ----

    function openName(id = null) {
      if (!loaded) return;
      const dialog = byId("name-dialog");
      if (!dialog) return;
      const pack = id ? packOf(id) : null;
      if (id && !pack) return;
      renaming = pack ? id : null;
      byId("name-title").textContent = pack ? "Rename modpack" : "Create modpack";
      byId("save-name").textContent = pack ? "Save" : "Create";
      const field = byId("name");
      field.value = pack ? pack.name : "";
      message("name-status");
      if (!dialog.open) dialog.showModal();
      field.focus();
      field.select();
    }

    async function submitName(event) {
      event.preventDefault();
      if (!invoke) return;
      const save = byId("save-name");
      save.disabled = true;
      const typed = byId("name").value;
      const edit = renaming ? { action: "rename", profileId: renaming, name: typed } : { action: "create", name: typed };
      try {
        const answer = await invoke("lc_edit", { edit });
        byId("name-dialog")?.close();
        await loadWorkspace(true);
        if (typeof answer === "string" && packIdPattern.test(answer)) window.location.hash = `#${key}/modpacks/${answer}`;
        else paint();
      } catch (error) {
        message("name-status", describe(error), true);
      } finally {
        save.disabled = false;
      }
    }

    // ---- Cover change ----

    async function changeCover() {
      const input = byId("cover-input");
      const file = input?.files?.[0] ?? null;
      const current = route();
      const id = current?.route === routes.pack ? current.pack : null;
      if (input) input.value = "";
      if (!file || !id || !packOf(id) || !invoke) return;
      message("pack-status");
      try {
        const bytes = await squarePicture(file);
        await invoke("lc_edit", { edit: { action: "cover", profileId: id, bytes: Array.from(bytes) } });
        const kept = covers.get(id);
        if (kept) URL.revokeObjectURL(kept);
        covers.delete(id);
        await loadWorkspace(true);
        const now = route();
        const image = byId("pack-cover");
        if (image && now?.route === routes.pack && now.pack === id) cover(image, id);
      } catch (error) {
        message("pack-status", describe(error), true);
      }
    }

    // ---- Play ----

    async function openPlay() {
      const dialog = byId("play-dialog");
      message("play-status", "Checking Steam…");
      syncControls();
      if (dialog && !dialog.open) dialog.showModal();
      if (!invoke) {
        message("play-status", "Open Orvel for Windows to play.");
        return;
      }
      if (await loadWorkspace(true)) {
        message("play-status", installed() ? "" : `${name} was not found. Install it through Steam and try again.`);
      }
    }

    // A launch holds `pending` until the reload after it has answered, so no second launch or change
    // can start on the state from before the game was running.
    async function launch(id, statusLine) {
      if (!available() || !installed()) return;
      if (id && !packOf(id)) return;
      pending = true;
      syncControls();
      message(statusLine, `Starting ${name}…`);
      try {
        await invoke("lc_play", { profileId: id || null });
        const dialog = byId("play-dialog");
        if (dialog?.open) dialog.close();
        message(statusLine, "Game started.");
      } catch (error) {
        const text = describe(error);
        message(statusLine, text, true);
        notify({ kind: "failure", tone: "error", title: `${name} could not start`, message: text });
      } finally {
        await loadWorkspace(true);
        pending = false;
        paint();
      }
    }

    function openFolder(folder) {
      message("settings-status");
      if (!invoke) return;
      invoke("lc_open", { profileId: null, folder }).catch((error) => message("settings-status", describe(error), true));
    }

    // ---- Routes ----

    async function syncRoute() {
      menu?.close(false, false);
      const current = route();
      if (!current || current.route === routes.home) return;
      if (current.route !== routes.project) projectToken += 1;
      const address = window.location.hash;
      if (current.route === routes.mods && catalogKey !== searchKey()) catalog();
      if (loaded) {
        syncControls();
        if (current.route === routes.modpacks) renderPacks();
        else if (current.route === routes.pack) renderPack();
        else if (current.route === routes.mods) {
          if (catalogKey === searchKey()) renderCatalog();
        } else if (current.route === routes.project) openProject(current);
        return;
      }
      const ok = await loadWorkspace();
      if (window.location.hash !== address) return;
      if (ok) {
        syncRoute();
        return;
      }
      if (current.route === routes.project) openProject(current);
      else if (current.route === routes.pack) message("pack-detail-status", `${name} modpacks could not be loaded.`, true);
    }

    function onSettings(activeRoute) {
      const shown = typeof activeRoute === "string" ? activeRoute : route()?.route;
      if (shown === routes.settings && loaded) loadWorkspace(true);
    }

    // ---- Events ----

    function onLaunchStatus(payload) {
      if (!payload || typeof payload !== "object" || payload.instanceId !== key) return;
      if (payload.status !== "exited" && payload.status !== "failed") return;
      loadWorkspace(true).then(() => {
        const current = route();
        if (current?.route === routes.project) renderProject();
        else if (current?.route === routes.mods && catalogKey === searchKey()) renderCatalog();
        else paint();
      });
      const code = payload.exitCode;
      if (typeof code === "number" && Number.isFinite(code) && code !== 0) {
        notify({ kind: "failure", tone: "error", title: `${name} closed unexpectedly`, message: `Exit code ${code}` });
      }
    }

    function listen() {
      const shell = window.__ORVEL_SHELL__;
      if (typeof shell?.listen !== "function") return;
      const subscribe = (event, handler) => {
        try {
          Promise.resolve(shell.listen(event, (e) => handler(e?.payload))).catch(() => {});
        } catch {
          // Without the event the workspace learns of a game's end at its next reload.
        }
      };
      subscribe(`orvel-${prefix}-close-blocked`, (payload) => {
        notify({ kind: "failure", tone: "error", title: `${name} is running`, message: cleanText(payload, textLimits.message) });
      });
      subscribe("launch-status", onLaunchStatus);
    }

    // ---- Wiring ----

    const on = (suffix, type, handler) => byId(suffix)?.addEventListener(type, handler);

    const menuElement = byId("menu");
    if (menuElement) {
      menu = createContextMenu(menuElement, (item, id) => {
        if (!packOf(id) || pending) return;
        const action = item.dataset.action;
        if (action === "rename") openName(id);
        else if (action === "favorite") toggleFavorite(id);
        else if (action === "open") {
          invoke?.("lc_open", { profileId: id }).catch((error) => message("pack-list-status", describe(error), true));
        } else if (action === "delete") {
          confirm("Delete modpack?", `Remove “${packOf(id).name}” from Orvel? The modpack files are kept locally for recovery.`, async () => {
            await invoke("lc_edit", { edit: { action: "delete", profileId: id } });
            await loadWorkspace(true);
            paint();
          }, "Remove");
        }
      });
    }

    // Modpacks list.
    const filterButtons = [...(byId("modpacks")?.querySelectorAll("[data-lc-filter]") ?? [])];
    for (const button of filterButtons) {
      button.addEventListener("click", () => {
        favorites = button.getAttribute("data-lc-filter") === "favorites";
        for (const other of filterButtons) other.setAttribute("aria-pressed", String(other === button));
        renderPacks();
      });
    }
    on("pack-search", "input", renderPacks);
    on("create", "click", () => openName());

    // Modpack page.
    on("edit-name", "click", () => {
      const current = route();
      if (current?.route === routes.pack && packOf(current.pack)) openName(current.pack);
    });
    on("edit-cover", "click", () => byId("cover-input")?.click());
    on("cover-input", "change", changeCover);
    on("installed-search", "input", renderInstalled);
    on("browse", "click", () => {
      const current = route();
      if (current?.route !== routes.pack || !packOf(current.pack)) return;
      selected = current.pack;
      browseOrigin = current.pack;
    });
    on("pack-play", "click", () => {
      const current = route();
      if (current?.route === routes.pack) launch(current.pack, "pack-status");
    });

    // Dialogs.
    on("name-form", "submit", submitName);
    on("close-name", "click", () => byId("name-dialog")?.close());
    on("play", "click", openPlay);
    on("play-form", "submit", (event) => {
      event.preventDefault();
      launch(byId("play-target")?.value ?? "", "play-status");
    });
    on("close-play", "click", () => byId("play-dialog")?.close());
    on("cancel", "click", () => byId("confirm-dialog")?.close());
    on("confirm-dialog", "close", () => { confirmAction = null; });
    on("confirm", "click", async () => {
      const action = confirmAction;
      const button = byId("confirm");
      if (!action || button.disabled) return;
      button.disabled = true;
      try {
        await action();
        if (confirmAction === action) byId("confirm-dialog")?.close();
      } catch (error) {
        message("confirm-status", describe(error), true);
      } finally {
        button.disabled = false;
      }
    });

    // Catalog.
    const cancelSearch = () => {
      if (searchTimer !== null) clearTimeout(searchTimer);
      searchTimer = null;
    };
    on("search", "input", () => {
      cancelSearch();
      searchTimer = setTimeout(() => {
        searchTimer = null;
        if (route()?.route === routes.mods) catalog();
      }, searchDelay);
    });
    on("search-form", "submit", (event) => {
      event.preventDefault();
      cancelSearch();
      catalog();
    });
    on("sort", "change", () => {
      cancelSearch();
      catalog();
    });
    on("more", "click", () => catalog({ more: true }));
    on("refresh-catalog", "click", () => catalog({ refresh: true }));
    on("target", "change", () => {
      const value = byId("target").value;
      selected = packOf(value) ? value : "";
      if (browseOrigin && selected !== browseOrigin) browseOrigin = null;
      syncControls();
      renderCatalog();
    });

    // Mod page.
    on("project-add", "click", () => {
      const { packId } = projectState();
      const pkg = currentProject?.package;
      const first = currentProject?.versions[0];
      if (pkg && first) install(pkg, first, packId, "install-feedback");
    });
    on("project-change", "click", () => {
      const tab = byId("tab-versions");
      switchTab(tab, true);
      tab?.focus();
    });
    on("project-remove", "click", () => {
      const pkg = currentProject?.package;
      const { packId } = projectState();
      if (!pkg) return;
      confirm("Remove mod?", `Remove “${modTitle(pkg)}” from this modpack?`, async () => {
        if (!(await install(pkg, null, packId, "project-status"))) throw byId("project-status")?.textContent || "Could not remove this mod.";
      });
    });
    on("retry-versions", "click", () => {
      const current = route();
      if (current?.route === routes.project && invoke) loadProject(current.fullName);
    });
    on("project-target", "change", () => {
      if (route()?.parent) return;
      const value = byId("project-target").value;
      selected = packOf(value) ? value : "";
      syncControls();
      renderProject();
    });
    const tabs = [byId("tab-info"), byId("tab-versions"), byId("tab-screenshots")].filter(Boolean);
    for (const tab of tabs) {
      tab.addEventListener("click", () => switchTab(tab, true));
      tab.addEventListener("keydown", (event) => {
        const at = tabs.indexOf(tab);
        const next = { ArrowLeft: (at + tabs.length - 1) % tabs.length, ArrowRight: (at + 1) % tabs.length, Home: 0, End: tabs.length - 1 }[event.key];
        if (next === undefined) return;
        event.preventDefault();
        switchTab(tabs[next], true);
        tabs[next].focus();
      });
    }

    // Settings.
    on("open-game", "click", () => openFolder("game"));
    on("open-packs", "click", () => openFolder("packs"));

    // Mount's own steps.
    const more = byId("more");
    if (more) more.hidden = true;
    for (const suffix of ["start", "create", "open-game"]) {
      const element = byId(suffix);
      if (element) element.disabled = true;
    }
    if (invoke) listen();
    subscribeRoute(() => { syncRoute(); });
    subscribeRoute(onSettings);
    syncRoute();

    return { message, describe, loadWorkspace, syncControls, confirm };
  }

  return Object.freeze({ key, prefix, name, insertViews, mount });
}

export const steamUis = Object.freeze(steamWorkspaces.map((row) => createSteamGameWorkspace(row)));
export const lethalCompanyWorkspace = steamUis[0];
export const insertLethalCompanyViews = () => lethalCompanyWorkspace.insertViews();
export const mountLethalCompany = (options) => lethalCompanyWorkspace.mount(options);

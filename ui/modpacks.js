// The Minecraft modpacks screen and the modpack page: the card grid with its filters, favourites,
// menu and dialogs, the pictures the back end hands over as bytes, and one modpack's content lists.
//
// Addresses of a Minecraft modpack and of one file installed in it. The hash is outside input: it is
// matched against its exact shape first, so a hostile length or a broken escape costs nothing and
// gives null, and a file name must still be a plain name inside its folder once it is decoded.
import { createContextMenu, bindContextMenu } from "./context-menu.js";
import { squareJpeg } from "./square-picture.js";
import { projectRow, installedIcon, canSwitchInstalledMod } from "./mods.js";

const detailPrefix = "#modpacks/";
// The colon of an id arrives encoded; a bare one is not an address this page ever builds.
const packIdPattern = /^(?:local|existing)%3A[A-Za-z0-9_-]{1,100}$/i;
const contentShape = /^#modpacks\/([^/]{1,120})\/content\/([^/]{1,16})\/([^/?#]{1,2048})$/;
const contentKinds = new Set(["mods", "resourcepacks", "shaders", "datapacks", "worlds"]);
const fileNameLimit = 255;
// Control characters, a separator of either platform, a drive colon, or half of a surrogate pair
// (which the bridge could not carry as text) would let the name point somewhere else.
const badFileCharacters = /[\u0000-\u001f\\/:]|[\uD800-\uDFFF]/u;

function packIdFrom(part) {
  return packIdPattern.test(part) ? decodeURIComponent(part) : null;
}

export function detailIdFromHash(hash) {
  if (typeof hash !== "string" || !hash.startsWith(detailPrefix)) return null;
  return packIdFrom(hash.slice(detailPrefix.length));
}

export function packContentFromHash(hash) {
  if (typeof hash !== "string") return null;
  const match = contentShape.exec(hash);
  if (!match) return null;
  const id = packIdFrom(match[1]);
  const kind = match[2].toLowerCase();
  if (id === null || !contentKinds.has(kind)) return null;
  let fileName;
  try {
    fileName = decodeURIComponent(match[3]);
  } catch {
    return null;
  }
  if (fileName.length < 1 || fileName.length > fileNameLimit) return null;
  if (fileName === "." || fileName === ".." || badFileCharacters.test(fileName)) return null;
  return { id, kind, fileName };
}

// ---- Shared texts and small rules ----------------------------------------------------------------

const favoritesKey = "orvel.minecraft.modpack-favorites.v1";
const favoritesLimit = 4096;
// A stored value longer than the longest list of the longest ids is damaged, not read.
const favoritesTextLimit = 1 << 20;
const pictureLimit = 5 * 1024 * 1024;
const pictureTypes = new Set(["image/png", "image/jpeg", "image/webp"]);
const loaderNames = ["Fabric", "Forge", "NeoForge", "Quilt", "Vanilla"];
const nameLimit = 64;
const textLimit = 255;

const outsideMessage = "Open the Windows app to manage your Minecraft modpacks.";
const detailOutsideMessage = "Open the Windows app to view this modpack.";

const kinds = {
  mods: { label: "Mods", category: "mod", icon: "#i-mods", status: (e) => (e.disabled ? "Disabled" : "Enabled") },
  resourcepacks: { label: "Resource Packs", category: "resourcepack", icon: "#i-grid", status: (e) => (e.disabled ? "Disabled" : "Installed") },
  shaders: { label: "Shaders", category: "shader", icon: "#i-sliders", status: (e) => (e.disabled ? "Disabled" : "Installed") },
  datapacks: { label: "Data Packs", category: "datapack", icon: "#i-box", status: (e) => (e.disabled ? "Disabled" : "Installed") },
  worlds: { label: "Worlds", category: null, icon: "#i-minecraft", status: () => "World folder" },
  screenshots: { label: "Screenshots", category: null, icon: "#i-grid", status: () => "View image" },
};

function sizeText(bytes) {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return "World folder";
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

function metaLine(...parts) {
  return parts.filter((part) => typeof part === "string" && part !== "").join(" · ");
}

function packHash(id) {
  return `${detailPrefix}${encodeURIComponent(id)}`;
}

function contentHash(id, kind, fileName) {
  return `${packHash(id)}/content/${kind}/${encodeURIComponent(fileName)}`;
}

// Back-end text is placed as text only; control characters would still break a line or a label.
function plainText(value, limit = textLimit) {
  if (typeof value !== "string") return "";
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u001f\u007f]/g, " ").slice(0, limit);
}

function summaryFrom(raw) {
  if (!raw || typeof raw !== "object" || typeof raw.id !== "string" || raw.id === "" || raw.id.length > 120) return null;
  return {
    id: raw.id,
    name: plainText(raw.name, nameLimit),
    gameVersion: plainText(raw.gameVersion, 64),
    loader: plainText(raw.loader, 32),
    local: raw.local === true,
    hasImage: raw.hasImage === true,
  };
}

function summariesFrom(raw) {
  return Array.isArray(raw) ? raw.map(summaryFrom).filter(Boolean) : [];
}

function entryFrom(raw) {
  if (!raw || typeof raw !== "object" || !Object.hasOwn(kinds, raw.kind)) return null;
  if (typeof raw.fileName !== "string" || raw.fileName === "") return null;
  return {
    kind: raw.kind,
    fileName: raw.fileName.slice(0, textLimit),
    name: plainText(raw.name, 120),
    version: plainText(raw.version, 48),
    source: plainText(raw.source, 24),
    projectId: typeof raw.projectId === "string" ? raw.projectId : null,
    releaseId: typeof raw.releaseId === "string" ? raw.releaseId : null,
    iconUrl: typeof raw.iconUrl === "string" ? raw.iconUrl : null,
    disabled: raw.disabled === true,
    bytes: Number.isFinite(raw.bytes) && raw.bytes >= 0 ? raw.bytes : null,
  };
}

function detailsFrom(raw) {
  const pack = summaryFrom(raw?.pack);
  if (!pack) return null;
  const content = Array.isArray(raw.content) ? raw.content.map(entryFrom).filter(Boolean) : [];
  return { pack, content, limited: raw.limited === true };
}

// A sentence from the back end is shown as it is; anything else gets the caller's own words.
function sentence(reason, fallback) {
  return typeof reason === "string" && reason.trim() !== "" ? plainText(reason, 600) : fallback;
}

// The screen's own refusals, told apart from a back-end rejection.
class Refusal extends Error {}

function setIfChanged(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

function bytesOf(value) {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Array.isArray(value)) return Uint8Array.from(value);
  return null;
}

function readFavorites(storage) {
  let raw;
  try {
    raw = storage?.getItem(favoritesKey);
  } catch {
    return [];
  }
  if (typeof raw !== "string" || raw.length > favoritesTextLimit) return [];
  let parsed;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter((item) => typeof item === "string").slice(0, favoritesLimit);
}

function pageStorage() {
  try {
    return window.localStorage ?? null;
  } catch {
    return null;
  }
}

function routeOfHash(hash) {
  if (packContentFromHash(hash)) return "pack-content-detail";
  if (detailIdFromHash(hash)) return "modpack-detail";
  return hash.startsWith("#") ? hash.slice(1) : "game";
}

// ---- The screen ---------------------------------------------------------------------------------

export function mountModpacks(options = {}) {
  const {
    invoke,
    reveal = () => null,
    animate = () => null,
    activeRoute = () => routeOfHash(window.location.hash),
    subscribeRoute,
    onOpenEntry,
    onBrowse,
    onShowPack,
  } = options;
  const byId = (id) => document.getElementById(id);
  const storage = pageStorage();
  const motionGroup = "modpack-content";

  // List elements.
  const view = byId("modpacks");
  const filterButtons = [...(view?.querySelectorAll("[data-pack-filter]") ?? [])];
  const trashFilter = filterButtons.find((b) => b.dataset.packFilter === "trash");
  const createButton = byId("modpack-create");
  const search = byId("modpack-search");
  const count = byId("modpack-count");
  const status = byId("modpack-status");
  const actionStatus = byId("modpack-action-status");
  const grid = byId("modpack-grid");
  const cardTemplate = byId("modpack-card");
  const packMenuElement = byId("modpack-menu");

  // Action dialog.
  const actionDialog = byId("modpack-action-dialog");
  const actionTitle = byId("modpack-action-title");
  const actionDescription = byId("modpack-action-description");
  const actionForm = byId("modpack-action-form");
  const renameField = byId("modpack-rename-field");
  const renameInput = byId("modpack-rename-name");
  const actionError = byId("modpack-action-error");
  const actionCancel = byId("modpack-action-cancel");
  const actionSubmit = byId("modpack-action-submit");

  // Create dialog.
  const createDialog = byId("modpack-dialog");
  const createClose = byId("modpack-close");
  const createForm = byId("modpack-form");
  const nameInput = byId("modpack-name");
  const loaderSelect = byId("modpack-loader");
  const versionSelect = byId("modpack-version");
  const versionFeedback = byId("modpack-version-feedback");
  const versionStatus = byId("modpack-version-status");
  const versionRetry = byId("modpack-version-retry");
  const createError = byId("modpack-error");
  const createSubmit = byId("modpack-submit");

  // Detail view.
  const detailView = byId("modpack-detail");
  const detailBack = byId("pack-detail-back");
  const detailHeader = byId("pack-detail-header");
  const editImage = byId("pack-edit-image");
  const detailImage = byId("pack-detail-image");
  const editName = byId("pack-edit-name");
  const detailName = byId("pack-detail-name");
  const detailMeta = byId("pack-detail-meta");
  const imageInput = byId("pack-image-input");
  const imageStatus = byId("pack-image-status");
  const contents = byId("pack-contents");
  const kindTabs = [...(detailView?.querySelectorAll("[data-content-kind]") ?? [])];
  const contentSearch = byId("pack-content-search");
  const browseButton = byId("pack-browse-content");
  const contentList = byId("pack-content-list");
  const contentEmpty = byId("pack-content-empty");
  const screenshotStatus = byId("pack-screenshot-status");
  const detailStatus = byId("pack-detail-status");
  const installedMenuElement = byId("installed-mod-menu");
  const viewer = byId("pack-screenshot-dialog");
  const viewerImage = byId("pack-screenshot-image");

  // ---- Favourites ----
  const favorites = new Set(readFavorites(storage));

  // Insertion order is the order added: once over the cap the oldest go first, so the stored list
  // is always exactly what the next start reads back.
  function saveFavorites() {
    while (favorites.size > favoritesLimit) favorites.delete(favorites.values().next().value);
    try {
      storage?.setItem(favoritesKey, JSON.stringify([...favorites]));
    } catch {
      // Kept in memory until the window closes.
    }
  }

  function toggleFavorite(id) {
    if (favorites.has(id)) favorites.delete(id);
    else favorites.add(id);
    saveFavorites();
    applyFilter();
  }

  // ---- Picture display ----
  // Per picture element: the object URL it shows and the request that owns it.
  const pictures = new WeakMap();
  let pictureRequests = 0;
  const pictureState = (img) => {
    let state = pictures.get(img);
    if (!state) {
      state = { url: null, request: 0 };
      pictures.set(img, state);
    }
    return state;
  };

  function clearPicture(img) {
    if (!img) return;
    const state = pictureState(img);
    if (state.url) URL.revokeObjectURL(state.url);
    state.url = null;
    img.removeAttribute("src");
    img.hidden = true;
  }

  function dropPicture(img) {
    if (!img) return;
    pictureState(img).request = ++pictureRequests;
    clearPicture(img);
  }

  async function showPicture(img, id, shot) {
    if (!img || !invoke) return false;
    const state = pictureState(img);
    const request = ++pictureRequests;
    state.request = request;
    try {
      const bytes = bytesOf(await invoke("read_minecraft_modpack_image", { id, shot }));
      if (state.request !== request) return false;
      if (!bytes || bytes.length === 0) {
        clearPicture(img);
        return false;
      }
      const type = bytes[0] === 255 ? "image/jpeg" : bytes[0] === 137 ? "image/png" : "image/webp";
      const url = URL.createObjectURL(new Blob([bytes], { type }));
      // An element showing nothing yet decodes the picture itself, hidden: one load and one decode
      // per picture, which a grid revealing hundreds of them while it scrolls feels. One already
      // showing a picture keeps it until its successor has been decoded aside.
      const direct = img.hidden && !state.url;
      const decoder = direct ? img : new Image();
      try {
        decoder.src = url;
        await decoder.decode();
      } catch (error) {
        URL.revokeObjectURL(url);
        if (direct && state.request === request) img.removeAttribute("src");
        throw error;
      }
      if (state.request !== request) {
        URL.revokeObjectURL(url);
        return false;
      }
      if (state.url) URL.revokeObjectURL(state.url);
      state.url = url;
      if (!direct) img.src = url;
      img.hidden = false;
      return true;
    } catch {
      if (state.request === request) clearPicture(img);
      return false;
    }
  }

  // ---- List state ----
  let packFilter = "all";
  let cards = [];
  // The card of each element, for the picture watcher: a scroll reveals cards by the row.
  let cardOf = new WeakMap();
  let loading = false;
  let listError = "";
  let busy = false;
  let actionTarget = null;
  let lastOpened = null;
  // Ids known before a create, so the new card can be found and focused.
  let createdFrom = null;

  const pressedFilter = () => filterButtons.find((b) => b.getAttribute("aria-pressed") === "true") ?? filterButtons[0];
  const anyDialogOpen = () => Boolean(document.querySelector("dialog[open]"));
  const nothingFocused = () => !document.activeElement || document.activeElement === document.body;

  const watcher = typeof IntersectionObserver === "function"
    ? new IntersectionObserver((records) => {
      for (const record of records) {
        if (!record.isIntersecting) continue;
        watcher.unobserve(record.target);
        const card = cardOf.get(record.target);
        if (card) showPicture(card.img, card.pack.id, null);
      }
    }, { rootMargin: "80px" })
    : null;

  function setActionStatus(text) {
    if (!actionStatus) return;
    actionStatus.textContent = text;
    actionStatus.hidden = !text;
  }

  function buildCard(pack, trashed) {
    const element = cardTemplate.content.firstElementChild.cloneNode(true);
    let opener = element.querySelector(".modpack-link");
    const img = element.querySelector(".modpack-art img");
    const favorite = element.querySelector(".favorite-toggle");
    element.querySelector("h2").textContent = pack.name;
    element.querySelector(".modpack-meta").textContent = metaLine(pack.gameVersion, pack.loader);
    const card = { pack, element, opener: null, img, favorite: trashed ? null : favorite, trashed };
    if (trashed) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = opener.className;
      button.append(...opener.childNodes);
      button.setAttribute("aria-label", `Manage ${pack.name} in Trash`);
      opener.replaceWith(button);
      opener = button;
      favorite?.remove();
    } else {
      opener.setAttribute("href", packHash(pack.id));
    }
    opener.setAttribute("aria-keyshortcuts", "Shift+F10");
    card.opener = opener;
    return card;
  }

  // The grid holds thousands of cards: their clicks and menu keys are heard once, on the grid.
  function cardOfEvent(event) {
    const element = event.target instanceof Element ? event.target.closest(".modpack-tile") : null;
    return element && element.parentElement === grid ? cardOf.get(element) ?? null : null;
  }

  function openAtAnchor(card) {
    const rect = card.opener.getBoundingClientRect();
    openPackMenu(card, rect.left + 12, Math.min(rect.bottom, rect.top + 38));
  }

  grid?.addEventListener("click", (event) => {
    const card = cardOfEvent(event);
    if (!card) return;
    if (card.favorite?.contains(event.target)) toggleFavorite(card.pack.id);
    else if (card.opener.contains(event.target)) {
      if (card.trashed) openAtAnchor(card);
      else lastOpened = card.pack.id;
    }
  });
  grid?.addEventListener("contextmenu", (event) => {
    const card = cardOfEvent(event);
    if (!card) return;
    event.preventDefault();
    if (event.clientX === 0 && event.clientY === 0) openAtAnchor(card);
    else openPackMenu(card, event.clientX, event.clientY);
  });
  grid?.addEventListener("keydown", (event) => {
    if (event.key !== "ContextMenu" && !(event.key === "F10" && event.shiftKey)) return;
    const card = cardOfEvent(event);
    if (!card) return;
    event.preventDefault();
    openAtAnchor(card);
  });

  async function loadList() {
    if (!invoke || loading) return;
    loading = true;
    if (createButton) createButton.disabled = true;
    listError = "";
    applyFilter();
    try {
      const [active, trashed] = await Promise.all([
        invoke("list_minecraft_modpacks"), invoke("list_trashed_minecraft_modpacks"),
      ]);
      packMenu?.close(false, false);
      for (const card of cards) {
        watcher?.unobserve(card.element);
        dropPicture(card.img);
      }
      const activePacks = summariesFrom(active);
      const trashedPacks = summariesFrom(trashed);
      cards = [...activePacks.map((p) => buildCard(p, false)), ...trashedPacks.map((p) => buildCard(p, true))];
      cardOf = new WeakMap(cards.map((c) => [c.element, c]));
      grid?.replaceChildren(...cards.map((c) => c.element));
      for (const card of cards) {
        if (!card.trashed && card.pack.hasImage) watcher?.observe(card.element);
      }
      if (createdFrom) {
        const fresh = activePacks.find((p) => !createdFrom.has(p.id));
        if (fresh) lastOpened = fresh.id;
      }
      if (trashFilter) trashFilter.hidden = trashedPacks.length === 0;
      if (packFilter === "trash" && trashedPacks.length === 0) selectFilter("all");
    } catch {
      listError = "Could not load your modpacks. Reopen this page to retry.";
    } finally {
      loading = false;
      if (createButton) createButton.disabled = false;
      applyFilter();
      const justCreated = createdFrom !== null;
      createdFrom = null;
      if (lastOpened && activeRoute() === "modpacks" && (nothingFocused() || justCreated)) {
        const card = cards.find((c) => c.pack.id === lastOpened);
        if (card && !card.element.hidden) card.opener.focus({ preventScroll: true });
        else pressedFilter()?.focus({ preventScroll: true });
      }
      lastOpened = null;
    }
  }

  function applyFilter() {
    const needle = (search?.value ?? "").trim().toLowerCase();
    let shown = 0;
    let lostFocus = false;
    for (const card of cards) {
      const { pack } = card;
      // Only changed attributes are written: an unchanged write still queues a record for every
      // observer of the page (the scroll motion watches "hidden") and may restyle the card, and a
      // keystroke or a reload passes over every one of thousands of cards.
      if (card.favorite) {
        setIfChanged(card.favorite, "aria-pressed", String(favorites.has(pack.id)));
        setIfChanged(card.favorite, "aria-label", `Favorite ${pack.name}`);
      }
      const inFilter = card.trashed
        ? packFilter === "trash"
        : packFilter === "all" || (packFilter === "favorites" && favorites.has(pack.id));
      const show = inFilter && [pack.name, pack.gameVersion, pack.loader].join(" ").toLowerCase().includes(needle);
      if (!show && !card.element.hidden && card.element.contains(document.activeElement)) lostFocus = true;
      if (card.element.hidden === show) card.element.hidden = !show;
      if (show) shown += 1;
    }
    if (lostFocus) pressedFilter()?.focus({ preventScroll: true });
    if (count) count.textContent = `${shown} ${shown === 1 ? "modpack" : "modpacks"}`;
    let text = "";
    if (!invoke) text = outsideMessage;
    else if (loading) text = "Loading modpacks…";
    else if (listError) text = listError;
    else if (shown === 0) {
      if (needle) text = "No matching modpacks.";
      else if (packFilter === "favorites") text = "No favorite modpacks yet.";
      else if (packFilter === "trash") text = "Trash is empty.";
      else text = "No modpacks yet. Create one to get started.";
    }
    if (status) {
      status.textContent = text;
      status.hidden = text === "";
    }
  }

  function selectFilter(name) {
    packMenu?.close(false, false);
    packFilter = name;
    for (const button of filterButtons) button.setAttribute("aria-pressed", String(button.dataset.packFilter === name));
    applyFilter();
  }

  for (const button of filterButtons) button.addEventListener("click", () => selectFilter(button.dataset.packFilter));
  search?.addEventListener("input", applyFilter);

  // ---- Modpack menu ----
  const packItems = (action) => packMenuElement?.querySelector(`[data-pack-action="${action}"]`);
  const itemLabel = (item, text) => {
    const label = item?.querySelector("span");
    if (label) label.textContent = text;
  };

  const packMenu = packMenuElement ? createContextMenu(packMenuElement, (item, card) => {
    if (busy || !card) return;
    setActionStatus("");
    const { pack } = card;
    switch (item.dataset.packAction) {
      case "favorite":
        toggleFavorite(pack.id);
        break;
      case "folder":
        invoke("open_minecraft_modpack_folder", { id: pack.id }).catch((reason) => {
          setActionStatus(sentence(reason, "Could not open the modpack folder."));
        });
        break;
      case "restore":
        busy = true;
        invoke("set_minecraft_modpack_trashed", { id: pack.id, trashed: false }).then(() => {
          setActionStatus(`Restored “${pack.name}”.`);
          lastOpened = pack.id;
          busy = false;
          loadList();
        }, (reason) => {
          setActionStatus(sentence(reason, "Could not restore the modpack."));
          busy = false;
        });
        break;
      case "rename":
      case "delete":
        openActionDialog(pack, item.dataset.packAction);
        break;
      default:
        break;
    }
  }) : null;

  function openPackMenu(card, x, y) {
    if (!invoke || loading || busy || anyDialogOpen() || card.element.hidden) return;
    installedMenu?.close(false, false);
    for (const action of ["rename", "folder", "favorite", "delete"]) {
      const item = packItems(action);
      if (item) item.hidden = card.trashed;
    }
    const restore = packItems("restore");
    if (restore) restore.hidden = !card.trashed;
    itemLabel(packItems("favorite"), favorites.has(card.pack.id) ? "Remove from favorites" : "Add to favorites");
    packMenu.open(card, card.opener, x, y, `Actions for ${card.pack.name}`);
  }

  // ---- Action dialog ----
  function openActionDialog(pack, action) {
    if (!actionDialog || busy || actionDialog.open) return;
    actionTarget = { pack, action };
    const rename = action === "rename";
    actionTitle.textContent = rename ? "Rename modpack" : "Delete modpack?";
    actionDescription.textContent = rename
      ? `Change the display name for “${pack.name}”.`
      : `“${pack.name}” and its mods, worlds and screenshots will move to Orvel’s Trash. You can restore the pack later.`;
    renameField.hidden = !rename;
    renameInput.disabled = !rename;
    renameInput.required = rename;
    renameInput.value = rename ? pack.name : "";
    actionSubmit.textContent = rename ? "Save name" : "Move to Trash";
    actionSubmit.classList.toggle("is-danger", !rename);
    actionError.hidden = true;
    actionError.textContent = "";
    actionDialog.showModal();
    if (rename) {
      renameInput.focus();
      renameInput.select();
    } else {
      actionCancel.focus();
    }
  }

  actionForm?.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (!invoke || busy || !actionTarget) return;
    const { pack, action } = actionTarget;
    const name = renameInput.value.trim();
    busy = true;
    actionCancel.disabled = true;
    actionSubmit.disabled = true;
    actionError.hidden = true;
    try {
      if (action === "rename") {
        await invoke("rename_minecraft_modpack", { id: pack.id, name });
        if (details && details.pack.id === pack.id) {
          details.pack = { ...details.pack, name };
          detailName.textContent = name;
          onShowPack?.(details.pack);
        }
        setActionStatus(`Renamed to “${name}”.`);
      } else {
        await invoke("set_minecraft_modpack_trashed", { id: pack.id, trashed: true });
        setActionStatus(`Moved “${pack.name}” to Trash.`);
      }
      actionTarget = null;
      busy = false;
      actionDialog.close();
      lastOpened = pack.id;
      loadList();
    } catch (reason) {
      actionError.textContent = sentence(reason, "Could not update the modpack.");
      actionError.hidden = false;
    } finally {
      busy = false;
      actionCancel.disabled = false;
      actionSubmit.disabled = false;
    }
  });

  actionCancel?.addEventListener("click", () => {
    if (!busy) actionDialog.close();
  });
  // While a command runs the dialog cannot be dismissed; the key is refused before the browser
  // turns it into a cancel, which it would not always let the page refuse.
  for (const dialog of [actionDialog, createDialog]) {
    dialog?.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && (dialog === actionDialog ? busy : saving)) event.preventDefault();
    });
    dialog?.addEventListener("cancel", (event) => {
      if (dialog === actionDialog ? busy : saving) event.preventDefault();
    });
  }
  actionDialog?.addEventListener("close", () => {
    if (!actionDialog.open) actionTarget = null;
  });

  // ---- Create dialog ----
  let saving = false;
  let wantedVersion = null;
  let versionTicket = 0;

  function singleVersionOption(text) {
    const option = document.createElement("option");
    option.value = "";
    option.textContent = text;
    versionSelect.replaceChildren(option);
  }

  function setVersionFeedback(text, retry) {
    versionStatus.textContent = text;
    versionRetry.hidden = !retry;
    versionFeedback.hidden = !text && !retry;
  }

  async function loadVersions(refresh) {
    if (!invoke || saving || !createDialog?.open) return;
    const ticket = ++versionTicket;
    versionSelect.disabled = true;
    createSubmit.disabled = true;
    singleVersionOption("Loading versions…");
    setVersionFeedback("", false);
    let answer;
    try {
      answer = await invoke("minecraft_modpack_versions", { loader: loaderSelect.value, refresh });
    } catch (reason) {
      if (ticket !== versionTicket || !createDialog.open) return;
      singleVersionOption("Versions unavailable");
      setVersionFeedback(sentence(reason, "Could not load Minecraft versions."), true);
      return;
    }
    if (ticket !== versionTicket || !createDialog.open) return;
    const versions = (Array.isArray(answer?.versions) ? answer.versions : [])
      .filter((v) => v && typeof v.id === "string" && v.id !== "" && v.id.length <= 100);
    if (versions.length === 0) {
      singleVersionOption("No compatible versions");
      setVersionFeedback("No Minecraft versions are available for this loader.", true);
      return;
    }
    const groups = [["Releases", []], ["Snapshots & previews", []], ["Older versions", []]];
    for (const version of versions) {
      const at = version.type === "release" ? 0 : version.type === "snapshot" ? 1 : 2;
      groups[at][1].push(version.id);
    }
    const nodes = [];
    for (const [label, ids] of groups) {
      if (ids.length === 0) continue;
      const group = document.createElement("optgroup");
      group.label = label;
      for (const id of ids) {
        const option = document.createElement("option");
        option.value = id;
        option.textContent = id;
        group.append(option);
      }
      nodes.push(group);
    }
    versionSelect.replaceChildren(...nodes);
    versionSelect.disabled = false;
    const ids = versions.map((v) => v.id);
    versionSelect.value = wantedVersion !== null && ids.includes(wantedVersion) ? wantedVersion : nodes[0].firstElementChild.value;
    wantedVersion = versionSelect.value;
    createSubmit.disabled = false;
    if (answer.cached === true) setVersionFeedback("Could not refresh. Showing the last loaded version list.", true);
  }

  createButton?.addEventListener("click", () => {
    if (!invoke || loading || createDialog.open) return;
    createForm.reset();
    nameInput.value = "";
    loaderSelect.value = "Fabric";
    wantedVersion = null;
    createError.hidden = true;
    createError.textContent = "";
    createDialog.showModal();
    loadVersions(false);
    nameInput.focus();
  });
  loaderSelect?.addEventListener("change", () => loadVersions(false));
  versionRetry?.addEventListener("click", () => loadVersions(true));
  versionSelect?.addEventListener("change", () => {
    if (versionSelect.value) wantedVersion = versionSelect.value;
  });
  createClose?.addEventListener("click", () => {
    if (!saving) createDialog.close();
  });
  createDialog?.addEventListener("close", () => {
    if (!createDialog.open) versionTicket += 1;
  });

  createForm?.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (!invoke || saving || versionSelect.disabled || !versionSelect.value) return;
    saving = true;
    createClose.disabled = true;
    createSubmit.disabled = true;
    loaderSelect.disabled = true;
    versionSelect.disabled = true;
    createError.hidden = true;
    const known = new Set(cards.map((c) => c.pack.id));
    try {
      await invoke("create_minecraft_modpack", {
        name: nameInput.value.trim(), version: versionSelect.value, loader: loaderSelect.value,
      });
      saving = false;
      createDialog.close();
      selectFilter("all");
      if (search) search.value = "";
      createdFrom = known;
      if (loading) createdFrom = null;
      loadList();
    } catch (reason) {
      createError.textContent = sentence(reason, "Could not create the modpack.");
      createError.hidden = false;
    } finally {
      saving = false;
      createClose.disabled = false;
      loaderSelect.disabled = false;
      const chosen = Boolean(versionSelect.value);
      versionSelect.disabled = !chosen;
      createSubmit.disabled = !chosen;
    }
  });

  // ---- Detail view state ----
  let details = null;
  let detailKey = null;
  let loadFailure = "";
  let currentKind = "mods";
  let detailTicket = 0;
  let browseReturn = null;
  let pendingAction = null;
  let viewerTicket = 0;
  let imageTarget = null;
  let imageSaving = false;
  const tabLabels = new Map();

  const shownId = () => details?.pack.id ?? null;

  function setDetailStatus(text) {
    if (!detailStatus) return;
    detailStatus.textContent = text;
    detailStatus.hidden = !text;
  }

  function setImageStatus(text) {
    if (!imageStatus) return;
    imageStatus.textContent = text;
    imageStatus.hidden = !text;
  }

  function closeViewer() {
    if (viewer?.open) viewer.close();
  }

  async function loadDetails(id, refresh) {
    const ticket = ++detailTicket;
    detailKey = id;
    loadFailure = "";
    if (!refresh) {
      details = null;
      onShowPack?.(null);
      closeViewer();
      dropPicture(detailImage);
      if (editName) editName.disabled = true;
      if (editImage) editImage.disabled = true;
    }
    if (id === null) return;
    if (!refresh) {
      if (detailName) detailName.textContent = "Modpack";
      if (detailMeta) detailMeta.textContent = "";
      setImageStatus("");
      if (screenshotStatus) screenshotStatus.hidden = true;
      if (contents) contents.hidden = true;
      setDetailStatus(invoke ? "Loading modpack…" : detailOutsideMessage);
    }
    if (!invoke) {
      loadFailure = detailOutsideMessage;
      return;
    }
    let answer;
    try {
      answer = await invoke("minecraft_modpack_details", { id });
    } catch (reason) {
      if (ticket !== detailTicket) return;
      loadFailure = sentence(reason, "Could not load this modpack.");
      setDetailStatus(loadFailure);
      presentInstalled();
      return;
    }
    if (ticket !== detailTicket) return;
    const parsed = detailsFrom(answer);
    if (!parsed) {
      loadFailure = "Could not load this modpack.";
      setDetailStatus(loadFailure);
      presentInstalled();
      return;
    }
    details = parsed;
    onShowPack?.(details.pack);
    detailName.textContent = details.pack.name;
    detailMeta.textContent = metaLine(details.pack.gameVersion, details.pack.loader);
    editName.disabled = false;
    editImage.disabled = imageSaving;
    if (!refresh && details.pack.hasImage) showPicture(detailImage, details.pack.id, null);
    if (!refresh) {
      const content = packContentFromHash(window.location.hash);
      if (content && content.id === details.pack.id) currentKind = content.kind;
      else if (browseReturn && browseReturn.id === details.pack.id) currentKind = browseReturn.kind;
      else currentKind = "mods";
      browseReturn = null;
      if (contentSearch) contentSearch.value = "";
    }
    for (const tab of kindTabs) {
      const kind = tab.dataset.contentKind;
      if (!tabLabels.has(kind)) tabLabels.set(kind, tab.textContent.trim());
      const badge = document.createElement("span");
      badge.className = "pack-tab-count";
      badge.textContent = String(details.content.filter((e) => e.kind === kind).length);
      tab.replaceChildren(tabLabels.get(kind), badge);
    }
    setDetailStatus(details.limited ? "Some folders contain too many files to show in full." : "");
    contents.hidden = false;
    drawList(!refresh);
    if (!refresh && activeRoute() === "modpack-detail") {
      if (nothingFocused()) detailBack?.focus({ preventScroll: true });
      animate(detailHeader, [
        { opacity: 0, transform: "translateY(12px) scale(.98)" }, { opacity: 1, transform: "none" },
      ], { duration: 470 }, motionGroup);
      reveal(contents, 65, 12, motionGroup);
    }
    presentInstalled();
  }

  function entryTitle(entry) {
    return entry.name || entry.fileName;
  }

  function buildRow(entry) {
    const kind = kinds[entry.kind];
    const item = document.createElement("li");
    const size = entry.kind === "worlds" || entry.bytes === null ? "" : sizeText(entry.bytes);
    const common = {
      title: entryTitle(entry),
      summary: metaLine(entry.fileName, entry.version, size),
      meta: kind.status(entry),
      icon: entry.iconUrl ?? "",
      fallbackIcon: kind.icon,
      iconFor: installedIcon,
    };
    if (entry.kind === "screenshots") {
      const row = projectRow({ ...common, onClick: () => openViewer(entry) });
      row.querySelector(".mod-result-link")?.setAttribute("aria-label", `View screenshot ${entryTitle(entry)}`);
      item.append(row);
      return item;
    }
    const row = projectRow({ ...common, href: contentHash(details.pack.id, entry.kind, entry.fileName) });
    if (entry.disabled) row.classList.add("is-disabled");
    item.append(row);
    if (invoke && onOpenEntry && entry.kind === "mods") {
      const link = row.querySelector(".mod-result-link");
      bindContextMenu(row, link, (x, y) => openInstalledMenu(entry, link, x, y));
    }
    return item;
  }

  // A row is built once per entry of the shown details and reused by every redraw, so a keystroke
  // in the search only puts the matching rows back; new details bring new entries and new rows.
  const rows = new WeakMap();
  const haystacks = new WeakMap();
  function rowFor(entry) {
    let item = rows.get(entry);
    if (!item) {
      item = buildRow(entry);
      rows.set(entry, item);
    }
    return item;
  }
  function haystackOf(entry) {
    let text = haystacks.get(entry);
    if (text === undefined) {
      text = [entry.name, entry.fileName, entry.version].join(" ").toLowerCase();
      haystacks.set(entry, text);
    }
    return text;
  }

  function drawList(motion) {
    installedMenu?.close(false, false);
    if (browseButton) browseButton.hidden = !(onBrowse && details && kinds[currentKind].category);
    const filter = (contentSearch?.value ?? "").trim().toLowerCase();
    const shown = details
      ? details.content.filter((e) => e.kind === currentKind && haystackOf(e).includes(filter))
      : [];
    for (const tab of kindTabs) tab.setAttribute("aria-pressed", String(tab.dataset.contentKind === currentKind));
    const focused = document.activeElement;
    const focusedHash = contentList?.contains(focused) && focused.matches("a") ? focused.getAttribute("href") : null;
    const items = shown.map(rowFor);
    contentList?.replaceChildren(...items);
    if (focusedHash) {
      const again = [...contentList.querySelectorAll("a")].find((a) => a.getAttribute("href") === focusedHash);
      again?.focus({ preventScroll: true });
    }
    if (contentEmpty) {
      contentEmpty.hidden = shown.length !== 0;
      contentEmpty.textContent = filter
        ? "No matching files."
        : `No ${(tabLabels.get(currentKind) ?? kinds[currentKind].label).toLowerCase()} in this modpack.`;
    }
    if (motion) items.slice(0, 9).forEach((item, i) => reveal(item, 27 * i, 8, motionGroup));
  }

  for (const tab of kindTabs) {
    tab.addEventListener("click", () => {
      const kind = tab.dataset.contentKind;
      if (!Object.hasOwn(kinds, kind) || kind === currentKind) return;
      currentKind = kind;
      if (contentSearch) contentSearch.value = "";
      if (screenshotStatus) screenshotStatus.hidden = true;
      drawList(true);
    });
  }
  contentSearch?.addEventListener("input", () => drawList(false));
  browseButton?.addEventListener("click", () => {
    const category = kinds[currentKind].category;
    if (!details || !category || !onBrowse) return;
    browseReturn = { id: details.pack.id, kind: currentKind };
    onBrowse(details.pack, category);
  });

  // ---- Screenshot viewer ----
  function openViewer(entry) {
    if (!viewer || !details || viewer.open) return;
    const ticket = ++viewerTicket;
    dropPicture(viewerImage);
    viewerImage.alt = entryTitle(entry);
    if (screenshotStatus) screenshotStatus.hidden = true;
    viewer.showModal();
    showPicture(viewerImage, details.pack.id, entry.fileName).then((shown) => {
      if (ticket !== viewerTicket || !viewer.open || shown) return;
      viewer.close();
      if (screenshotStatus) {
        screenshotStatus.textContent = "This screenshot could not be displayed (8 MB limit).";
        screenshotStatus.hidden = false;
      }
    });
  }

  viewer?.addEventListener("click", (event) => {
    if (event.target === viewer) viewer.close();
  });
  viewer?.querySelector("form")?.addEventListener("submit", (event) => {
    event.preventDefault();
    viewer.close();
  });
  // The close event comes a task after the close itself; by then the viewer may be open again for
  // another screenshot, whose request must not be dropped.
  viewer?.addEventListener("close", () => {
    if (viewer.open) return;
    viewerTicket += 1;
    dropPicture(viewerImage);
  });

  // ---- Header buttons and the picture change ----
  editName?.addEventListener("click", () => {
    if (details) openActionDialog(details.pack, "rename");
  });
  editImage?.addEventListener("click", () => {
    if (imageSaving || !details || !imageInput) return;
    imageInput.click();
  });
  // The target is taken when the chooser opens, however it was opened, and only while a modpack
  // is shown and no save runs.
  imageInput?.addEventListener("click", (event) => {
    if (imageSaving || !details) {
      event.preventDefault();
      imageTarget = null;
      return;
    }
    imageTarget = details.pack.id;
  });
  imageInput?.addEventListener("cancel", () => { imageTarget = null; });
  imageInput?.addEventListener("change", async () => {
    const target = imageTarget;
    imageTarget = null;
    const file = imageInput.files?.[0] ?? null;
    imageInput.value = "";
    if (!file || target === null || imageSaving || shownId() !== target || !invoke) return;
    imageSaving = true;
    editImage.disabled = true;
    setImageStatus("Saving image…");
    try {
      const bytes = await squarePicture(file);
      await invoke("save_minecraft_modpack_image", { id: target, bytes: Array.from(bytes) });
      if (shownId() === target) {
        const shown = await showPicture(detailImage, target, null);
        if (shownId() === target) setImageStatus(shown ? "Modpack image updated." : "Image saved. Reopen this modpack to see it.");
      }
      if (activeRoute() === "modpacks") loadList();
    } catch (reason) {
      if (shownId() === target) {
        let text = "Could not save your image.";
        if (reason instanceof Refusal || reason?.name === "InvalidStateError" || reason?.name === "EncodingError") {
          text = reason.message || text;
        } else if (typeof reason === "string") {
          text = sentence(reason, text);
        }
        setImageStatus(text);
      }
    } finally {
      imageSaving = false;
      if (editImage) editImage.disabled = !details;
    }
  });

  // ---- Installed-mod menu ----
  const installedMenu = installedMenuElement ? createContextMenu(installedMenuElement, (item, context) => {
    if (!context || !details || details.pack.id !== context.packId) return;
    const hash = contentHash(context.packId, context.entry.kind, context.entry.fileName);
    const action = item.dataset.modAction;
    pendingAction = action === "versions" || action === "remove" ? { hash, action } : null;
    if (window.location.hash === hash) presentInstalled();
    else window.location.hash = hash;
  }) : null;

  function openInstalledMenu(entry, anchor, x, y) {
    if (!invoke || !details || entry.kind !== "mods" || anyDialogOpen()) return;
    packMenu?.close(false, false);
    const versions = installedMenuElement.querySelector('[data-mod-action="versions"]');
    if (versions) versions.hidden = !canSwitchInstalledMod(details.pack, entry);
    installedMenu.open({ entry, packId: details.pack.id }, anchor, x, y, `Actions for ${entryTitle(entry)}`);
  }

  function presentInstalled() {
    const hash = window.location.hash;
    const content = packContentFromHash(hash);
    if (!content || content.id !== detailKey) return;
    const loaded = details && details.pack.id === content.id ? details : null;
    const entry = loaded?.content.find((e) => e.kind === content.kind && e.fileName === content.fileName);
    let action;
    if (entry && pendingAction && pendingAction.hash === hash) {
      action = pendingAction.action;
      pendingAction = null;
    }
    const kind = kinds[content.kind];
    onOpenEntry?.({
      entry,
      action,
      pack: loaded?.pack,
      backHref: packHash(content.id),
      packName: loaded?.pack.name ?? "Modpack",
      fallbackIcon: kind.icon,
      size: entry ? sizeText(entry.bytes) : undefined,
      status: entry ? kind.status(entry) : undefined,
      error: loadFailure || (loaded && !entry ? "This file is no longer in the modpack." : ""),
    });
  }

  // ---- Routes ----
  function handleRoute() {
    packMenu?.close(false, false);
    installedMenu?.close(false, false);
    const hash = window.location.hash;
    if (pendingAction && pendingAction.hash !== hash) pendingAction = null;
    const content = packContentFromHash(hash);
    const id = content?.id ?? detailIdFromHash(hash) ?? null;
    if (id !== detailKey) loadDetails(id, false);
    if (content) presentInstalled();
    if (activeRoute() === "modpacks") loadList();
  }

  if (!invoke) {
    if (createButton) createButton.disabled = true;
  }
  applyFilter();
  if (typeof subscribeRoute === "function") subscribeRoute(() => handleRoute());
  else window.addEventListener("hashchange", handleRoute);
  handleRoute();

  return {
    refreshContent(id) {
      if (id === null || id === undefined || id !== detailKey) return;
      loadDetails(id, details?.pack.id === id);
    },
  };
}

// Turns a chosen picture into the square JPEG the back end keeps: the centred square, scaled to the
// stored side, over a near-black ground for transparent pictures.
async function squarePicture(file) {
  if (file.size > pictureLimit || !pictureTypes.has(file.type)) {
    throw new Refusal("Choose a PNG, JPEG or WebP under 5 MB.");
  }
  const bitmap = await createImageBitmap(file);
  return squareJpeg(bitmap, (text) => new Refusal(text));
}

// The Red Dead Redemption 2 workspace: modpacks of loose textures for Lenny's Mod Loader, their covers,
// the Nexus Mods catalogue and key, texture packs and their removal, playing through Steam and the
// game's settings screen. One mount, one record from the back end, one operation at a time.
import { rdr2RouteFromHash } from "./game-routes.js";
import { projectRow, addQuickAction, applyImage, formatDownloads } from "./mods.js";
import { createContextMenu, bindContextMenu } from "./context-menu.js";
import { nexusStaticOrigin } from "./image-hosts.js";

// The Nexus Mods static picture server, from the page's one list of picture hosts (which the build
// keeps equal to the policy's img-src).
export { nexusStaticOrigin };
// The game's own folder on that server; a picture of any other game is not this catalogue's.
const nexusPicturePath = "/mods/3024/";
const addressLimit = 2048;

const favoritesKey = "orvel.rdr2.modpack-favorites.v1";
const favoritesLimit = 24;
const storedLimit = 16384;
const idPattern = /^[0-9a-f]{32}$/;
const nexusIdLimit = 4294967295;
const searchDelay = 360;
const conflictShown = 5;
const pictureTypes = new Set(["image/png", "image/jpeg", "image/webp"]);
const pictureBytesLimit = 5 * 1024 * 1024;
const picturePixelLimit = 32000000;
const pictureSide = 512;

const working = "Working…";
const workspaceFallback = "Could not open the RDR2 workspace.";
const storyMode = "Choose Story Mode when the game opens.";
const pictureTypeText = "Choose a PNG, JPEG or WebP image up to 5 MB.";
const pictureLargeText = "This image is too large.";
const pictureBrokenText = "That image could not be processed.";

// ---- Rules without state ------------------------------------------------------------------------

// Texture names that more than one file supplies among `packs`, in lower case, each once, sorted.
export function textureConflicts(packs) {
  const seen = new Set();
  const twice = new Set();
  for (const pack of Array.isArray(packs) ? packs : []) {
    for (const texture of Array.isArray(pack?.textures) ? pack.textures : []) {
      if (typeof texture?.name !== "string") continue;
      const name = texture.name.toLowerCase();
      if (seen.has(name)) twice.add(name);
      else seen.add(name);
    }
  }
  return [...twice].sort();
}

export function sizeText(bytes) {
  const value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (value < 1048576) return `${Math.max(1, Math.round(value / 1024))} KB`;
  return `${(value / 1048576).toFixed(1)} MB`;
}

// The address of a Nexus picture when it is one this page may load, else an empty text.
export function nexusIcon(raw) {
  if (typeof raw !== "string" || raw === "" || raw.length > addressLimit) return "";
  let url;
  try {
    url = new URL(raw);
  } catch {
    return "";
  }
  if (url.origin !== nexusStaticOrigin || url.username !== "" || url.password !== "") return "";
  if (url.search !== "" || url.hash !== "" || raw.includes("?") || raw.includes("#")) return "";
  if (!url.pathname.startsWith(nexusPicturePath)) return "";
  return url.href;
}

const packTotal = (pack) => pack.textures.reduce((sum, texture) => sum + texture.bytes, 0);
const textureCount = (n) => `${n} ${n === 1 ? "texture" : "textures"}`;
const packSummary = (pack) => `${textureCount(pack.textures.length)} · ${sizeText(packTotal(pack))}`;

function errorText(reason, fallback) {
  if (typeof reason === "string" && reason.trim() !== "") return reason;
  if (reason && typeof reason.message === "string" && reason.message.trim() !== "") return reason.message;
  return fallback;
}

// A text that cleaning would leave as it is: no control character, no white space at either end.
// eslint-disable-next-line no-control-regex
const needsCleaning = /[\u0000-\u001f\u007f]|^\s|\s$/;

// Outside text placed in the page: control characters become spaces, then trimmed and cut.
function cleanText(value, limit) {
  if (typeof value !== "string") return "";
  // Most texts are clean already; they are kept without building a copy.
  if (value.length <= limit && !needsCleaning.test(value)) return value;
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u001f\u007f]/g, " ").trim().slice(0, limit);
}

const isCount = (value) => Number.isFinite(value) && value >= 0;
const isReadyTexture = (t) => t && typeof t.name === "string" && isCount(t.bytes) && t.name.length <= 260 &&
  !needsCleaning.test(t.name);

// A pack's textures as the screens read them (a name and a size). A large workspace holds hundreds of
// thousands: when every entry already reads as it would be cleaned, the list sent is the list kept,
// without an object of its own for each texture.
function readTextures(raw) {
  if (!Array.isArray(raw)) return [];
  let ready = 0;
  while (ready < raw.length && isReadyTexture(raw[ready])) ready += 1;
  if (ready === raw.length) return raw;
  const textures = raw.slice(0, ready);
  for (let i = ready; i < raw.length; i += 1) {
    const t = raw[i];
    if (t && typeof t.name === "string" && isCount(t.bytes)) textures.push({ name: cleanText(t.name, 260), bytes: t.bytes });
  }
  return textures;
}

// The workspace record as the screens may trust it; anything of the wrong shape is left out.
function readWorkspace(value) {
  if (!value || typeof value !== "object") throw new Error(workspaceFallback);
  const game = value.game && typeof value.game === "object"
    ? {
      root: typeof value.game.root === "string" ? value.game.root : "",
      build: typeof value.game.build === "string" && /^[0-9]{0,20}$/.test(value.game.build) ? value.game.build : "",
      loaderFound: value.game.loaderFound === true,
    }
    : null;
  const profiles = [];
  const seen = new Set();
  for (const raw of Array.isArray(value.profiles) ? value.profiles : []) {
    if (!raw || typeof raw.id !== "string" || !idPattern.test(raw.id) || seen.has(raw.id)) continue;
    const name = cleanText(raw.name, 48);
    if (!name) continue;
    seen.add(raw.id);
    const imports = [];
    for (const pack of Array.isArray(raw.imports) ? raw.imports : []) {
      if (!pack || typeof pack.id !== "string" || !idPattern.test(pack.id)) continue;
      const source = pack.nexus && typeof pack.nexus === "object" ? pack.nexus : null;
      imports.push({
        id: pack.id,
        name: cleanText(pack.name, 200) || "Texture Pack",
        textures: readTextures(pack.textures),
        ...(source ? {
          nexus: {
            modId: Number(source.modId), fileId: Number(source.fileId), version: cleanText(source.version, 64),
          },
        } : {}),
      });
    }
    profiles.push({ id: raw.id, name, imports, hasImage: raw.hasImage === true });
  }
  const text = (v, limit) => (typeof v === "string" && cleanText(v, limit) ? cleanText(v, limit) : null);
  return {
    game,
    profiles,
    activeId: typeof value.activeId === "string" && idPattern.test(value.activeId) ? value.activeId : null,
    deploymentWarning: text(value.deploymentWarning, 400),
    nexusConnected: value.nexusConnected === true,
  };
}

function readHit(raw) {
  if (!raw || typeof raw !== "object") return null;
  const id = raw.id;
  if (!Number.isInteger(id) || id < 1 || id > nexusIdLimit) return null;
  const title = cleanText(raw.title, 200);
  if (!title) return null;
  return {
    id,
    title,
    author: cleanText(raw.author, 80),
    summary: cleanText(raw.summary, 1200),
    iconUrl: typeof raw.iconUrl === "string" ? raw.iconUrl : null,
    downloads: isCount(raw.downloads) ? raw.downloads : 0,
  };
}

const releaseKinds = new Set(["MAIN", "UPDATE", "OPTIONAL", "OLD_VERSION"]);

function readDetails(value) {
  const project = readHit(value?.project);
  if (!project) throw new Error("Could not load the Nexus project.");
  const releases = (Array.isArray(value.releases) ? value.releases : [])
    .filter((r) => r && Number.isInteger(r.id) && r.id >= 1 && releaseKinds.has(r.category))
    .map((r) => ({
      id: r.id, title: cleanText(r.title, 200), version: cleanText(r.version, 64),
      bytes: isCount(r.bytes) ? r.bytes : 0, category: r.category,
    }));
  return { project, releases };
}

// The stored favourites: the first ids of a well-formed array, never more than the limit.
function readFavorites(storage) {
  try {
    const raw = storage?.getItem(favoritesKey);
    if (typeof raw !== "string" || raw.length > storedLimit) return new Set();
    const list = JSON.parse(raw);
    if (!Array.isArray(list)) return new Set();
    return new Set(list.slice(0, favoritesLimit).filter((id) => typeof id === "string" && idPattern.test(id)));
  } catch {
    return new Set();
  }
}

// Encodes a chosen picture as the JPEG the back end keeps: at most 512 pixels on the longer side.
async function encodePicture(file) {
  if (!pictureTypes.has(file.type) || file.size > pictureBytesLimit) throw pictureTypeText;
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw pictureBrokenText;
  }
  try {
    const { width, height } = bitmap;
    if (!width || !height || width * height > picturePixelLimit) throw pictureLargeText;
    const scale = Math.min(1, pictureSide / Math.max(width, height));
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(width * scale));
    canvas.height = Math.max(1, Math.round(height * scale));
    const context = canvas.getContext("2d");
    if (!context) throw pictureBrokenText;
    context.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.88));
    if (!blob) throw pictureBrokenText;
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    bitmap.close();
  }
}

function pictureBytes(reply) {
  if (reply instanceof ArrayBuffer) return reply;
  if (ArrayBuffer.isView(reply)) return reply.buffer.slice(reply.byteOffset, reply.byteOffset + reply.byteLength);
  return null;
}

// ---- The mount ----------------------------------------------------------------------------------

export function mountRdr2({ invoke, reveal = () => null, animate = () => null, subscribeRoute } = {}) {
  const byId = (id) => document.getElementById(id);
  const has = typeof invoke === "function";
  let storage = null;
  try {
    storage = window.localStorage ?? null;
  } catch {
    storage = null;
  }

  // State.
  let record = null;
  let busy = false;
  let route = null;
  let routeHash = window.location.hash;
  let filter = "all";
  const favorites = readFavorites(storage);
  let renameTarget = "";
  let pictureTarget = "";
  let lastContentPack = null;
  const coverUrls = new Map();
  const coverReads = new Map(); // id -> { imgs: Set }
  let packEntranceMark = null;
  let detailEntranceMark = null;
  let installTarget = "";
  let catalogueTab = "nexus";
  let catalogue = [];
  let catalogueSignature = null;
  let nextOffset = null;
  let searchError = "";
  let searching = false;
  let searchTicket = 0;
  let searchTimer = null;
  let openVersionsNext = false;
  let projectData = null;
  let projectError = "";
  let projectTicket = 0;
  let projectTab = "info";
  let projectEntranceMark = null;
  // A Nexus page opened before the record arrived still takes the only modpack once it is known.
  let targetRulePending = false;
  let pendingRemoval = null;
  let pendingMessage = null;
  let playChoice = "";
  // Opened before the first record: the deployed modpack is chosen as soon as it is known.
  let playChoiceFromRecord = false;
  let settingsTab = "rdr2-runtime-tab";

  const locked = () => !has || busy || !record;
  const profileById = (id) => record?.profiles.find((p) => p.id === id) ?? null;

  // ---- Messages ----
  function setMessage(element, text, isError = false) {
    if (!element) return;
    element.textContent = text;
    element.hidden = !text;
    if (isError && text) element.setAttribute("data-rdr2-error", "");
    else element.removeAttribute("data-rdr2-error");
  }

  const statusIds = {
    "rdr2-modpacks": "rdr2-packs-status",
    "rdr2-pack": "rdr2-pack-status",
    "rdr2-mods": "rdr2-mods-status",
    "rdr2-mod-detail": "rdr2-mod-status",
    "rdr2-settings": "rdr2-settings-status",
  };
  const statusLine = () => (route ? byId(statusIds[route.route]) : null);
  const routeFeedback = (text, isError) => setMessage(statusLine(), text, isError);

  // ---- Operation runner ----
  // `task` returns the command's promise. An outcome after the user has moved on still updates the
  // record, but says nothing and runs no after step: it would speak about a page no longer shown.
  async function run(task, { after, success = "", feedback = routeFeedback, reload = true, load = false } = {}) {
    if (!has || busy) return;
    const startHash = routeHash;
    busy = true;
    redraw();
    feedback(working, false);
    let result;
    let failure = null;
    let failed = false;
    try {
      result = await task();
      if (load) record = readWorkspace(result);
      else if (reload) record = readWorkspace(await invoke("rdr2_workspace", {}));
    } catch (error) {
      failed = true;
      failure = error;
    }
    const here = routeHash === startHash;
    busy = false;
    if (here && !failed) {
      if (record?.deploymentWarning) feedback(record.deploymentWarning, true);
      else feedback(typeof success === "function" ? success(result) : success, false);
      after?.(result);
    } else if (here) {
      feedback(errorText(failure, workspaceFallback), true);
    }
    redraw();
  }

  const command = (name, args = {}) => () => invoke(name, args);
  const load = (options = {}) => run(command("rdr2_workspace"), { ...options, load: true, reload: false });

  // ---- Favourites ----
  // At most the limit is written: ids of modpacks that are gone go first, then the oldest, so a new
  // favourite is never the one cut at the next start.
  function storeFavorites() {
    if (record) {
      for (const id of [...favorites]) if (!profileById(id)) favorites.delete(id);
    }
    while (favorites.size > favoritesLimit) favorites.delete(favorites.values().next().value);
    try {
      storage?.setItem(favoritesKey, JSON.stringify([...favorites]));
    } catch {
      // Kept while the page is open.
    }
  }

  // ---- Covers ----
  function showCover(img, profile, pageId = null) {
    if (!img) return;
    if (!profile || !profile.hasImage || !has) {
      applyImage(img, "");
      return;
    }
    const id = profile.id;
    const cached = coverUrls.get(id);
    if (cached) {
      applyImage(img, cached);
      return;
    }
    const waiting = coverReads.get(id);
    if (waiting) {
      waiting.imgs.add({ img, pageId });
      return;
    }
    const read = { imgs: new Set([{ img, pageId }]) };
    coverReads.set(id, read);
    let url = "";
    Promise.resolve().then(() => invoke("rdr2_read_profile_image", { profileId: id })).then((reply) => {
      const bytes = pictureBytes(reply);
      if (bytes && bytes.byteLength > 0 && coverReads.get(id) === read) {
        url = URL.createObjectURL(new Blob([bytes], { type: "image/jpeg" }));
        coverUrls.set(id, url);
      }
    }, () => {}).finally(() => {
      if (coverReads.get(id) !== read) return;
      coverReads.delete(id);
      for (const { img: target, pageId: page } of read.imgs) {
        if (!target.isConnected) continue;
        if (page !== null && (target.dataset.pack !== page || currentPackId() !== page)) continue;
        if (url) applyImage(target, url);
      }
    });
  }

  function forgetCover(id) {
    const url = coverUrls.get(id);
    if (url) URL.revokeObjectURL(url);
    coverUrls.delete(id);
    coverReads.delete(id);
  }

  // ---- Elements ----
  const el = {
    packFilters: [...document.querySelectorAll("[data-rdr2-pack-filter]")],
    newButton: byId("rdr2-new"),
    packSearch: byId("rdr2-pack-search"),
    packsEmpty: byId("rdr2-packs-empty"),
    packList: byId("rdr2-pack-list"),
    packHeader: byId("rdr2-pack-header"),
    editImage: byId("rdr2-edit-image"),
    packImage: byId("rdr2-pack-image"),
    editName: byId("rdr2-edit-name"),
    profileName: byId("rdr2-profile-name"),
    profileMeta: byId("rdr2-profile-meta"),
    packPlay: byId("rdr2-pack-play"),
    imageInput: byId("rdr2-image-input"),
    packContent: byId("rdr2-pack-content"),
    contentSearch: byId("rdr2-content-search"),
    browse: byId("rdr2-browse"),
    conflicts: byId("rdr2-conflicts"),
    contentEmpty: byId("rdr2-content-empty"),
    imports: byId("rdr2-imports"),
    createDialog: byId("rdr2-create-dialog"),
    createTitle: byId("rdr2-create-title"),
    createForm: byId("rdr2-create-form"),
    nameField: byId("rdr2-name"),
    createError: byId("rdr2-create-error"),
    save: byId("rdr2-save"),
    modFilters: [...document.querySelectorAll("[data-rdr2-mod-filter]")],
    modSearch: byId("rdr2-mod-search"),
    sort: byId("rdr2-sort"),
    importTarget: byId("rdr2-import-target"),
    nexusButton: byId("rdr2-nexus-button"),
    modsEmpty: byId("rdr2-mods-empty"),
    results: byId("rdr2-mod-results"),
    count: byId("rdr2-mod-count"),
    more: byId("rdr2-more"),
    modBack: byId("rdr2-mod-back"),
    modBackText: byId("rdr2-mod-back-text"),
    modArt: byId("rdr2-mod-art"),
    projectImage: byId("rdr2-project-image"),
    modTitle: byId("rdr2-mod-title"),
    modMeta: byId("rdr2-mod-meta"),
    manage: byId("rdr2-mod-manage"),
    managePack: byId("rdr2-mod-pack-name"),
    remove: byId("rdr2-remove"),
    nexusProject: byId("rdr2-nexus-project"),
    projectInstall: byId("rdr2-project-install"),
    projectTarget: byId("rdr2-project-target"),
    projectAdd: byId("rdr2-project-add"),
    projectFeedback: byId("rdr2-project-feedback"),
    projectTabList: byId("rdr2-project-tablist"),
    projectTabs: [byId("rdr2-project-info-tab"), byId("rdr2-project-versions-tab")].filter(Boolean),
    projectInfo: byId("rdr2-project-info"),
    projectDescription: byId("rdr2-project-description"),
    projectVersions: byId("rdr2-project-versions"),
    versionsList: byId("rdr2-versions-list"),
    versionsEmpty: byId("rdr2-versions-empty"),
    modInfo: byId("rdr2-mod-info"),
    textures: byId("rdr2-textures"),
    nexusDialog: byId("rdr2-nexus-dialog"),
    nexusForm: byId("rdr2-nexus-form"),
    nexusKey: byId("rdr2-nexus-key"),
    nexusStatus: byId("rdr2-nexus-status"),
    nexusDisconnect: byId("rdr2-nexus-disconnect"),
    nexusSave: byId("rdr2-nexus-save"),
    removeDialog: byId("rdr2-remove-dialog"),
    removeSummary: byId("rdr2-remove-summary"),
    removeError: byId("rdr2-remove-error"),
    removeCancel: byId("rdr2-remove-cancel"),
    removeConfirm: byId("rdr2-remove-confirm"),
    menu: byId("rdr2-mod-menu"),
    homePlay: byId("rdr2-play"),
    playDialog: byId("rdr2-play-dialog"),
    playForm: byId("rdr2-play-form"),
    playSelect: byId("rdr2-play-select"),
    playStatus: byId("rdr2-play-status"),
    openSteam: byId("rdr2-open-steam"),
    settingsTabs: ["rdr2-runtime-tab", "rdr2-debug-tab", "rdr2-storage-tab"].map(byId).filter(Boolean),
    activeState: byId("rdr2-active-state"),
    disable: byId("rdr2-disable"),
    gameState: byId("rdr2-game-state"),
    loaderState: byId("rdr2-loader-state"),
    refresh: byId("rdr2-refresh"),
    gameFolder: byId("rdr2-game-folder"),
    dataFolder: byId("rdr2-data-folder"),
  };
  const dialogs = [el.createDialog, el.playDialog, el.nexusDialog, el.removeDialog].filter(Boolean);
  const anyDialogOpen = () => dialogs.some((d) => d.open);
  const showModal = (dialog) => {
    if (dialog && !dialog.open) dialog.showModal();
  };

  // In the four dialogs Escape does nothing while an operation runs; the key is stopped before the
  // dialog's own cancel, and the cancel refused too, for a web view that sends only that.
  for (const dialog of dialogs) {
    dialog.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && busy) event.preventDefault();
    });
    dialog.addEventListener("cancel", (event) => {
      if (busy) event.preventDefault();
    });
  }

  const menu = el.menu ? createContextMenu(el.menu, (item, context) => {
    if (!context) return;
    if (item.dataset.rdr2Action === "remove") askRemoval(context);
    else if (item.dataset.rdr2Action === "details") window.location.hash = context.link;
  }) : null;

  // ---- Choosers ----
  // Options are rebuilt only when what they list changed, so an open chooser is not disturbed.
  function fillProfiles(select, firstLabel) {
    if (!select) return;
    const wanted = [["", firstLabel], ...(record?.profiles ?? []).map((p) => [p.id, p.name])];
    const options = [...select.options];
    const same = options.length === wanted.length &&
      options.every((option, i) => option.value === wanted[i][0] && option.textContent === wanted[i][1]);
    if (same) return;
    select.replaceChildren(...wanted.map(([value, label]) => {
      const option = document.createElement("option");
      option.value = value;
      option.textContent = label;
      return option;
    }));
  }

  function drawTarget(select) {
    if (installTarget && !profileById(installTarget)) installTarget = "";
    fillProfiles(select, "No modpack selected");
    if (!select) return;
    select.value = installTarget;
    select.disabled = locked() || !record?.profiles.length;
  }

  // ---- Texture pack rows ----
  function packRow(profile, pack, fromPack) {
    const link = fromPack ? `#rdr2/modpacks/${profile.id}/mods/${pack.id}` : `#rdr2/mods/${profile.id}/${pack.id}`;
    const row = projectRow({
      title: pack.name,
      summary: `${fromPack ? "" : `${profile.name} · `}${packSummary(pack)}`,
      meta: pack.nexus?.version || "Installed",
      href: link,
      iconFor: () => "",
    });
    if (has) {
      const anchor = row.querySelector(".mod-result-link");
      bindContextMenu(row, anchor, (x, y) => {
        if (busy || anyDialogOpen()) return;
        menu?.open({ profile: profile.id, pack: pack.id, link, fromPack }, anchor, x, y, `Actions for ${pack.name}`);
      });
    }
    return row;
  }

  // ---- Modpacks screen ----
  function drawModpacks() {
    if (el.newButton) el.newButton.disabled = locked();
    const query = (el.packSearch?.value ?? "").trim().toLowerCase();
    const shown = (record?.profiles ?? []).filter((p) =>
      p.name.toLowerCase().includes(query) && (filter !== "favorites" || favorites.has(p.id)));
    const template = byId("modpack-card");
    const cards = [];
    for (const profile of shown) {
      const card = template?.content?.firstElementChild?.cloneNode(true);
      if (!card) break;
      const link = card.querySelector("a");
      link.setAttribute("href", `#rdr2/modpacks/${profile.id}`);
      card.querySelector(".modpack-art")?.classList.add("rdr2-pack-art");
      showCover(card.querySelector(".modpack-art img"), profile);
      card.querySelector(".tile-caption").textContent = profile.name;
      card.querySelector(".modpack-meta").textContent = profile.id === record.activeId ? "Current" : "Story Mode";
      const favorite = card.querySelector(".favorite-toggle");
      favorite.setAttribute("aria-label", `Favorite ${profile.name}`);
      favorite.setAttribute("aria-pressed", String(favorites.has(profile.id)));
      favorite.addEventListener("click", () => toggleFavorite(profile.id, favorite));
      card.addEventListener("pointerdown", () => card.classList.add("pointer-focused"));
      card.addEventListener("keydown", (event) => {
        if (event.key === "Tab") card.classList.remove("pointer-focused");
      });
      card.addEventListener("focusout", (event) => {
        if (!card.contains(event.relatedTarget)) card.classList.remove("pointer-focused");
      });
      cards.push(card);
    }
    // Focus inside a card that is rebuilt would fall to the page; it goes to the same control again.
    const focused = el.packList?.contains(document.activeElement) ? document.activeElement : null;
    const focusHref = focused?.closest("article")?.querySelector("a")?.getAttribute("href");
    const focusFavorite = focused?.classList.contains("favorite-toggle");
    el.packList?.replaceChildren(...cards);
    if (focusHref) {
      const card = cards.find((c) => c.querySelector("a").getAttribute("href") === focusHref);
      (focusFavorite ? card?.querySelector(".favorite-toggle") : card?.querySelector("a"))?.focus({ preventScroll: true });
    }
    let empty = "";
    if (!cards.length) {
      if (!has) empty = "Open the Windows app to manage modpacks.";
      else if (!record && busy) empty = "Loading modpacks…";
      else if (!record) empty = "Modpacks unavailable.";
      else if (query) empty = "No matching modpacks.";
      else if (filter === "favorites") empty = "No favorite modpacks.";
      else empty = "No modpacks yet.";
    }
    if (el.packsEmpty) {
      el.packsEmpty.textContent = empty;
      el.packsEmpty.hidden = !empty;
    }
  }

  function toggleFavorite(id, button) {
    if (favorites.has(id)) favorites.delete(id);
    else favorites.add(id);
    storeFavorites();
    if (filter === "favorites") {
      redraw();
      el.packFilters.find((b) => b.dataset.rdr2PackFilter === "favorites")?.focus({ preventScroll: true });
    } else {
      button.setAttribute("aria-pressed", String(favorites.has(id)));
    }
  }

  // ---- Modpack page ----
  const currentPackId = () => (route?.route === "rdr2-pack" ? route.pack : route?.profile ?? null);

  function drawPack() {
    const profile = profileById(route.pack);
    el.profileName.textContent = profile?.name ?? "Modpack";
    el.profileMeta.textContent = profile ? `Story Mode${profile.id === record.activeId ? " · Current" : ""}` : "";
    el.packContent.hidden = !profile;
    el.browse.hidden = !profile;
    el.editImage.disabled = locked() || !profile;
    el.editName.disabled = locked() || !profile;
    el.packPlay.disabled = !profile || !canPlay(profile.id);
    if (!profile) {
      applyImage(el.packImage, "");
      el.packImage.removeAttribute("data-pack");
      setMessage(byId("rdr2-pack-status"),
        !has ? "Open the Windows app to manage this modpack." : !record ? "Loading modpack…" : "This modpack is unavailable.",
        false);
      return;
    }
    if (el.packImage.dataset.pack !== profile.id) {
      applyImage(el.packImage, "");
      el.packImage.dataset.pack = profile.id;
    }
    showCover(el.packImage, profile, profile.id);
    const query = (el.contentSearch.value ?? "").trim().toLowerCase();
    const packs = profile.imports.filter((pack) => !query || pack.name.toLowerCase().includes(query) ||
      pack.textures.some((t) => t.name.toLowerCase().includes(query)));
    el.imports.replaceChildren(...packs.map((pack) => {
      const item = document.createElement("li");
      item.append(packRow(profile, pack, true));
      return item;
    }));
    const empty = packs.length ? "" : query ? "No matching content." : "No mods installed.";
    el.contentEmpty.textContent = empty;
    el.contentEmpty.hidden = !empty;
    const conflicts = textureConflicts(profile.imports);
    let line = "";
    if (conflicts.length) {
      const more = conflicts.length - conflictShown;
      line = `Conflicting textures: ${conflicts.slice(0, conflictShown).join(", ")}${more > 0 ? ` and ${more} more` : ""}.`;
    }
    setMessage(el.conflicts, line, Boolean(line));
    if (packEntranceMark !== routeHash) {
      packEntranceMark = routeHash;
      animate(el.packHeader, [
        { opacity: 0, transform: "translateY(12px) scale(.98)" }, { opacity: 1, transform: "none" },
      ], { duration: 470 }, "modpack-content");
      reveal(el.packContent, 65, 12, "modpack-content");
      [...el.imports.children].slice(0, 9).forEach((item, i) => reveal(item, 27 * i, 8, "modpack-content"));
    }
  }

  // ---- Name dialog ----
  function openNameDialog(profile) {
    if (!el.createDialog || busy) return;
    renameTarget = profile?.id ?? "";
    el.createTitle.textContent = profile ? "Rename modpack" : "Create modpack";
    el.save.textContent = profile ? "Save" : "Create";
    el.save.disabled = false;
    el.nameField.value = profile?.name ?? "";
    setMessage(el.createError, "");
    showModal(el.createDialog);
    el.nameField.focus();
    if (profile) el.nameField.select();
  }

  const dialogFeedback = (errorLine, button) => (text, isError) => {
    setMessage(errorLine, isError ? text : "", isError);
    if (button) button.disabled = Boolean(text) && !isError;
  };

  el.newButton?.addEventListener("click", () => {
    if (!locked()) openNameDialog(null);
  });
  el.editName?.addEventListener("click", () => {
    const profile = route?.route === "rdr2-pack" ? profileById(route.pack) : null;
    if (profile && !locked()) openNameDialog(profile);
  });
  byId("rdr2-create-close")?.addEventListener("click", () => {
    if (!busy) el.createDialog.close();
  });
  el.createForm?.addEventListener("submit", (event) => {
    event.preventDefault();
    const name = el.nameField.value.trim();
    if (!name || busy) return;
    const target = renameTarget;
    run(target ? command("rdr2_rename_profile", { profileId: target, name }) : command("rdr2_create_profile", { name }), {
      feedback: dialogFeedback(el.createError, el.save),
      after: (id) => {
        el.createDialog.close();
        if (!target && typeof id === "string" && idPattern.test(id)) window.location.hash = `#rdr2/modpacks/${id}`;
      },
    });
  });

  // ---- Pictures ----
  el.editImage?.addEventListener("click", () => {
    const profile = route?.route === "rdr2-pack" ? profileById(route.pack) : null;
    if (!profile || locked()) return;
    pictureTarget = profile.id;
    el.imageInput.click();
  });
  el.imageInput?.addEventListener("change", () => {
    const file = el.imageInput.files?.[0] ?? null;
    el.imageInput.value = "";
    const id = pictureTarget;
    if (!file || !id || !profileById(id)) return;
    run(async () => {
      const bytes = await encodePicture(file);
      await invoke("rdr2_save_profile_image", { profileId: id, bytes: Array.from(bytes) });
      forgetCover(id);
    }, { success: "Modpack cover saved." });
  });

  el.packFilters.forEach((button) => button.addEventListener("click", () => {
    filter = button.dataset.rdr2PackFilter === "favorites" ? "favorites" : "all";
    for (const other of el.packFilters) other.setAttribute("aria-pressed", String(other === button));
    redraw();
  }));
  el.packSearch?.addEventListener("input", () => redraw());
  el.contentSearch?.addEventListener("input", () => redraw());
  el.packPlay?.addEventListener("click", () => {
    const id = route?.route === "rdr2-pack" ? route.pack : null;
    if (!id || !canPlay(id)) return;
    run(command("rdr2_play", { profileId: id }), { success: storyMode });
  });
  el.browse?.addEventListener("click", () => {
    if (route?.route !== "rdr2-pack" || !profileById(route.pack)) return;
    installTarget = route.pack;
    setCatalogueTab("nexus", false);
  });

  // ---- Mods screen ----
  const signature = () => `${(el.modSearch?.value ?? "").trim()}\u0000${el.sort?.value ?? "relevance"}`;
  const onMods = () => route?.route === "rdr2-mods";
  let rowCache = new Map(); // hit -> row
  let rowsWithAdd = false;

  function nexusRow(hit) {
    const row = projectRow({
      title: hit.title,
      summary: [hit.author ? `by ${hit.author}` : "", hit.summary].filter(Boolean).join(" · "),
      meta: `${formatDownloads(hit.downloads)} downloads`,
      icon: hit.iconUrl ?? "",
      iconFor: nexusIcon,
      href: `#rdr2/mods/nexus/${hit.id}`,
    });
    if (installTarget) {
      const button = addQuickAction(row, () => {
        if (locked()) return;
        openVersionsNext = true;
        window.location.hash = `#rdr2/mods/nexus/${hit.id}`;
      });
      button.parentElement?.classList.add("mod-result-action");
      button.textContent = "Add";
      button.setAttribute("aria-label", `Add ${hit.title}`);
      button.removeAttribute("aria-disabled");
    }
    return row;
  }

  function drawMods() {
    drawTarget(el.importTarget);
    const nexusTab = catalogueTab === "nexus";
    if (el.sort) el.sort.hidden = !nexusTab;
    el.nexusButton.disabled = !has || busy;
    el.nexusButton.textContent = record?.nexusConnected ? "Nexus Mods" : "Connect Nexus Mods";
    el.more.hidden = !(nexusTab && nextOffset !== null && !searchError);
    el.more.disabled = searching;
    let rows;
    let empty = "";
    let emptyError = false;
    if (nexusTab) {
      const withAdd = Boolean(installTarget);
      if (withAdd !== rowsWithAdd) rowCache = new Map();
      rowsWithAdd = withAdd;
      const cache = new Map();
      rows = catalogue.map((hit) => {
        const row = rowCache.get(hit) ?? nexusRow(hit);
        cache.set(hit, row);
        return row;
      });
      rowCache = cache;
      for (const row of rows) {
        const button = row.querySelector(".mod-quick-add");
        if (button) button.disabled = locked();
      }
      el.count.textContent = catalogue.length ? `${catalogue.length} mods` : "";
      if (!catalogue.length) {
        if (!has) empty = "Open the Windows app to browse Nexus Mods.";
        else if (searching) empty = "Loading Nexus Mods…";
        else if (searchError) { empty = searchError; emptyError = true; }
        else if (catalogueSignature !== null) empty = "No matching Nexus mods.";
      }
    } else {
      rowCache = new Map();
      const query = (el.modSearch?.value ?? "").trim().toLowerCase();
      rows = [];
      for (const profile of record?.profiles ?? []) {
        if (installTarget && profile.id !== installTarget) continue;
        for (const pack of profile.imports) {
          if (query && !pack.name.toLowerCase().includes(query) &&
            !pack.textures.some((t) => t.name.toLowerCase().includes(query))) continue;
          rows.push(packRow(profile, pack, false));
        }
      }
      el.count.textContent = rows.length ? `${rows.length} installed ${rows.length === 1 ? "mod" : "mods"}` : "";
      if (!rows.length) {
        if (!has) empty = "Open the Windows app to see installed mods.";
        else if (!record && busy) empty = "Loading mods…";
        else if (!record) empty = "Mods unavailable.";
        else if (query) empty = "No matching installed mods.";
        else empty = "No installed mods.";
      }
    }
    // Rows already in place stay; a page of results is appended rather than drawn again.
    const current = el.results.children;
    const prefix = current.length <= rows.length && [...current].every((child, i) => child === rows[i]);
    if (prefix) el.results.append(...rows.slice(current.length));
    else el.results.replaceChildren(...rows);
    setMessage(el.modsEmpty, empty, emptyError);
  }

  function search(offset = 0) {
    if (!has || !onMods() || catalogueTab !== "nexus") return;
    const wanted = signature();
    const ticket = ++searchTicket;
    if (offset === 0) catalogue = [];
    catalogueSignature = wanted;
    searchError = "";
    searching = true;
    redraw();
    const query = (el.modSearch?.value ?? "").trim();
    const sort = el.sort?.value ?? "relevance";
    Promise.resolve().then(() => invoke("rdr2_nexus_search", { query, sort, offset })).then((page) => {
      if (ticket !== searchTicket || signature() !== wanted) return;
      const index = new Map(catalogue.map((hit, i) => [hit.id, i]));
      const next = catalogue.slice();
      for (const raw of Array.isArray(page?.projects) ? page.projects : []) {
        const hit = readHit(raw);
        if (!hit) continue;
        if (index.has(hit.id)) next[index.get(hit.id)] = hit;
        else {
          index.set(hit.id, next.length);
          next.push(hit);
        }
      }
      catalogue = next;
      const offsetNext = page?.nextOffset;
      nextOffset = Number.isInteger(offsetNext) && offsetNext > offset ? offsetNext : null;
    }, (error) => {
      if (ticket === searchTicket) searchError = errorText(error, "Nexus Mods could not load.");
    }).finally(() => {
      if (ticket !== searchTicket) return;
      searching = false;
      if (onMods() && catalogueTab === "nexus") {
        redraw();
        if (searchError && catalogue.length) setMessage(byId("rdr2-mods-status"), searchError, true);
      }
    });
  }

  function searchChanged() {
    clearTimeout(searchTimer);
    searchTimer = null;
    if (catalogueTab !== "nexus") {
      redraw();
      return;
    }
    searchTicket += 1;
    searching = has;
    catalogueSignature = null;
    nextOffset = null;
    catalogue = [];
    searchError = "";
    setMessage(byId("rdr2-mods-status"), "");
    redraw();
    searchTimer = setTimeout(() => {
      searchTimer = null;
      if (!onMods() || catalogueTab !== "nexus") {
        searching = false;
        return;
      }
      search(0);
    }, searchDelay);
  }

  function setCatalogueTab(tab, draw = true) {
    catalogueTab = tab;
    for (const button of el.modFilters) button.setAttribute("aria-pressed", String(button.dataset.rdr2ModFilter === tab));
    if (!draw) return;
    redraw();
    if (tab === "nexus" && catalogueSignature !== signature()) search(0);
  }

  el.modFilters.forEach((button) => button.addEventListener("click", () =>
    setCatalogueTab(button.dataset.rdr2ModFilter === "installed" ? "installed" : "nexus")));
  el.modSearch?.addEventListener("input", searchChanged);
  el.sort?.addEventListener("change", searchChanged);
  el.more?.addEventListener("click", () => {
    if (nextOffset !== null && !searching) search(nextOffset);
  });
  el.importTarget?.addEventListener("change", () => {
    installTarget = profileById(el.importTarget.value) ? el.importTarget.value : "";
    redraw();
  });

  // ---- Detail page: texture packs and Nexus mods ----
  const isInstalled = (modId, fileId) => Boolean(profileById(installTarget)?.imports.some((pack) =>
    pack.nexus && pack.nexus.modId === modId && pack.nexus.fileId === fileId));

  function headerEntrance() {
    if (detailEntranceMark === routeHash) return;
    detailEntranceMark = routeHash;
    const parts = [el.modBack, el.modArt, el.modTitle, el.modMeta];
    if (route.entry) parts.push(el.manage, byId("rdr2-mod-info")?.querySelector(".pack-tab-bar"), el.textures);
    parts.filter((part) => part && !part.hidden).forEach((part, i) => {
      animate(part, [{ opacity: 0, translate: "0 7px" }, { opacity: 1, translate: "none" }],
        { duration: 320, delay: 36 * i }, "mod-detail-open");
    });
    // Focus left in the view just hidden counts as none: the page would drop it to the body.
    const active = document.activeElement;
    if (!active || active === document.body || active.closest("[hidden]")) el.modBack.focus({ preventScroll: true });
  }

  function drawDetail() {
    const status = byId("rdr2-mod-status");
    if (route.nexus !== null) {
      drawNexusPage(status);
      return;
    }
    el.nexusProject.hidden = true;
    applyImage(el.projectImage, "");
    const profile = profileById(route.profile);
    const pack = profile?.imports.find((p) => p.id === route.entry) ?? null;
    if (route.parent) {
      el.modBack.setAttribute("href", `#rdr2/modpacks/${route.parent}`);
      el.modBackText.textContent = ` ${profile?.name ?? "Modpack"}`;
    } else {
      el.modBack.setAttribute("href", "#rdr2/mods");
      el.modBackText.textContent = " Mods";
    }
    el.modTitle.textContent = pack?.name ?? "Texture Pack";
    el.modMeta.textContent = pack ? packSummary(pack) : "";
    el.managePack.textContent = profile?.name ?? "";
    el.manage.hidden = !pack;
    el.modInfo.hidden = !pack;
    el.remove.disabled = locked();
    if (!pack) {
      setMessage(status, !record ? "Loading texture pack…" : "This texture pack is unavailable.");
      return;
    }
    const groups = [];
    for (const texture of pack.textures) {
      const term = document.createElement("dt");
      term.textContent = texture.name;
      const description = document.createElement("dd");
      description.textContent = sizeText(texture.bytes);
      groups.push(term, description);
    }
    el.textures.replaceChildren(...groups);
    headerEntrance();
  }

  function drawNexusPage(status) {
    if (targetRulePending && record) {
      targetRulePending = false;
      if (!installTarget && record.profiles.length === 1) installTarget = record.profiles[0].id;
    }
    const preview = projectData?.project ?? catalogue.find((hit) => hit.id === route.nexus) ?? null;
    el.modBack.setAttribute("href", "#rdr2/mods");
    el.modBackText.textContent = " Mods";
    el.manage.hidden = true;
    el.modInfo.hidden = true;
    el.modTitle.textContent = preview?.title ?? "Nexus Mod";
    el.modMeta.textContent = preview
      ? [preview.author, `${formatDownloads(preview.downloads)} downloads`].filter(Boolean).join(" · ")
      : "";
    applyImage(el.projectImage, preview ? nexusIcon(preview.iconUrl ?? "") : "");
    if (!projectData) {
      el.nexusProject.hidden = true;
      if (!has) setMessage(status, "Open the Windows app to view this Nexus project.");
      else if (projectError) setMessage(status, projectError, true);
      else setMessage(status, "Loading Nexus mod…");
      if (preview) headerEntrance();
      return;
    }
    el.nexusProject.hidden = false;
    el.projectDescription.textContent = projectData.project.summary || "No description available.";
    drawTarget(el.projectTarget);
    const main = projectData.releases.find((release) => release.category === "MAIN") ?? null;
    const mainInstalled = Boolean(main && installTarget && isInstalled(projectData.project.id, main.id));
    el.projectAdd.textContent = mainInstalled ? "Installed" : "Add to modpack";
    el.projectAdd.disabled = locked() || !installTarget || !main || mainInstalled;
    el.versionsList.replaceChildren(...projectData.releases.map((release) => {
      const item = document.createElement("li");
      item.className = "mod-result";
      const block = document.createElement("div");
      block.className = "mod-result-link";
      const copy = document.createElement("span");
      copy.className = "mod-result-copy";
      copy.textContent = [release.title, release.version].filter(Boolean).join(" · ");
      const size = document.createElement("span");
      size.className = "modpack-meta";
      size.textContent = sizeText(release.bytes);
      const installed = Boolean(installTarget && isInstalled(projectData.project.id, release.id));
      const button = document.createElement("button");
      button.type = "button";
      button.className = "button button-glass content-add";
      button.textContent = installed ? "Installed" : "Add version";
      button.disabled = locked() || !installTarget || installed;
      button.addEventListener("click", () => install(projectData?.project.id, release.id));
      block.append(copy, size, button);
      item.append(block);
      return item;
    }));
    el.versionsEmpty.hidden = projectData.releases.length > 0;
    paintProjectTabs();
    headerEntrance();
    if (projectEntranceMark !== routeHash) {
      projectEntranceMark = routeHash;
      reveal(el.projectInstall, 65, 7, "mod-detail-open");
      reveal(el.projectTabList, 101, 7, "mod-detail-open");
      reveal(projectTab === "versions" ? el.projectVersions : el.projectInfo, 137, 7, "mod-detail-open");
    }
  }

  function paintProjectTabs() {
    for (const tab of el.projectTabs) {
      const selected = tab.dataset.rdr2ProjectTab === projectTab;
      tab.setAttribute("aria-selected", String(selected));
      tab.tabIndex = selected ? 0 : -1;
    }
    el.projectInfo.hidden = projectTab !== "info";
    el.projectVersions.hidden = projectTab !== "versions";
  }

  function selectProjectTab(tab, focus) {
    const changed = tab !== projectTab;
    projectTab = tab;
    paintProjectTabs();
    const button = el.projectTabs.find((t) => t.dataset.rdr2ProjectTab === tab);
    if (focus) button?.focus({ preventScroll: true });
    if (changed) reveal(tab === "versions" ? el.projectVersions : el.projectInfo, 0, 7, "mod-detail-open");
  }

  for (const tab of el.projectTabs) {
    tab.addEventListener("click", () => selectProjectTab(tab.dataset.rdr2ProjectTab, false));
    tab.addEventListener("keydown", (event) => {
      const other = projectTab === "info" ? "versions" : "info";
      const next = { ArrowLeft: other, ArrowRight: other, Home: "info", End: "versions" }[event.key];
      if (!next) return;
      event.preventDefault();
      selectProjectTab(next, true);
    });
  }

  function loadDetails(modId) {
    const ticket = ++projectTicket;
    Promise.resolve().then(() => invoke("rdr2_nexus_details", { modId })).then((reply) => {
      if (ticket !== projectTicket) return;
      projectData = readDetails(reply);
      projectError = "";
    }, (error) => {
      if (ticket !== projectTicket) return;
      projectError = errorText(error, "Could not load the Nexus project.");
    }).catch((error) => {
      if (ticket === projectTicket) projectError = errorText(error, "Could not load the Nexus project.");
    }).finally(() => {
      if (ticket !== projectTicket) return;
      if (projectData) setMessage(byId("rdr2-mod-status"), "");
      redraw();
    });
  }

  function install(modId, fileId) {
    if (!installTarget || !fileId || !modId) return;
    if (!record?.nexusConnected) {
      openNexusDialog();
      return;
    }
    const target = installTarget;
    run(command("rdr2_nexus_install", { profileId: target, modId, fileId }), {
      feedback: (text, isError) => setMessage(el.projectFeedback, text === working ? "Downloading and checking files…" : text, isError),
      // Named from the reloaded record: a modpack removed meanwhile is just "modpack".
      success: () => `Added to ${profileById(target)?.name ?? "modpack"}.`,
    });
  }

  el.projectAdd?.addEventListener("click", () => {
    const main = projectData?.releases.find((release) => release.category === "MAIN");
    if (main && !locked()) install(projectData.project.id, main.id);
  });
  el.projectTarget?.addEventListener("change", () => {
    installTarget = profileById(el.projectTarget.value) ? el.projectTarget.value : "";
    setMessage(el.projectFeedback, "");
    redraw();
  });

  // ---- Removal ----
  function askRemoval(context) {
    if (!context || busy || !el.removeDialog) return;
    const profile = profileById(context.profile);
    const pack = profile?.imports.find((p) => p.id === context.pack);
    if (!pack) return;
    pendingRemoval = context;
    setMessage(el.removeError, "");
    el.removeConfirm.disabled = false;
    el.removeSummary.textContent = `Remove “${pack.name}” from “${profile.name}”?`;
    showModal(el.removeDialog);
    // The harmless answer has focus, so Enter alone removes nothing.
    el.removeCancel.focus();
  }

  el.remove?.addEventListener("click", () => {
    if (!route?.entry || locked()) return;
    const fromPack = Boolean(route.parent);
    askRemoval({
      profile: route.profile, pack: route.entry, fromPack,
      link: fromPack ? `#rdr2/modpacks/${route.profile}/mods/${route.entry}` : `#rdr2/mods/${route.profile}/${route.entry}`,
    });
  });
  el.removeCancel?.addEventListener("click", () => {
    if (!busy) el.removeDialog.close();
  });
  el.removeConfirm?.addEventListener("click", () => {
    const removal = pendingRemoval;
    if (!removal || busy) return;
    const onPage = route?.route === "rdr2-mod-detail" && route.entry === removal.pack;
    run(command("rdr2_remove_import", { profileId: removal.profile, importId: removal.pack }), {
      feedback: dialogFeedback(el.removeError, el.removeConfirm),
      after: () => {
        el.removeDialog.close();
        const text = record?.activeId === removal.profile
          ? "Mod removed. Your changes apply the next time you press Play." : "Mod removed.";
        if (onPage) {
          const hash = route.parent ? `#rdr2/modpacks/${removal.profile}` : "#rdr2/mods";
          pendingMessage = { hash, text };
          window.location.hash = hash;
        } else {
          setMessage(statusLine(), text);
        }
      },
    });
  });

  // ---- Nexus key dialog ----
  // The key passes from the field straight into the one command that stores it; the field is emptied
  // at once and at every opening and closing, so nothing of it stays in the page.
  function openNexusDialog() {
    if (!has || busy || !el.nexusDialog) return;
    el.nexusForm.reset();
    el.nexusKey.value = "";
    el.nexusDisconnect.hidden = !record?.nexusConnected;
    el.nexusSave.disabled = false;
    setMessage(el.nexusStatus, record?.nexusConnected ? "Nexus Mods is connected." : "");
    showModal(el.nexusDialog);
    el.nexusKey.focus();
  }
  const nexusFeedback = (text, isError) => {
    setMessage(el.nexusStatus, text, isError);
    el.nexusSave.disabled = Boolean(text) && !isError;
  };
  el.nexusButton?.addEventListener("click", openNexusDialog);
  el.nexusDialog?.addEventListener("close", () => { el.nexusKey.value = ""; });
  byId("rdr2-nexus-close")?.addEventListener("click", () => {
    if (!busy) el.nexusDialog.close();
  });
  el.nexusForm?.addEventListener("submit", (event) => {
    event.preventDefault();
    if (busy) return;
    const value = el.nexusKey.value.trim();
    el.nexusKey.value = "";
    if (!value) {
      setMessage(el.nexusStatus, "Enter your personal Nexus API key.", true);
      return;
    }
    run(command("rdr2_nexus_connect", { key: value }), {
      feedback: nexusFeedback,
      after: () => el.nexusDialog.close(),
    });
  });
  el.nexusDisconnect?.addEventListener("click", () => {
    if (busy) return;
    run(command("rdr2_nexus_disconnect"), { feedback: nexusFeedback, after: () => el.nexusDialog.close() });
  });

  // ---- Play ----
  function canPlay(id) {
    if (locked() || !record.game || record.deploymentWarning) return false;
    if (!id) return true;
    const profile = profileById(id);
    if (!profile) return false;
    if (!profile.imports.length) return true;
    return record.game.loaderFound && textureConflicts(profile.imports).length === 0;
  }

  function drawPlay() {
    if (playChoiceFromRecord && record) {
      playChoiceFromRecord = false;
      playChoice = record.activeId && profileById(record.activeId) ? record.activeId : "";
    }
    if (playChoice && record && !profileById(playChoice)) playChoice = "";
    fillProfiles(el.playSelect, "No Orvel mods");
    el.playSelect.value = playChoice;
    el.playSelect.disabled = locked();
    el.openSteam.disabled = !canPlay(playChoice);
    const keep = el.playStatus.getAttribute("data-operation-error") === "true" || (busy && record);
    if (keep) return;
    const profile = profileById(playChoice);
    let text = storyMode;
    let isError = false;
    if (!has) text = "Open the Windows app to play.";
    else if (!record && busy) text = "Checking Steam…";
    else if (!record?.game) { text = "Red Dead Redemption 2 was not found in Steam."; isError = true; }
    else if (profile?.imports.length && !record.game.loaderFound) { text = "Lenny’s Mod Loader is required for this modpack."; isError = true; }
    else if (profile?.imports.length && textureConflicts(profile.imports).length) { text = "Resolve conflicting files in the modpack before playing."; isError = true; }
    setMessage(el.playStatus, text, isError);
  }

  const playFeedback = (text, isError) => {
    setMessage(el.playStatus, text, isError);
    el.playStatus.setAttribute("data-operation-error", String(Boolean(isError)));
  };

  el.homePlay?.addEventListener("click", () => {
    if (!el.playDialog) return;
    playChoice = record?.activeId && profileById(record.activeId) ? record.activeId : "";
    playChoiceFromRecord = !record;
    el.playStatus.removeAttribute("data-operation-error");
    showModal(el.playDialog);
    drawPlay();
    if (!record && !busy) load();
  });
  el.playSelect?.addEventListener("change", () => {
    playChoice = profileById(el.playSelect.value) ? el.playSelect.value : "";
    playChoiceFromRecord = false;
    el.playStatus.removeAttribute("data-operation-error");
    drawPlay();
  });
  byId("rdr2-play-close")?.addEventListener("click", () => {
    if (!busy) el.playDialog.close();
  });
  el.playForm?.addEventListener("submit", (event) => {
    event.preventDefault();
    if (busy || !canPlay(playChoice)) return;
    run(command("rdr2_play", { profileId: playChoice || null }), {
      feedback: playFeedback,
      success: storyMode,
      after: () => el.playDialog.close(),
    });
  });

  // ---- Game settings ----
  function drawSettings() {
    const active = record?.activeId ? profileById(record.activeId) : null;
    el.activeState.textContent = !record?.activeId ? "None" : active ? active.name : "Orvel modpack";
    let game = "Not found";
    if (!has) game = "Windows app required";
    else if (!record) game = "Not checked";
    else if (record.game?.build) game = `Build ${record.game.build}`;
    else if (record.game) game = "Installed";
    el.gameState.textContent = game;
    el.loaderState.textContent = !record ? "Not checked" : record.game?.loaderFound ? "Detected" : "Not found";
    el.disable.disabled = locked() || !record.activeId;
    el.refresh.disabled = !has || busy;
    el.gameFolder.disabled = locked() || !record.game;
    el.dataFolder.disabled = locked();
    if (record?.deploymentWarning && !busy) setMessage(byId("rdr2-settings-status"), record.deploymentWarning, true);
  }

  function selectSettingsTab(tab, focus) {
    const changed = settingsTab !== tab.id;
    settingsTab = tab.id;
    paintSettingsTabs();
    if (focus) tab.focus({ preventScroll: true });
    const panel = byId(tab.getAttribute("aria-controls"));
    if (changed && panel) reveal(panel, 0, 7);
  }

  function paintSettingsTabs() {
    for (const tab of el.settingsTabs) {
      const selected = tab.id === settingsTab;
      tab.setAttribute("aria-selected", String(selected));
      tab.tabIndex = selected ? 0 : -1;
      const panel = byId(tab.getAttribute("aria-controls"));
      if (panel) panel.hidden = !selected;
    }
  }

  el.settingsTabs.forEach((tab, index) => {
    tab.addEventListener("click", () => selectSettingsTab(tab, false));
    tab.addEventListener("keydown", (event) => {
      const last = el.settingsTabs.length - 1;
      const to = { ArrowLeft: index === 0 ? last : index - 1, ArrowRight: index === last ? 0 : index + 1, Home: 0, End: last }[event.key];
      if (to === undefined) return;
      event.preventDefault();
      selectSettingsTab(el.settingsTabs[to], true);
    });
  });
  el.disable?.addEventListener("click", () => {
    if (locked() || !record.activeId) return;
    run(command("rdr2_disable_profile"), { success: "Orvel mods cleared. Other mods stay installed." });
  });
  el.refresh?.addEventListener("click", () => {
    if (has && !busy) load();
  });
  el.gameFolder?.addEventListener("click", () => {
    if (!locked() && record.game) run(command("rdr2_open_target", { target: "game" }), { reload: false });
  });
  el.dataFolder?.addEventListener("click", () => {
    if (!locked()) run(command("rdr2_open_target", { target: "profiles" }), { reload: false });
  });

  // ---- Redraw and route sync ----
  function redraw() {
    switch (route?.route) {
      case "rdr2-modpacks": drawModpacks(); break;
      case "rdr2-pack": drawPack(); break;
      case "rdr2-mods": drawMods(); break;
      case "rdr2-mod-detail": drawDetail(); break;
      case "rdr2-settings": drawSettings(); break;
      default: break;
    }
    if (el.playDialog?.open) drawPlay();
  }

  function syncRoute() {
    const hash = window.location.hash;
    const next = rdr2RouteFromHash(hash);
    const previous = route;
    route = next;
    routeHash = hash;
    detailEntranceMark = null;
    projectEntranceMark = null;
    projectData = null;
    projectError = "";
    projectTicket += 1;
    projectTab = "info";
    menu?.close(false, false);
    packEntranceMark = next?.route === "rdr2-pack" && previous?.parent === next.pack ? hash : null;
    if (!next) return;
    if (next.route === "rdr2-pack" && next.pack !== lastContentPack) {
      if (el.contentSearch) el.contentSearch.value = "";
      lastContentPack = next.pack;
    }
    const line = statusLine();
    setMessage(line, "");
    setMessage(el.projectFeedback, "");
    if (pendingMessage) {
      if (pendingMessage.hash === hash) setMessage(line, pendingMessage.text);
      pendingMessage = null;
    }
    targetRulePending = next.nexus !== null && has;
    if (next.nexus !== null && has && openVersionsNext) projectTab = "versions";
    openVersionsNext = false;
    if (next.route === "rdr2-settings") paintSettingsTabs();
    redraw();
    if (has && (!record || (!previous && next.route !== "rdr2-home"))) load();
    if (next.nexus !== null && has) loadDetails(next.nexus);
    if (next.route === "rdr2-mods" && catalogueTab === "nexus" && catalogueSignature !== signature()) {
      clearTimeout(searchTimer);
      searchTimer = null;
      search(0);
    }
  }

  subscribeRoute?.(() => syncRoute());
  syncRoute();
  return { redraw };
}

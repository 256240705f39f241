// The Minecraft mod catalog: the browser, the project page, installing, switching and removing
// content, and the row builders and compatibility rules every content list shares.

// The address of a catalog project. Project ids are case-sensitive, so the match is too; the hash is
// outside input and only its exact shape is taken.

const projectRoute = /^#mods\/project\/(?:(resourcepack|shader|datapack|mod)\/)?([A-Za-z0-9]{8})$/;

export function modRouteFromHash(hash) {
  if (typeof hash !== "string") return null;
  const match = projectRoute.exec(hash);
  return match ? { kind: match[1] ?? "mod", id: match[2] } : null;
}

export function modIdFromHash(hash) {
  return modRouteFromHash(hash)?.id ?? null;
}

// ---- Catalog rows and compatibility rules ------------------------------------------------------
// Plain functions without state, shared by every list of projects, installed files and releases.
// Nothing here runs at import, so the rules can be checked outside a page.

// The only remote picture sources of the Minecraft screens, from the page's one list of picture
// hosts (which the build keeps equal to the policy's img-src).
import { modrinthCdnOrigin as catalogCdnOrigin, curseForgeMediaOrigin } from "./image-hosts.js";
export { catalogCdnOrigin, curseForgeMediaOrigin };
// An address longer than any real picture address is refused before it is parsed.
const addressLimit = 2048;

export const modLoaders = Object.freeze(["fabric", "forge", "neoforge", "quilt", "liteloader"]);

export const categoryWords = Object.freeze({
  mod: Object.freeze({ singular: "mod", plural: "mods" }),
  resourcepack: Object.freeze({ singular: "texture pack", plural: "texture packs" }),
  shader: Object.freeze({ singular: "shader pack", plural: "shader packs" }),
  datapack: Object.freeze({ singular: "data pack", plural: "data packs" }),
});

const projectIdPattern = /^[A-Za-z0-9]{8}$/;

export function isProjectId(value) {
  return typeof value === "string" && projectIdPattern.test(value);
}

// The normalised form of an address on `origin` under `pathPrefix`, else an empty text. A query or a
// fragment, even an empty one, could carry anything past the host's own file layout, so both are out.
function addressOn(raw, origin, pathPrefix) {
  if (typeof raw !== "string" || raw === "" || raw.length > addressLimit) return "";
  let url;
  try {
    url = new URL(raw);
  } catch {
    return "";
  }
  if (url.origin !== origin || url.username !== "" || url.password !== "") return "";
  if (url.search !== "" || url.hash !== "" || url.href.includes("?") || url.href.includes("#")) return "";
  if (!url.pathname.startsWith(pathPrefix)) return "";
  return url.href;
}

export function modIcon(raw) {
  return addressOn(raw, catalogCdnOrigin, "/data/");
}

export function installedIcon(raw) {
  return modIcon(raw) || addressOn(raw, curseForgeMediaOrigin, "/avatars/");
}

// Shows a remote picture without flicker: the same address again changes nothing, and a load that
// arrives for an address the element no longer holds is ignored.
export function applyImage(img, url) {
  if (!img) return;
  if (url && img.getAttribute("src") === url) return;
  img.hidden = true;
  img.removeAttribute("src");
  img.onload = null;
  img.onerror = null;
  if (!url) return;
  img.onload = () => {
    if (img.getAttribute("src") === url) img.hidden = false;
  };
  img.onerror = () => {
    if (img.getAttribute("src") === url) img.hidden = true;
  };
  img.referrerPolicy = "no-referrer";
  img.src = url;
}

function rowTemplate() {
  const template = document.getElementById("mod-result-card");
  const row = template?.content?.firstElementChild;
  if (!row) throw new Error("The page has no catalog row template.");
  return row.cloneNode(true);
}

// Moves `from`'s children into a button of the same class, which takes its place.
function linkToButton(link) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = link.className;
  button.append(...link.childNodes);
  link.replaceWith(button);
  return button;
}

export function projectRow({
  title = "", summary = "", meta = "", icon = "", fallbackIcon = "", href = "", onClick, iconFor = installedIcon,
} = {}) {
  const row = rowTemplate();
  let opener = row.querySelector(".mod-result-link");
  if (href) opener.setAttribute("href", href);
  else opener = linkToButton(opener);
  if (typeof onClick === "function") opener.addEventListener("click", onClick);
  const art = row.querySelector(".mod-card-art");
  const img = art.querySelector("img");
  img.decoding = "async";
  applyImage(img, iconFor(icon ?? ""));
  if (fallbackIcon) art.querySelector(".mod-card-fallback use")?.setAttribute("href", fallbackIcon);
  row.querySelector(".tile-caption").textContent = title;
  const summaryText = row.querySelector(".mod-result-summary");
  summaryText.textContent = summary;
  summaryText.hidden = !summary;
  const metaText = row.querySelector(".mod-result-downloads");
  metaText.textContent = meta;
  metaText.hidden = !meta;
  return row;
}

export function addQuickAction(row, onAdd) {
  row.classList.add("mod-result-quick");
  const copy = row.querySelector(".mod-result-copy");
  const meta = row.querySelector(".mod-result-downloads");
  if (copy && meta) copy.append(meta);
  // An SVG element has no hidden property: the attribute itself hides it.
  row.querySelector(".mod-result-next")?.setAttribute("hidden", "");
  const block = document.createElement("div");
  block.className = "mod-quick-action";
  const button = document.createElement("button");
  button.type = "button";
  button.className = "button button-primary content-add mod-quick-add";
  const feedback = document.createElement("span");
  feedback.className = "mod-quick-error";
  feedback.hidden = true;
  block.append(button, feedback);
  row.append(block);
  button.addEventListener("click", (event) => {
    if (button.getAttribute("aria-disabled") === "true") return;
    onAdd?.(event);
  });
  return button;
}

export function paintQuickAction(button, { state = "", name = "", pack = "", actionable = false, error = "" } = {}) {
  button.textContent = state;
  button.setAttribute("aria-label", state === "Add" ? `Add ${name} to ${pack}` : `${name}: ${state}`);
  button.setAttribute("aria-disabled", String(!actionable));
  if (state === "Adding…") button.setAttribute("aria-busy", "true");
  else button.removeAttribute("aria-busy");
  const feedback = button.parentElement?.querySelector(".mod-quick-error");
  if (feedback) {
    feedback.textContent = error;
    feedback.hidden = !error;
  }
}

export function projectVersionRow({
  name = "", number = "", meta = "", published = "", channel = "", installed = false, action = null,
} = {}) {
  const row = document.createElement("li");
  row.className = "pack-content-row";
  const copy = document.createElement("div");
  copy.className = "pack-content-copy";
  const line = document.createElement("div");
  line.className = "mod-release-name";
  const bold = document.createElement("strong");
  bold.className = "pack-content-name";
  bold.textContent = name;
  line.append(bold);
  if (number && number !== name) {
    const extra = document.createElement("span");
    extra.className = "mod-release-number";
    extra.textContent = number;
    line.append(extra);
  }
  copy.append(line);
  if (meta) {
    const muted = document.createElement("small");
    muted.textContent = meta;
    copy.append(muted);
  }
  const badges = document.createElement("div");
  badges.className = "mod-release-badges";
  const date = published ? new Date(published) : null;
  if (date && !Number.isNaN(date.getTime())) {
    const time = document.createElement("time");
    time.dateTime = published;
    time.textContent = new Intl.DateTimeFormat(undefined, { dateStyle: "medium" }).format(date);
    badges.append(time);
  }
  if (channel) {
    const badge = document.createElement("span");
    badge.className = "pack-file-status";
    badge.textContent = channel;
    badges.append(badge);
  }
  if (installed) {
    const badge = document.createElement("span");
    badge.className = "pack-file-status is-installed";
    badge.textContent = "Installed";
    badges.append(badge);
  }
  if (action) badges.append(action);
  row.append(copy, badges);
  return row;
}

export function formatDownloads(count) {
  return new Intl.NumberFormat(undefined, { notation: "compact", maximumFractionDigits: 1 }).format(count);
}

function allowedLoaders(category, pack) {
  switch (category) {
    case "mod": {
      const loader = typeof pack?.loader === "string" ? pack.loader.toLowerCase() : "";
      return modLoaders.includes(loader) ? [loader] : [];
    }
    case "resourcepack": return ["minecraft"];
    case "shader": return ["iris", "optifine", "canvas", "vanilla"];
    case "datapack": return ["datapack"];
    default: return [];
  }
}

export function versionFitsPack(release, pack, category) {
  const gameVersion = pack?.gameVersion;
  if (typeof gameVersion !== "string" || gameVersion === "") return false;
  if (!Array.isArray(release?.gameVersions) || !Array.isArray(release?.loaders)) return false;
  if (!release.gameVersions.includes(gameVersion)) return false;
  const allowed = allowedLoaders(category, pack);
  return release.loaders.some((loader) => allowed.includes(loader));
}

export function canSwitchInstalledMod(pack, entry) {
  if (typeof pack?.gameVersion !== "string" || pack.gameVersion === "") return false;
  if (entry?.kind !== "mods" || entry.disabled) return false;
  if (!isProjectId(entry.projectId) || !isProjectId(entry.releaseId)) return false;
  const loader = typeof pack.loader === "string" ? pack.loader.toLowerCase() : "";
  return modLoaders.includes(loader);
}

// ---- The browser, the project page, installing and managing -----------------------------------

const searchDelay = 330;
const titleLimit = 96;
const authorLimit = 45;
const descriptionLimit = 420;
const packNameLimit = 64;
const categoryOfKind = Object.freeze({ mods: "mod", resourcepacks: "resourcepack", shaders: "shader", datapacks: "datapack" });
const motionGroupResults = "mod-results";
const motionGroupOpen = "mod-detail-open";
const entranceEasing = "cubic-bezier(.16,1,.3,1)";

// Outside text is placed as text; control characters would still break a line or a label.
function plain(value, limit) {
  if (typeof value !== "string") return "";
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u001f\u007f]/g, " ").trim().slice(0, limit);
}

function sentenceOf(reason, fallback) {
  return typeof reason === "string" && reason.trim() !== "" ? plain(reason, 600) : fallback;
}

function joinMeta(...parts) {
  return parts.filter((part) => typeof part === "string" && part !== "").join(" · ");
}

function capitalised(word) {
  return word ? word[0].toUpperCase() + word.slice(1) : word;
}

function wordsOf(category) {
  return categoryWords[category] ?? categoryWords.mod;
}

function projectSummaryFrom(raw) {
  if (!raw || typeof raw !== "object" || !isProjectId(raw.id)) return null;
  const title = plain(raw.title, titleLimit);
  if (!title) return null;
  const downloads = typeof raw.downloads === "number" && Number.isFinite(raw.downloads) && raw.downloads > 0
    ? raw.downloads : 0;
  return {
    id: raw.id,
    title,
    author: plain(raw.author, authorLimit),
    description: plain(raw.description, descriptionLimit),
    iconUrl: modIcon(typeof raw.iconUrl === "string" ? raw.iconUrl : ""),
    downloads,
  };
}

function packSummaryFrom(raw) {
  if (!raw || typeof raw !== "object" || typeof raw.id !== "string" || raw.id === "" || raw.id.length > 120) return null;
  return {
    id: raw.id,
    name: plain(raw.name, packNameLimit),
    gameVersion: plain(raw.gameVersion, 64),
    loader: plain(raw.loader, 32),
    local: raw.local === true,
    hasImage: raw.hasImage === true,
  };
}

function packLabel(pack) {
  return joinMeta(pack.name, pack.gameVersion, pack.loader);
}

function packHashOf(id) {
  return `#modpacks/${encodeURIComponent(id)}`;
}

function projectHash(category, id) {
  return category === "mod" ? `#mods/project/${id}` : `#mods/project/${category}/${id}`;
}

function installKey(packId, category, projectId) {
  return `${packId}/${category}/${projectId}`;
}

function canTakeCategory(pack, category) {
  if (!pack || typeof pack.gameVersion !== "string" || pack.gameVersion === "") return false;
  if (category !== "mod") return Object.hasOwn(categoryWords, category);
  const loader = typeof pack.loader === "string" ? pack.loader.toLowerCase() : "";
  return modLoaders.includes(loader);
}

// The content map of a modpack's details: install key to entry, for entries that came from the catalog.
function contentMapOf(packId, answer) {
  const map = new Map();
  const content = Array.isArray(answer?.content) ? answer.content : [];
  for (const raw of content) {
    if (!raw || typeof raw !== "object") continue;
    const category = categoryOfKind[raw.kind];
    if (!category || !isProjectId(raw.projectId)) continue;
    map.set(installKey(packId, category, raw.projectId), {
      kind: raw.kind,
      projectId: raw.projectId,
      releaseId: typeof raw.releaseId === "string" ? raw.releaseId : null,
      disabled: raw.disabled === true,
    });
  }
  return map;
}

function installNote(added, packName, category) {
  const n = Number.isFinite(added) ? Math.max(0, Math.trunc(added)) : 0;
  let note;
  if (n === 0) note = `Already installed in ${packName}.`;
  else if (n === 1) note = `Added to ${packName}.`;
  else note = `Added to ${packName} with ${n - 1} required ${n - 1 === 1 ? "dependency" : "dependencies"}.`;
  if (category === "datapack") note += " Minecraft enables data packs per world.";
  return note;
}

function releaseMeta(release) {
  const versions = Array.isArray(release?.gameVersions) ? release.gameVersions.filter((v) => typeof v === "string") : [];
  const loaders = Array.isArray(release?.loaders) ? release.loaders.filter((v) => typeof v === "string") : [];
  let shown = versions.slice(0, 6).join(", ");
  if (versions.length > 6) shown += ` +${versions.length - 6}`;
  return joinMeta(shown, loaders.join(", "));
}

function releaseFrom(raw) {
  if (!raw || typeof raw !== "object" || typeof raw.id !== "string" || raw.id === "") return null;
  const list = (value) => (Array.isArray(value) ? value.filter((v) => typeof v === "string").map((v) => plain(v, 30)) : []);
  return {
    id: raw.id.slice(0, 100),
    name: plain(raw.name, 45),
    number: plain(raw.number, 36),
    channel: plain(raw.channel, 12),
    published: typeof raw.published === "string" ? raw.published.slice(0, 40) : "",
    gameVersions: list(raw.gameVersions),
    loaders: list(raw.loaders),
  };
}

const nothingFocused = () => !document.activeElement || document.activeElement === document.body;
const anyDialogOpen = () => Boolean(document.querySelector("dialog[open]"));

export function mountMods(options = {}) {
  const {
    invoke,
    reveal = () => null,
    animate = () => null,
    cancelMotion = () => {},
    activeRoute = () => (window.location.hash.slice(1) || "game"),
    subscribeRoute,
    notify = () => {},
    onInstalledChanged = () => {},
  } = options;
  const byId = (id) => document.getElementById(id);
  // The inbox module reads the page when it loads, so it is loaded with the screens, not with the
  // plain rules above, which must import anywhere. Without it every failure counts as unexpected.
  const failureRule = import("./launcher-notifications.js").then((m) => m.isLauncherFailure, () => () => true);

  // ---- Browser elements ----
  const browserView = byId("mods");
  const targetBack = byId("mods-target-back");
  const categoryButtons = [...(browserView?.querySelectorAll("[data-mod-category]") ?? [])];
  const form = byId("mods-search-form");
  const searchField = byId("mod-search");
  const versionField = byId("mod-game-version");
  const loaderSelect = byId("mod-loader");
  const sortSelect = byId("mod-sort");
  const targetSelect = byId("mods-install-target");
  const resultsStatus = byId("mod-results-status");
  const installStatus = byId("mods-install-status");
  const resultsList = byId("mod-results");
  const resultsCount = byId("mod-results-count");
  const retryButton = byId("mods-retry");
  const moreButton = byId("mods-more");

  // ---- Project page elements ----
  const detailBack = byId("mod-detail-back");
  const detailArt = byId("mod-project-header")?.querySelector(".mod-detail-art") ?? null;
  const projectImage = byId("mod-project-image");
  const detailTitle = byId("mod-detail-title");
  const detailMeta = byId("mod-detail-meta");
  const projectStatus = byId("mod-project-status");
  const manageBlock = byId("mod-manage");
  const manageMeta = byId("mod-manage-meta");
  const manageVersions = byId("mod-manage-versions");
  const manageRemove = byId("mod-manage-remove");
  const installArea = byId("mod-install");
  const installTargetSelect = byId("mod-install-target");
  const installButton = byId("mod-install-button");
  const installBack = byId("mod-install-back");
  const installFeedback = byId("mod-install-feedback");
  const tabsBlock = byId("mod-project-tabs");
  const tabList = tabsBlock?.querySelector('[role="tablist"]') ?? null;
  const tabs = [...(tabsBlock?.querySelectorAll("[data-project-tab]") ?? [])];
  const aboutPanel = byId("mod-project-about");
  const installedInfo = byId("mod-installed-info");
  const catalogInfo = byId("mod-catalog-info");
  const description = byId("mod-project-description");
  const loadersList = byId("mod-project-loaders");
  const versionsList = byId("mod-project-versions");
  const versionsPanel = byId("mod-versions-panel");
  const releaseList = byId("mod-version-list");
  const releaseStatus = byId("mod-versions-status");
  const releaseMore = byId("mod-versions-more");
  const screenshotsPanel = byId("mod-screenshots-panel");
  const gallery = byId("mod-project-gallery");
  const galleryEmpty = byId("mod-gallery-empty");
  const galleryError = byId("mod-gallery-error");
  const viewer = byId("mod-gallery-dialog");
  const viewerImage = byId("mod-gallery-image");
  const manageDialog = byId("mod-manage-dialog");
  const manageMark = byId("mod-manage-mark");
  const manageTitle = byId("mod-manage-title");
  const manageDescription = byId("mod-manage-description");
  const manageCompare = byId("mod-manage-compare");
  const manageFrom = byId("mod-manage-from");
  const manageTo = byId("mod-manage-to");
  const manageFeedback = byId("mod-manage-feedback");
  const manageCancel = byId("mod-manage-cancel");
  const manageConfirm = byId("mod-manage-confirm");

  const numberFormat = new Intl.NumberFormat();

  // ---- Shared state: targets and the one install ----
  let packs = [];
  let targetId = "";
  let scope = "";
  let targetContents = new Map();
  let targetContentsTicket = 0;
  let targetsTicket = 0;
  const quickErrors = new Map();
  const installedSince = new Map();
  let runningKey = null;

  // ---- Search state ----
  let kind = "mod";
  let results = [];
  let nextOffset = null;
  let total = 0;
  let requested = false;
  let loading = false;
  let searchError = "";
  let searchTicket = 0;
  let timer = null;
  const rowCache = new WeakMap(); // summary -> { row, button }
  let drawnRows = [];

  const targetPack = () => packs.find((p) => p.id === targetId) ?? null;
  const isMods = () => activeRoute() === "mods";

  // ---- Drawing the browser ----
  function setStatus(element, text) {
    if (!element) return;
    element.textContent = text;
    element.hidden = !text;
  }

  function rowOf(summary) {
    const cached = rowCache.get(summary);
    const pack = targetPack();
    const quickScope = pack && invoke ? `${pack.id}/${kind}` : "";
    if (cached && cached.scope === quickScope) return cached;
    const row = projectRow({
      title: summary.title,
      summary: joinMeta(summary.author ? `by ${summary.author}` : "", summary.description),
      meta: `${formatDownloads(summary.downloads)} downloads`,
      icon: summary.iconUrl,
      href: projectHash(kind, summary.id),
      iconFor: modIcon,
    });
    let button = null;
    if (quickScope) {
      const packIdNow = pack.id;
      const category = kind;
      button = addQuickAction(row, () => {
        if (targetId !== packIdNow || kind !== category) return;
        const current = targetPack();
        if (!current) return;
        addRelease({ pack: current, category, projectId: summary.id, title: summary.title, releaseId: null, quick: true });
      });
      button.dataset.installKey = installKey(packIdNow, category, summary.id);
      button.dataset.projectTitle = summary.title;
    }
    const made = { row, button, scope: quickScope };
    rowCache.set(summary, made);
    if (button) paintQuick(button);
    return made;
  }

  function paintQuick(button) {
    const key = button.dataset.installKey;
    const pack = targetPack();
    const category = key.split("/").at(-2);
    const entry = targetContents.get(key);
    let state = "Add";
    if (runningKey === key) state = "Adding…";
    else if (entry && entry.disabled) state = "Disabled";
    else if (installedSince.has(key) || entry) state = "Installed";
    paintQuickAction(button, {
      state,
      name: button.dataset.projectTitle,
      pack: pack?.name ?? "",
      actionable: state === "Add" && canTakeCategory(pack, category) && runningKey === null,
      error: quickErrors.get(key) ?? "",
    });
  }

  function repaintQuick() {
    if (targetSelect) targetSelect.disabled = runningKey !== null || packs.length === 0;
    const pack = targetPack();
    if (!pack || !resultsList) return;
    const prefix = `${pack.id}/${kind}/`;
    for (const button of resultsList.querySelectorAll(".mod-quick-add")) {
      if (button.dataset.installKey?.startsWith(prefix)) paintQuick(button);
    }
  }

  function drawResults(motion) {
    const plural = wordsOf(kind).plural;
    const made = results.map(rowOf);
    const rows = made.map((m) => m.row);
    if (resultsList) {
      const keepsPrefix = drawnRows.length <= rows.length && drawnRows.every((row, i) => rows[i] === row) &&
        resultsList.childElementCount === drawnRows.length;
      const fresh = keepsPrefix ? rows.slice(drawnRows.length) : rows;
      if (keepsPrefix) {
        if (fresh.length) resultsList.append(...fresh);
      } else {
        const focused = resultsList.contains(document.activeElement) ? document.activeElement.getAttribute("href") : null;
        resultsList.replaceChildren(...rows);
        if (focused) resultsList.querySelector(`a[href="${CSS.escape(focused)}"]`)?.focus({ preventScroll: true });
      }
      drawnRows = rows;
      if (motion) fresh.slice(0, 12).forEach((row, i) => reveal(row, 22 * i, 10, motionGroupResults));
    }
    let status = "";
    if (!invoke) status = `Open the Windows app to browse ${plural}.`;
    else if (loading) status = `Loading ${plural}…`;
    else if (searchError) status = searchError;
    else if (requested && results.length === 0) status = `No ${plural} match these filters.`;
    setStatus(resultsStatus, status);
    if (retryButton) retryButton.hidden = !(searchError && !loading);
    if (moreButton) {
      moreButton.hidden = !(nextOffset !== null && !searchError);
      moreButton.disabled = loading;
    }
    if (resultsCount) {
      resultsCount.textContent = results.length ? `${results.length} of ${numberFormat.format(total)} ${plural}` : "";
    }
  }

  function resetResults() {
    results = [];
    nextOffset = null;
    total = 0;
  }

  async function search(offset, ticket) {
    if (!invoke) return;
    requested = true;
    loading = true;
    searchError = "";
    if (offset === 0) resetResults();
    drawResults(false);
    const filters = {
      kind,
      query: searchField?.value ?? "",
      gameVersion: versionField?.value ?? "",
      loader: kind === "mod" ? (loaderSelect?.value ?? "") : "",
      sort: sortSelect?.value ?? "relevance",
      offset,
    };
    try {
      const page = await invoke("search_minecraft_mods", { filters });
      if (ticket !== searchTicket) return;
      const hits = Array.isArray(page?.projects) ? page.projects : [];
      const at = new Map(results.map((r, i) => [r.id, i]));
      for (const hit of hits) {
        const summary = projectSummaryFrom(hit);
        if (!summary) continue;
        if (at.has(summary.id)) results[at.get(summary.id)] = summary;
        else {
          at.set(summary.id, results.length);
          results.push(summary);
        }
      }
      total = typeof page?.total === "number" && Number.isFinite(page.total) && page.total > 0 ? Math.trunc(page.total) : 0;
      nextOffset = Number.isInteger(page?.nextOffset) && page.nextOffset > offset ? page.nextOffset : null;
    } catch (reason) {
      if (ticket !== searchTicket) return;
      searchError = sentenceOf(reason, "Could not load the catalog. Try again.");
    } finally {
      if (ticket === searchTicket) {
        loading = false;
        if (isMods()) drawResults(!searchError);
      }
    }
  }

  function cancelTimer() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  function debouncedSearch(delay) {
    cancelTimer();
    if (!invoke) {
      drawResults(false);
      return;
    }
    if (moreButton) moreButton.disabled = true;
    const ticket = ++searchTicket;
    timer = setTimeout(() => {
      timer = null;
      if (ticket !== searchTicket) return;
      if (isMods()) search(0, ticket);
      else {
        requested = false;
        loading = false;
      }
    }, delay);
  }

  function loadFirst() {
    cancelTimer();
    search(0, ++searchTicket);
  }

  function paintCategory() {
    const plural = wordsOf(kind).plural;
    for (const button of categoryButtons) button.setAttribute("aria-pressed", String(button.dataset.modCategory === kind));
    if (searchField) {
      searchField.placeholder = `Search ${plural}...`;
      searchField.setAttribute("aria-label", `Search ${plural}`);
    }
    if (loaderSelect) loaderSelect.hidden = kind !== "mod";
  }

  // Switches the category and forgets the results; the caller decides whether to search.
  function setCategory(category) {
    cancelTimer();
    searchTicket += 1;
    kind = category;
    resetResults();
    requested = false;
    loading = false;
    searchError = "";
    paintCategory();
  }

  // ---- Targets ----
  function fillTargetSelect() {
    if (!targetSelect || !invoke) return;
    targetSelect.hidden = packs.length === 0;
    const options = [new Option("No modpack selected", "")];
    for (const pack of packs) options.push(new Option(packLabel(pack), pack.id));
    targetSelect.replaceChildren(...options);
    targetSelect.value = targetId;
    repaintQuick();
  }

  function updateScope() {
    const pack = targetPack();
    if (targetBack) {
      targetBack.hidden = !pack;
      if (pack) {
        targetBack.setAttribute("href", packHashOf(pack.id));
        targetBack.lastChild.textContent = ` ${pack.name}`;
      }
    }
    const next = pack ? [pack.id, pack.gameVersion, pack.loader].join(":") : "";
    if (next === scope) return false;
    scope = next;
    if (versionField) {
      versionField.value = pack ? pack.gameVersion : "";
      versionField.readOnly = Boolean(pack);
    }
    if (loaderSelect) {
      const loader = pack ? pack.loader.toLowerCase() : "";
      const option = [...loaderSelect.options].find((o) => o.value === loader);
      if (option) loaderSelect.value = loader;
      else loaderSelect.selectedIndex = -1;
      loaderSelect.disabled = Boolean(pack) || !invoke;
    }
    targetContents = new Map();
    quickErrors.clear();
    setStatus(installStatus, "");
    cancelTimer();
    searchTicket += 1;
    requested = false;
    loading = false;
    resetResults();
    readTargetContents();
    return true;
  }

  async function readTargetContents() {
    const pack = targetPack();
    const ticket = ++targetContentsTicket;
    if (!pack || !invoke) return;
    try {
      const answer = await invoke("minecraft_modpack_details", { id: pack.id });
      if (ticket !== targetContentsTicket || targetId !== pack.id) return;
      targetContents = contentMapOf(pack.id, answer);
      repaintQuick();
    } catch {
      // The back end refuses duplicates and incompatible releases by itself.
    }
  }

  async function loadTargets() {
    if (!invoke) return;
    const ticket = ++targetsTicket;
    let answer;
    try {
      answer = await invoke("list_minecraft_modpacks", {});
    } catch {
      return;
    }
    if (ticket !== targetsTicket || !isMods()) return;
    packs = Array.isArray(answer) ? answer.map(packSummaryFrom).filter(Boolean) : [];
    if (targetId && !targetPack()) targetId = "";
    fillTargetSelect();
    if (updateScope()) loadFirst();
    else readTargetContents();
  }

  // ---- Adding a release (the browser's quick add and the project page) ----
  async function addRelease({ pack, category, projectId, title, releaseId, quick, onNote }) {
    const key = installKey(pack.id, category, projectId);
    if (!invoke || runningKey !== null || !canTakeCategory(pack, category) || installedSince.has(key)) return;
    runningKey = key;
    quickErrors.delete(key);
    repaintQuick();
    updateInstallButtons();
    if (quick) setStatus(installStatus, `Adding ${title} to ${pack.name}…`);
    try {
      const answer = await invoke("install_minecraft_content", { packId: pack.id, kind: category, projectId, releaseId });
      installedSince.set(key, typeof answer?.releaseId === "string" ? answer.releaseId : releaseId ?? "");
      const note = installNote(answer?.added, pack.name, category);
      if (quick && targetId === pack.id) setStatus(installStatus, `${title}: ${note}`);
      onNote?.(note, false);
      if (targetId === pack.id && isMods()) readTargetContents();
    } catch (reason) {
      const message = sentenceOf(reason, "Could not add this release. Try again.");
      if ((await failureRule)(message)) {
        notify({ kind: "failure", title: `Could not install ${title}`, message, tone: "error" });
      }
      if (quick && targetId === pack.id) {
        quickErrors.set(key, message);
        setStatus(installStatus, `${title}: ${message}`);
      }
      onNote?.(message, true);
    } finally {
      runningKey = null;
      repaintQuick();
      updateInstallButtons();
      drawReleases(false);
    }
  }

  // ---- Browser controls ----
  for (const button of categoryButtons) {
    button.addEventListener("click", () => {
      const category = button.dataset.modCategory;
      if (!Object.hasOwn(categoryWords, category) || category === kind) return;
      setCategory(category);
      if (invoke) loadFirst();
      else drawResults(false);
    });
  }
  searchField?.addEventListener("input", () => debouncedSearch(searchDelay));
  versionField?.addEventListener("input", () => debouncedSearch(searchDelay));
  loaderSelect?.addEventListener("change", () => debouncedSearch(0));
  sortSelect?.addEventListener("change", () => debouncedSearch(0));
  form?.addEventListener("submit", (event) => {
    event.preventDefault();
    debouncedSearch(0);
  });
  retryButton?.addEventListener("click", () => debouncedSearch(0));
  moreButton?.addEventListener("click", () => {
    if (loading || nextOffset === null) return;
    search(nextOffset, ++searchTicket);
  });
  targetSelect?.addEventListener("change", () => {
    if (runningKey !== null) {
      targetSelect.value = targetId;
      return;
    }
    const chosen = targetSelect.value;
    targetId = packs.some((p) => p.id === chosen) ? chosen : "";
    if (updateScope()) loadFirst();
  });

  function browseForPack(pack, category) {
    const summary = packSummaryFrom(pack);
    if (!summary) return;
    packs = [...packs.filter((p) => p.id !== summary.id), summary];
    targetId = summary.id;
    setCategory(Object.hasOwn(categoryWords, category) ? category : "mod");
    if (searchField) searchField.value = "";
    fillTargetSelect();
    updateScope();
    requested = false;
    if (window.location.hash === "#mods") loadFirst();
    else window.location.hash = "#mods";
  }

  // ---- Project page state ----
  let shownRoute = null;
  let shownContext = null;
  let projectTicket = 0;
  let pageTargetsTicket = 0;
  let entrance = null;
  let releases = newReleaseState();
  let reused = null;
  let pagePacks = [];
  let pagePacksLoaded = false;
  let pageTargetId = "";
  let pageContents = new Map();
  let pageContentsTicket = 0;
  let galleryImages = [];
  let viewerTicket = 0;
  let pending = null;
  let managing = false;

  function newReleaseState() {
    return { items: [], nextOffset: 0, loading: false, error: "" };
  }

  const pageWord = () => (shownRoute ? wordsOf(shownRoute.kind).singular : "installed file");
  const pageTarget = () => pagePacks.find((p) => p.id === pageTargetId) ?? null;
  const contextPack = () => shownContext?.pack ?? null;
  const contextEntry = () => shownContext?.entry ?? null;
  const switchable = () => Boolean(shownContext && canSwitchInstalledMod(contextPack(), contextEntry()));

  function setBackLink(href, text) {
    if (!detailBack) return;
    detailBack.setAttribute("href", href);
    detailBack.lastChild.textContent = ` ${text}`;
  }

  function listItems(list, values) {
    if (!list) return;
    const items = (values.length ? values : ["Not specified"]).map((value) => {
      const item = document.createElement("li");
      item.textContent = value;
      return item;
    });
    list.replaceChildren(...items);
  }

  function drawInstalledFacts() {
    if (!installedInfo) return;
    const entry = contextEntry();
    if (!shownContext || !entry) {
      installedInfo.hidden = true;
      installedInfo.replaceChildren();
      return;
    }
    const pairs = [
      ["Modpack", shownContext.pack?.name ?? shownContext.packName ?? ""],
      ["File", entry.fileName],
      ["Version / build", entry.version],
      ["Size", shownContext.size],
      ["Status", shownContext.status],
    ].filter(([, value]) => typeof value === "string" && value !== "");
    installedInfo.replaceChildren(...pairs.map(([term, value]) => {
      const row = document.createElement("div");
      const dt = document.createElement("dt");
      dt.textContent = term;
      const dd = document.createElement("dd");
      dd.textContent = value;
      row.append(dt, dd);
      return row;
    }));
    installedInfo.hidden = false;
  }

  function drawManage() {
    if (!manageBlock) return;
    const entry = contextEntry();
    const pack = contextPack();
    const shown = Boolean(invoke && shownContext && entry?.kind === "mods" && pack);
    manageBlock.hidden = !shown;
    if (!shown) return;
    if (manageMeta) manageMeta.textContent = joinMeta(pack.name, entry.version, entry.disabled ? "Disabled" : "");
    if (manageVersions) manageVersions.hidden = !switchable();
  }

  function selectTab(name, motion) {
    for (const tab of tabs) {
      const selected = tab.dataset.projectTab === name;
      tab.setAttribute("aria-selected", String(selected));
      tab.tabIndex = selected ? 0 : -1;
      const panel = byId(tab.getAttribute("aria-controls"));
      if (panel) panel.hidden = !selected;
      if (selected && motion && panel) reveal(panel, 0, 9, motionGroupOpen);
    }
    if (name === "versions" && releases.nextOffset === 0 && !releases.error && releases.items.length === 0) loadReleases();
  }

  const visibleTabs = () => tabs.filter((tab) => !tab.hidden);

  // ---- Entrance ----
  function runEntrance() {
    const view = byId("mod-detail");
    if (!view || view.hidden) return;
    const hash = window.location.hash;
    if (!entrance || entrance.hash !== hash) {
      cancelMotion(motionGroupOpen);
      entrance = { hash, start: performance.now(), done: new Set() };
    }
    const factRows = installedInfo && !installedInfo.hidden ? [...installedInfo.children] : [];
    const visiblePanel = [aboutPanel, versionsPanel, screenshotsPanel].find((panel) => panel && !panel.hidden) ?? null;
    const parts = [
      [detailBack, 0, 5], [detailArt, 37, 8], [detailTitle, 68, 8],
      [detailMeta?.textContent ? detailMeta : null, 96, 5],
      [projectStatus?.textContent ? projectStatus : null, 120, 4],
      [manageBlock, 141, 7], [installArea, 141, 7], [tabList, 178, 7], [visiblePanel, 214, 7],
      ...factRows.map((row, i) => [row, 240 + 22 * i, 4]),
      ...(catalogInfo ? [...catalogInfo.children] : []).map((child, i) => [child, 248 + 22 * factRows.length + 26 * i, 5]),
    ];
    const elapsed = performance.now() - entrance.start;
    let previous = -22;
    for (const [element, beat, distance] of parts) {
      if (!element || element.closest("[hidden]") || entrance.done.has(element)) continue;
      entrance.done.add(element);
      const delay = Math.max(0, beat - elapsed, previous + 22);
      previous = delay;
      animate(element, [
        { opacity: 0, transform: `translateY(${distance}px)` }, { opacity: 1, transform: "none" },
      ], { delay, duration: 320, easing: entranceEasing }, motionGroupOpen);
    }
  }

  // ---- Showing a page ----
  function showPage(route, context) {
    const ticket = ++projectTicket;
    pageTargetsTicket += 1;
    pageContentsTicket += 1;
    pagePacks = [];
    pagePacksLoaded = false;
    pageTargetId = "";
    pageContents = new Map();
    shownRoute = route;
    shownContext = context;
    reused = null;
    if (installArea) installArea.hidden = true;
    setStatus(installFeedback, "");
    if (tabsBlock) tabsBlock.hidden = true;
    if (catalogInfo) catalogInfo.hidden = true;
    drawInstalledFacts();
    drawManage();
    releases = newReleaseState();
    drawReleases(false);
    galleryImages = [];
    gallery?.replaceChildren();
    if (galleryEmpty) galleryEmpty.hidden = true;
    if (galleryError) galleryError.hidden = true;
    if (viewer?.open) viewer.close();
    if (!route && !context) return;

    if (!context && route) {
      if (kind === route.kind) reused = results.find((r) => r.id === route.id) ?? null;
      else setCategory(route.kind);
    }
    const word = pageWord();
    const fallback = detailArt?.querySelector(".mod-card-fallback use");
    fallback?.setAttribute("href", context?.fallbackIcon || "#i-mods");
    if (context) setBackLink(context.backHref || "#modpacks", context.packName || "Modpack");
    else setBackLink("#mods", "Mods");
    const entry = context?.entry ?? null;
    if (detailTitle) detailTitle.textContent = entry?.name || entry?.fileName || capitalised(word);
    if (detailMeta) detailMeta.textContent = "";
    applyImage(projectImage, installedIcon(entry?.iconUrl ?? ""));
    let status;
    if (context) status = context.error || (entry ? "" : "Loading installed file…");
    else if (!invoke) status = `Open the Windows app to view this ${word}.`;
    else status = reused ? "" : "Loading project…";
    setStatus(projectStatus, status);
    for (const tab of tabs) tab.hidden = !route && tab.dataset.projectTab !== "info";
    if (context && entry) {
      if (tabsBlock) tabsBlock.hidden = false;
      selectTab("info", false);
      if (nothingFocused()) detailBack?.focus({ preventScroll: true });
    }
    if (reused) {
      if (detailTitle) detailTitle.textContent = reused.title;
      if (detailMeta) detailMeta.textContent = joinMeta(reused.author ? `by ${reused.author}` : "", `${formatDownloads(reused.downloads)} downloads`);
      applyImage(projectImage, reused.iconUrl);
    }
    runEntrance();
    if (!invoke || !route) return;
    loadProject(route, context, ticket);
  }

  async function loadProject(route, context, ticket) {
    try {
      const answer = await invoke("minecraft_mod_project", { id: route.id, kind: route.kind });
      if (ticket !== projectTicket) return;
      const project = projectSummaryFrom(answer);
      if (!project) {
        setStatus(projectStatus, "This project could not be loaded.");
        return;
      }
      const downloads = `${formatDownloads(project.downloads)} downloads`;
      if (context) {
        if (project.iconUrl && !installedIcon(context.entry?.iconUrl ?? "")) applyImage(projectImage, project.iconUrl);
        const shownTitle = detailTitle?.textContent ?? "";
        if (detailMeta) detailMeta.textContent = joinMeta(project.title === shownTitle ? "" : project.title, downloads);
      } else {
        if (detailTitle) detailTitle.textContent = project.title;
        const author = reused?.author ?? "";
        if (detailMeta) detailMeta.textContent = joinMeta(author ? `by ${author}` : "", downloads);
        applyImage(projectImage, project.iconUrl);
      }
      const textList = (value) => (Array.isArray(value) ? value.filter((v) => typeof v === "string").map((v) => plain(v, 30)).filter(Boolean) : []);
      if (description) description.textContent = project.description;
      listItems(loadersList, textList(answer.loaders));
      listItems(versionsList, textList(answer.gameVersions));
      drawGallery(Array.isArray(answer.gallery) ? answer.gallery : []);
      if (catalogInfo) catalogInfo.hidden = false;
      if (tabsBlock) tabsBlock.hidden = false;
      if (!context) {
        selectTab("info", false);
        if (installArea) {
          installArea.hidden = false;
          loadInstallTargets();
        }
      }
      setStatus(projectStatus, "");
      runEntrance();
      if (nothingFocused()) detailBack?.focus({ preventScroll: true });
    } catch (reason) {
      if (ticket !== projectTicket) return;
      setStatus(projectStatus, sentenceOf(reason, "Could not load this project."));
    }
  }

  function showInstalledProject(context) {
    if (!context || typeof context !== "object") return;
    const entry = context.entry ?? null;
    const category = entry ? categoryOfKind[entry.kind] : undefined;
    const route = category && isProjectId(entry.projectId) ? { kind: category, id: entry.projectId } : null;
    showPage(route, context);
    if (context.action === "versions") openVersions();
    else if (context.action === "remove") askManage("remove", null);
  }

  function openVersions() {
    if (!switchable()) return;
    const tab = tabs.find((t) => t.dataset.projectTab === "versions");
    if (!tab || tab.hidden) return;
    if (tabsBlock) tabsBlock.hidden = false;
    selectTab("versions", true);
    tab.focus({ preventScroll: true });
  }

  // ---- Tabs ----
  for (const tab of tabs) {
    tab.addEventListener("click", () => {
      if (tab.getAttribute("aria-selected") === "true") return;
      selectTab(tab.dataset.projectTab, true);
    });
    tab.addEventListener("keydown", (event) => {
      const shown = visibleTabs();
      const at = shown.indexOf(tab);
      if (at < 0) return;
      let next = null;
      if (event.key === "ArrowRight") next = shown[(at + 1) % shown.length];
      else if (event.key === "ArrowLeft") next = shown[(at - 1 + shown.length) % shown.length];
      else if (event.key === "Home") next = shown[0];
      else if (event.key === "End") next = shown[shown.length - 1];
      if (!next) return;
      event.preventDefault();
      next.focus();
      if (next.getAttribute("aria-selected") !== "true") selectTab(next.dataset.projectTab, true);
    });
  }

  // ---- Releases ----
  async function loadReleases() {
    const state = releases;
    if (!invoke || !shownRoute || state.loading || state.nextOffset === null) return;
    state.loading = true;
    state.error = "";
    drawReleases(false);
    const args = { id: shownRoute.id, offset: state.nextOffset };
    if (switchable()) args.packId = contextPack().id;
    try {
      const page = await invoke("minecraft_mod_versions", args);
      if (state !== releases) return;
      const at = new Map(state.items.map((r, i) => [r.id, i]));
      for (const raw of Array.isArray(page?.versions) ? page.versions : []) {
        const release = releaseFrom(raw);
        if (!release) continue;
        if (at.has(release.id)) state.items[at.get(release.id)] = release;
        else {
          at.set(release.id, state.items.length);
          state.items.push(release);
        }
      }
      state.nextOffset = Number.isInteger(page?.nextOffset) && page.nextOffset > args.offset ? page.nextOffset : null;
    } catch (reason) {
      if (state !== releases) return;
      state.error = sentenceOf(reason, "Could not load versions.");
    } finally {
      if (state === releases) {
        state.loading = false;
        drawReleases(!state.error && versionsPanel && !versionsPanel.hidden);
      }
    }
  }

  // The release installed in the page's target for this project, when one is known.
  function winnerRelease() {
    const target = pageTarget();
    if (!target || !shownRoute) return null;
    const key = installKey(target.id, shownRoute.kind, shownRoute.id);
    const entry = pageContents.get(key);
    if (installedSince.has(key)) return installedSince.get(key);
    if (entry && !entry.disabled) return entry.releaseId;
    return null;
  }

  function releaseAction(release) {
    const name = release.name || release.number;
    const entry = contextEntry();
    if (shownContext) {
      if (switchable()) {
        const installedHere = release.id === entry.releaseId;
        if (installedHere) return { installed: true, action: null };
        const button = document.createElement("button");
        button.type = "button";
        button.className = "button mod-release-action";
        button.textContent = "Install version";
        button.setAttribute("aria-label", `Install version ${name}`);
        button.addEventListener("click", () => askManage("switch", release));
        return { installed: false, action: button };
      }
      return { installed: Boolean(entry && release.id === entry.releaseId), action: null };
    }
    const winner = winnerRelease();
    const installed = winner !== null && release.id === winner;
    const target = pageTarget();
    if (!target || !shownRoute) return { installed, action: null };
    const key = installKey(target.id, shownRoute.kind, shownRoute.id);
    const entryHere = pageContents.get(key);
    if (!versionFitsPack(release, target, shownRoute.kind) || entryHere || winner !== null || installedSince.has(key)) {
      return { installed, action: null };
    }
    const button = document.createElement("button");
    button.type = "button";
    button.className = "button mod-release-action mod-release-add";
    button.textContent = "Add version";
    button.dataset.releaseId = release.id;
    button.setAttribute("aria-label", `Add ${name} to ${target.name}`);
    button.disabled = runningKey !== null || !canTakeCategory(target, shownRoute.kind);
    button.addEventListener("click", () => addFromPage(release.id));
    return { installed, action: button };
  }

  function drawReleases(motion) {
    if (!releaseList) return;
    const state = releases;
    const fits = switchable();
    const shown = fits ? state.items.filter((r) => versionFitsPack(r, contextPack(), "mod")) : state.items;
    const focusedRelease = releaseList.contains(document.activeElement) ? document.activeElement.dataset.releaseId : null;
    const rows = shown.map((release) => {
      const { installed, action } = releaseAction(release);
      return projectVersionRow({
        name: release.name || release.number,
        number: release.number,
        meta: releaseMeta(release),
        published: release.published,
        channel: release.channel,
        installed,
        action,
      });
    });
    releaseList.replaceChildren(...rows);
    if (focusedRelease) releaseList.querySelector(`[data-release-id="${CSS.escape(focusedRelease)}"]`)?.focus({ preventScroll: true });
    if (motion) rows.slice(0, 10).forEach((row, i) => reveal(row, 18 * i, 8, motionGroupOpen));
    let status = "";
    if (state.loading) status = "Loading versions…";
    else if (state.error) status = state.error;
    else if (state.nextOffset === null && rows.length === 0) {
      status = fits ? "No compatible versions found for this modpack." : "No versions published for this project.";
    }
    setStatus(releaseStatus, status);
    if (releaseMore) {
      releaseMore.hidden = state.loading || state.nextOffset === null;
      releaseMore.textContent = state.error ? "Retry" : "Load more";
    }
  }

  releaseMore?.addEventListener("click", () => loadReleases());

  // ---- Gallery ----
  function drawGallery(raw) {
    galleryImages = raw.filter((image) => image && typeof image === "object" && modIcon(image.url)).map((image, i) => ({
      url: modIcon(image.url),
      fullUrl: modIcon(typeof image.fullUrl === "string" ? image.fullUrl : ""),
      title: plain(image.title, 100) || `Screenshot ${i + 1}`,
    }));
    const tiles = galleryImages.map((image) => {
      const tile = document.createElement("button");
      tile.type = "button";
      tile.className = "mod-gallery-tile";
      tile.setAttribute("aria-label", `Open ${image.title}`);
      const frame = document.createElement("span");
      frame.className = "mod-gallery-frame";
      const img = document.createElement("img");
      img.alt = "";
      img.loading = "lazy";
      img.decoding = "async";
      frame.append(img);
      const caption = document.createElement("span");
      caption.className = "mod-gallery-caption";
      caption.textContent = image.title;
      tile.append(frame, caption);
      applyImage(img, image.url);
      tile.addEventListener("click", () => openViewer(image));
      return tile;
    });
    gallery?.replaceChildren(...tiles);
    if (galleryEmpty) galleryEmpty.hidden = tiles.length !== 0;
  }

  function openViewer(image) {
    if (!viewer || !viewerImage || viewer.open) return;
    const ticket = ++viewerTicket;
    if (galleryError) galleryError.hidden = true;
    const sources = [image.fullUrl || image.url];
    if (image.fullUrl && image.fullUrl !== image.url) sources.push(image.url);
    viewerImage.alt = image.title;
    const tryNext = () => {
      if (ticket !== viewerTicket) return;
      const source = sources.shift();
      if (!source) {
        if (viewer.open) viewer.close();
        if (galleryError) galleryError.hidden = false;
        return;
      }
      viewerImage.hidden = true;
      viewerImage.onload = () => {
        if (ticket === viewerTicket) viewerImage.hidden = false;
      };
      viewerImage.onerror = tryNext;
      viewerImage.referrerPolicy = "no-referrer";
      viewerImage.src = source;
    };
    viewer.showModal();
    tryNext();
  }

  viewer?.addEventListener("click", (event) => {
    if (event.target === viewer) viewer.close();
  });
  viewer?.querySelector("form")?.addEventListener("submit", (event) => {
    event.preventDefault();
    viewer.close();
  });
  viewer?.addEventListener("close", () => {
    if (viewer.open) return;
    viewerTicket += 1;
    if (viewerImage) {
      viewerImage.onload = null;
      viewerImage.onerror = null;
      viewerImage.removeAttribute("src");
      viewerImage.hidden = true;
    }
  });

  // ---- Install area ----
  async function loadInstallTargets() {
    if (!installTargetSelect || !invoke) return;
    const ticket = ++pageTargetsTicket;
    installTargetSelect.replaceChildren(new Option("Loading modpacks…", ""));
    setStatus(installFeedback, "");
    updateInstallButtons();
    installTargetSelect.disabled = true;
    if (installButton) installButton.disabled = true;
    try {
      const answer = await invoke("list_minecraft_modpacks", {});
      if (ticket !== pageTargetsTicket) return;
      pagePacks = Array.isArray(answer) ? answer.map(packSummaryFrom).filter(Boolean) : [];
      pagePacksLoaded = true;
      const options = [new Option(pagePacks.length ? "Choose a modpack" : "No modpacks yet", "")];
      for (const pack of pagePacks) options.push(new Option(packLabel(pack), pack.id));
      installTargetSelect.replaceChildren(...options);
      const browserTarget = targetId && pagePacks.some((p) => p.id === targetId) ? targetId : "";
      pageTargetId = browserTarget || (pagePacks.length === 1 ? pagePacks[0].id : "");
      installTargetSelect.value = pageTargetId;
      readPageContents();
      if (pagePacks.length === 0) setStatus(installFeedback, "Create a modpack first in Modpacks.");
      else if (shownRoute?.kind === "mod" && pageTarget() && !canTakeCategory(pageTarget(), "mod")) {
        setStatus(installFeedback, "Choose a modpack with a mod loader to install mods.");
      }
    } catch (reason) {
      if (ticket !== pageTargetsTicket) return;
      installTargetSelect.replaceChildren(new Option("Modpacks unavailable", ""));
      setStatus(installFeedback, sentenceOf(reason, "Could not load your modpacks."));
    }
    drawReleases(false);
    updateInstallButtons();
  }

  async function readPageContents() {
    const target = pageTarget();
    const ticket = ++pageContentsTicket;
    if (!target || !invoke) return;
    try {
      const answer = await invoke("minecraft_modpack_details", { id: target.id });
      if (ticket !== pageContentsTicket || pageTargetId !== target.id) return;
      pageContents = contentMapOf(target.id, answer);
      drawReleases(false);
      updateInstallButtons();
    } catch {
      // Installing still works; the back end refuses what is already there.
    }
  }

  installTargetSelect?.addEventListener("change", () => {
    const chosen = installTargetSelect.value;
    pageTargetId = pagePacks.some((p) => p.id === chosen) ? chosen : "";
    pageContents = new Map();
    readPageContents();
    const target = pageTarget();
    setStatus(installFeedback, shownRoute?.kind === "mod" && target && !canTakeCategory(target, "mod")
      ? "Choose a modpack with a mod loader to install mods." : "");
    drawReleases(false);
    updateInstallButtons();
  });

  function updateInstallButtons() {
    const target = pageTarget();
    const route = shownRoute;
    let installedHere = false;
    let disabledEntry = false;
    let canAdd = false;
    let key = null;
    if (target && route) {
      key = installKey(target.id, route.kind, route.id);
      const entry = pageContents.get(key);
      disabledEntry = Boolean(entry?.disabled);
      installedHere = installedSince.has(key) || Boolean(entry && !entry.disabled);
      canAdd = canTakeCategory(target, route.kind);
    }
    if (installTargetSelect && pagePacksLoaded) installTargetSelect.disabled = runningKey !== null || pagePacks.length === 0;
    if (installButton) {
      installButton.disabled = runningKey !== null || !canAdd || installedHere || disabledEntry;
      let text = "Add to modpack";
      if (key && runningKey === key) text = "Adding…";
      else if (disabledEntry) text = "Disabled";
      else if (installedHere) text = "Installed";
      installButton.textContent = text;
    }
    if (installBack) {
      installBack.hidden = !installedHere;
      if (installedHere) installBack.setAttribute("href", packHashOf(target.id));
    }
    for (const button of releaseList?.querySelectorAll(".mod-release-add") ?? []) {
      button.disabled = runningKey !== null || !canAdd || installedHere || disabledEntry;
      button.hidden = installedHere || disabledEntry;
    }
  }

  function addFromPage(releaseId) {
    if (shownContext) return;
    const target = pageTarget();
    const route = shownRoute;
    if (!target || !route) {
      installTargetSelect?.focus();
      return;
    }
    const title = reused?.title || detailTitle?.textContent || capitalised(wordsOf(route.kind).singular);
    const ticket = projectTicket;
    const stillShown = () => ticket === projectTicket && pageTargetId === target.id;
    const key = installKey(target.id, route.kind, route.id);
    if (runningKey !== null || installedSince.has(key) || !canTakeCategory(target, route.kind)) return;
    setStatus(installFeedback, `Checking compatibility and downloading into ${target.name}…`);
    addRelease({
      pack: target,
      category: route.kind,
      projectId: route.id,
      title,
      releaseId,
      quick: false,
      onNote(note) {
        if (!stillShown()) return;
        setStatus(installFeedback, note);
      },
    });
  }

  installButton?.addEventListener("click", () => addFromPage(null));

  // ---- Manage block and dialog ----
  manageVersions?.addEventListener("click", () => openVersions());
  manageRemove?.addEventListener("click", () => askManage("remove", null));

  function askManage(mode, release) {
    const entry = contextEntry();
    const pack = contextPack();
    if (!invoke || !shownContext || !pack || entry?.kind !== "mods" || managing || runningKey !== null || anyDialogOpen()) return;
    if (!manageDialog) return;
    if (mode === "switch") {
      if (!switchable() || !release || !isProjectId(release.id) || release.id === entry.releaseId) return;
      if (!versionFitsPack(release, pack, "mod")) return;
    }
    pending = { mode, release, context: shownContext, hash: window.location.hash };
    manageDialog.dataset.mode = mode;
    manageMark?.querySelector("use")?.setAttribute("href", mode === "remove" ? "#i-trash" : "#i-switch-version");
    const name = entry.name || entry.fileName;
    if (mode === "remove") {
      manageTitle.textContent = "Remove mod?";
      manageDescription.textContent = `${name} will be removed only from ${pack.name}.`;
      manageCompare.hidden = true;
      manageConfirm.textContent = "Remove mod";
    } else {
      manageTitle.textContent = "Change mod version?";
      manageDescription.textContent = `${name} will change in ${pack.name}. Required dependencies may be added.`;
      manageFrom.textContent = entry.version || entry.fileName;
      manageTo.textContent = release.number || release.name;
      manageCompare.hidden = false;
      manageConfirm.textContent = "Install version";
    }
    setStatus(manageFeedback, "");
    manageFeedback?.removeAttribute("data-error");
    manageDialog.showModal();
    manageCancel?.focus();
    const frame = byId("mod-manage-frame");
    [...(frame?.children ?? [])].filter((child) => !child.hidden).forEach((child, i) => reveal(child, 19 * i, 8, motionGroupOpen));
  }

  manageCancel?.addEventListener("click", () => {
    if (!managing) manageDialog?.close();
  });
  manageDialog?.addEventListener("cancel", (event) => {
    if (managing) event.preventDefault();
  });
  // The close event comes a task after close(): a dialog opened again in between keeps its action.
  manageDialog?.addEventListener("close", () => {
    if (!managing && !manageDialog.open) pending = null;
  });

  manageConfirm?.addEventListener("click", async () => {
    if (managing || !pending || !invoke) return;
    const action = pending;
    const entry = action.context.entry;
    const pack = action.context.pack;
    const removal = action.mode === "remove";
    manageFeedback?.removeAttribute("data-error");
    setStatus(manageFeedback, removal ? "Moving mod to the backup folder…" : "Downloading and verifying the new version…");
    managing = true;
    manageCancel.disabled = true;
    manageConfirm.disabled = true;
    manageConfirm.textContent = removal ? "Removing…" : "Installing…";
    try {
      const answer = removal
        ? await invoke("remove_installed_mod", { packId: pack.id, fileName: entry.fileName })
        : await invoke("change_installed_mod_version", {
          packId: pack.id, fileName: entry.fileName, projectId: entry.projectId,
          currentReleaseId: entry.releaseId, releaseId: action.release.id,
        });
      if (isProjectId(entry.projectId)) {
        const key = installKey(pack.id, "mod", entry.projectId);
        installedSince.delete(key);
        targetContents.delete(key);
        if (!removal && isProjectId(answer?.releaseId)) installedSince.set(key, answer.releaseId);
      }
      pending = null;
      managing = false;
      manageDialog.close();
      if (shownContext === action.context && window.location.hash === action.hash) {
        const fileName = !removal && typeof answer?.fileName === "string" && answer.fileName !== "" ? answer.fileName : null;
        window.location.hash = fileName
          ? `${packHashOf(pack.id)}/content/mods/${encodeURIComponent(fileName)}`
          : packHashOf(pack.id);
      }
      onInstalledChanged(pack.id);
      if (pack.id === targetId) readTargetContents();
    } catch (reason) {
      manageFeedback?.setAttribute("data-error", "");
      setStatus(manageFeedback, sentenceOf(reason, "Could not change this mod."));
      manageConfirm.textContent = removal ? "Remove mod" : "Install version";
    } finally {
      managing = false;
      manageCancel.disabled = false;
      manageConfirm.disabled = false;
    }
  });

  // ---- Routes ----
  function sameRoute(a, b) {
    if (!a || !b) return a === b;
    return a.kind === b.kind && a.id === b.id;
  }

  function handleRoute() {
    const route = activeRoute();
    if (route !== "mod-detail" && route !== "pack-content-detail") entrance = null;
    if (route === "pack-content-detail") return;
    const hashRoute = modRouteFromHash(window.location.hash);
    if (shownContext || !sameRoute(hashRoute, shownRoute)) showPage(hashRoute, null);
    if (route !== "mods") return;
    fillTargetSelect();
    updateScope();
    loadTargets();
    if (!requested && invoke) loadFirst();
    else drawResults(false);
  }

  if (!invoke) {
    for (const control of [versionField, loaderSelect, sortSelect]) if (control) control.disabled = true;
  }
  paintCategory();
  if (typeof subscribeRoute === "function") subscribeRoute(() => handleRoute());
  else window.addEventListener("hashchange", handleRoute);
  handleRoute();

  return { browseForPack, showInstalledProject };
}

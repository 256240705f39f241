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

// The only remote picture sources of the Minecraft screens; the page policy's img-src names the
// same two hosts, so a change here belongs there too.
export const catalogCdnOrigin = "https://cdn.modrinth.com";
export const curseForgeMediaOrigin = "https://media.forgecdn.net";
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
  const next = row.querySelector(".mod-result-next");
  if (next) next.hidden = true;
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

// The launcher's hosted service status, its maintenance hold and its bulletins, and the one-time
// "What’s new" dialog of a release. Maintenance reaches the rest of the page only through
// `isBlocked` and `onAvailable`.

const maintenanceKey = "orvel.launcher.active-maintenance.v1";
const shownKey = "orvel.launcher.shown-release-notes.v1";
const maintenanceLimit = 2000;
const shownLimit = 3000;
const shownMax = 100;
const statusEvery = 30_000;
const bulletinEvery = 120_000;
const bulletinMax = 30;
const idPattern = /^[A-Za-z0-9_-]{1,64}$/;
const versionPattern = /^\d{1,3}\.\d{1,3}\.\d{1,3}$/;
const bulletinKinds = new Set(["update", "announcement", "maintenance"]);
const maintenanceFallback = "Orvel is temporarily unavailable while maintenance is in progress.";

export function cleanText(value, limit) {
  if (typeof value !== "string") return "";
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u001f\u007f]/g, " ").trim().slice(0, limit);
}

const isVersion = (value) => typeof value === "string" && versionPattern.test(value);

export function isNewerLauncherVersion(candidate, current) {
  if (!isVersion(candidate) || !isVersion(current)) return false;
  const a = candidate.split(".").map(Number);
  const b = current.split(".").map(Number);
  for (let i = 0; i < 3; i += 1) if (a[i] !== b[i]) return a[i] > b[i];
  return false;
}

// The status as the dialog uses it, or null when the answer is not a status at all.
export function normalizeStatus(answer) {
  if (!answer || typeof answer !== "object" || Array.isArray(answer) || typeof answer.maintenance !== "boolean") {
    return null;
  }
  let plannedOnlineAt = null;
  if (typeof answer.plannedOnlineAt === "string" && answer.plannedOnlineAt.length < 45) {
    const time = Date.parse(answer.plannedOnlineAt);
    if (Number.isFinite(time)) plannedOnlineAt = new Date(time).toISOString();
  }
  const announcementId = typeof answer.announcementId === "string" && idPattern.test(answer.announcementId)
    ? answer.announcementId
    : null;
  return {
    maintenance: answer.maintenance,
    title: "Launcher maintenance",
    message: cleanText(answer.message, 400),
    plannedOnlineAt,
    announcementId,
  };
}

// The inbox notices of a feed: the first 30 valid bulletins, oldest first, so that the inbox (newest
// on top) ends with the feed's first bulletin on top.
export function bulletinNotices(feed, currentVersion) {
  if (!Array.isArray(feed)) return [];
  const notices = [];
  for (const item of feed.slice(0, bulletinMax)) {
    if (!item || typeof item !== "object") continue;
    if (typeof item.id !== "string" || !idPattern.test(item.id)) continue;
    if (typeof item.kind !== "string" || !bulletinKinds.has(item.kind)) continue;
    const title = cleanText(item.title, 100);
    if (!title) continue;
    if (item.kind === "update" && !(currentVersion && isNewerLauncherVersion(item.version, currentVersion))) continue;
    notices.push({ kind: item.kind, title, message: cleanText(item.message, 400), onceKey: `bulletin-${item.id}` });
  }
  return notices.reverse();
}

export function majorReleaseFor(version, document) {
  if (!isVersion(version) || !document || typeof document !== "object" || !Array.isArray(document.releases)) {
    return null;
  }
  const release = document.releases.find((r) => r && typeof r === "object" && r.version === version &&
    r.showOnFirstLaunch === true);
  if (!release || !Array.isArray(release.highlights)) return null;
  const highlights = release.highlights.slice(0, 14).map((h) => cleanText(h, 220)).filter((h) => h !== "");
  if (highlights.length === 0) return null;
  return { version, title: cleanText(release.title, 100) || "What’s new", highlights };
}

function storageOrNull() {
  try {
    return window.localStorage ?? null;
  } catch {
    return null;
  }
}

function readStored(storage, key, limit) {
  try {
    const text = storage?.getItem(key);
    return typeof text === "string" && text.length <= limit ? text : null;
  } catch {
    return null;
  }
}

function writeStored(storage, key, value) {
  try {
    if (value === null) storage?.removeItem(key);
    else storage?.setItem(key, value);
  } catch {
    // The value lives in memory until the window closes.
  }
}

function cachedMaintenance(storage) {
  const text = readStored(storage, maintenanceKey, maintenanceLimit);
  if (text === null) return null;
  try {
    const status = normalizeStatus(JSON.parse(text));
    return status && status.maintenance === true ? status : null;
  } catch {
    return null;
  }
}

function shownVersions(storage) {
  const text = readStored(storage, shownKey, shownLimit);
  if (text === null) return [];
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    value = text;
  }
  const list = Array.isArray(value) ? value : [value];
  return list.filter(isVersion).slice(0, shownMax);
}

const estimateFormat = new Intl.DateTimeFormat("en-GB", {
  day: "numeric", month: "short", hour: "2-digit", minute: "2-digit", hourCycle: "h23",
  timeZone: "Europe/Berlin", timeZoneName: "short",
});

export function mountLauncherService({
  getStatus, getBulletins, getVersion, getReleaseNotes, closeLauncher, notify, onAvailable,
} = {}) {
  const byId = (id) => document.getElementById(id);
  const dialog = byId("launcher-maintenance-dialog");
  const message = byId("launcher-maintenance-message");
  const estimate = byId("launcher-maintenance-estimate");
  const exit = byId("launcher-maintenance-exit");
  const release = byId("launcher-release-dialog");
  const releaseVersion = byId("launcher-release-version");
  const releaseTitle = byId("launcher-release-title");
  const releaseItems = byId("launcher-release-items");
  const releaseClose = byId("launcher-release-close");
  const storage = storageOrNull();
  const post = typeof notify === "function" ? notify : () => {};

  let active = null;
  let pending = null;
  let shown = shownVersions(storage);
  let statusBusy = false;
  let bulletinBusy = false;
  let firstPollDone = false;
  let failures = 0;
  let everSucceeded = false;
  let outagePosted = false;
  let bulletinsOk = false;
  const versionAsked = Promise.resolve().then(() => getVersion?.()).then(
    (v) => (typeof v === "string" ? v : null), () => null);

  const openDialogs = () => [...document.querySelectorAll("dialog[open]")];

  function closeOthers() {
    for (const other of openDialogs()) if (other !== dialog) other.close();
  }

  function showMaintenance(status) {
    active = status;
    if (message) message.textContent = status.message || maintenanceFallback;
    if (estimate) {
      const when = status.plannedOnlineAt ? new Date(status.plannedOnlineAt) : null;
      estimate.textContent = when ? `Estimated return: ${estimateFormat.format(when)}` : "";
      estimate.hidden = !when;
    }
    if (dialog && !dialog.open) {
      closeOthers();
      dialog.showModal();
    }
    if (status.announcementId) {
      post({
        kind: "maintenance", title: "Launcher maintenance", message: status.message || "Orvel is temporarily unavailable.",
        onceKey: `maintenance-${status.announcementId}`,
      });
    }
  }

  function endMaintenance() {
    if (!active) return;
    active = null;
    dialog?.close();
    try {
      onAvailable?.();
    } catch (error) {
      console.error("Orvel could not resume after maintenance:", error);
    }
  }

  function tryRelease() {
    if (!firstPollDone || active || !pending || !release || release.open) return;
    if (shown.includes(pending.version) || openDialogs().length > 0) return;
    if (releaseVersion) releaseVersion.textContent = `ORVEL ${pending.version}`;
    if (releaseTitle) releaseTitle.textContent = pending.title;
    if (releaseItems) {
      releaseItems.replaceChildren(...pending.highlights.map((text) => {
        const item = document.createElement("li");
        item.textContent = text;
        return item;
      }));
    }
    release.showModal();
    shown = [pending.version, ...shown.filter((v) => v !== pending.version)].slice(0, shownMax);
    pending = null;
    writeStored(storage, shownKey, JSON.stringify(shown));
  }

  async function pollStatus() {
    if (statusBusy) return;
    statusBusy = true;
    try {
      let status = null;
      try {
        status = normalizeStatus(await getStatus());
      } catch {
        status = null;
      }
      if (status) {
        failures = 0;
        outagePosted = false;
        everSucceeded = true;
        if (status.maintenance) {
          writeStored(storage, maintenanceKey, JSON.stringify(status));
          showMaintenance(status);
        } else {
          writeStored(storage, maintenanceKey, null);
          endMaintenance();
        }
      } else {
        failures += 1;
        if (everSucceeded && !active && failures >= 2 && !outagePosted) {
          outagePosted = true;
          post({
            kind: "failure", essential: true, tone: "error", title: "Launcher service unreachable",
            message: "Orvel could not check its service status. It will retry automatically.",
          });
        }
      }
    } finally {
      statusBusy = false;
      firstPollDone = true;
      tryRelease();
    }
  }

  async function pollBulletins() {
    if (bulletinBusy) return;
    bulletinBusy = true;
    try {
      const feed = await getBulletins();
      if (!Array.isArray(feed)) throw new Error("not a feed");
      const version = await versionAsked;
      for (const notice of bulletinNotices(feed, version)) post(notice);
      bulletinsOk = true;
    } catch {
      bulletinsOk = false;
    } finally {
      bulletinBusy = false;
    }
  }

  // 1.
  const cached = cachedMaintenance(storage);
  if (cached) showMaintenance(cached);
  // 2.
  pollStatus();
  pollBulletins();
  // 3.
  Promise.all([versionAsked, Promise.resolve().then(() => getReleaseNotes?.())]).then(([version, notes]) => {
    pending = version ? majorReleaseFor(version, notes) : null;
    tryRelease();
  }, () => {
    pending = null;
  });
  // 4.
  setInterval(pollStatus, statusEvery);
  setInterval(pollBulletins, bulletinEvery);
  window.addEventListener("online", () => {
    pollStatus();
    if (!bulletinsOk) pollBulletins();
  });
  // 5. A dialog that opens during maintenance, even one whose opening was under way, is shut again.
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      const target = record.target;
      if (active) {
        if (target === dialog && !dialog.open) {
          closeOthers();
          dialog.showModal();
        } else if (target !== dialog && target.open) target.close();
      }
    }
    if (!active) tryRelease();
  });
  for (const element of document.querySelectorAll("dialog")) {
    observer.observe(element, { attributes: true, attributeFilter: ["open"] });
  }

  dialog?.addEventListener("cancel", (event) => {
    if (active) event.preventDefault();
  });
  exit?.addEventListener("click", () => {
    Promise.resolve().then(() => closeLauncher?.()).catch(() => {});
  });
  releaseClose?.addEventListener("click", () => release?.close());

  return { isBlocked: () => active !== null };
}

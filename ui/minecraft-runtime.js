// Minecraft's launch preferences (memory, shared in-game settings and their source) on the Settings
// tab of the game settings screen, and the watcher that asks the back end, every few seconds, to copy
// a changed source's settings to the other modpacks. The back end decides when copying is safe; this
// module only triggers the check and says what was done.
import { isLauncherFailure } from "./launcher-notifications.js";
import { packOptionLabel, setStatus, textOrFallback, usablePacks } from "./game-settings.js";

const motionGroup = "game-settings";
const watchInterval = 8000;
const shownSkips = 3;

// The one-line account of a sync: how many modpacks changed, else why none did, then who was left out.
export function syncReportText(report, automatic = false) {
  const count = (value) => (Number.isInteger(value) && value > 0 ? value : 0);
  const updated = count(report?.updated);
  const unchanged = count(report?.unchanged);
  const skipped = Array.isArray(report?.skipped) ? report.skipped.filter((name) => typeof name === "string") : [];
  let text;
  if (updated > 0) {
    text = `${automatic ? "Auto-synced" : "Synced"} ${updated} ${updated === 1 ? "modpack" : "modpacks"}.`;
  } else {
    text = unchanged > 0 ? "The other modpacks are already up to date." : "No other modpacks were updated.";
  }
  if (skipped.length > 0) {
    const rest = skipped.length - shownSkips;
    text += ` Skipped: ${skipped.slice(0, shownSkips).join(", ")}${rest > 0 ? ` and ${rest} more` : ""}.`;
  }
  return text;
}

// The stored preferences as this screen may rely on them; null when the answer is not a view at all.
function readView(view) {
  if (!view || typeof view !== "object") return null;
  const max = Number.isInteger(view.maxMemoryGb) ? Math.min(24, Math.max(2, view.maxMemoryGb)) : 24;
  const memory = Number.isInteger(view.memoryGb) ? Math.min(max, Math.max(2, view.memoryGb)) : Math.min(max, 6);
  const sourceId = typeof view.sourceId === "string" && view.sourceId ? view.sourceId : null;
  return { memoryGb: memory, maxMemoryGb: max, syncSettings: view.syncSettings === true, sourceId };
}

export function mountMinecraftRuntime({ invoke, reveal, activeRoute, notify } = {}) {
  const byId = (id) => document.getElementById(id);
  const status = byId("game-runtime-status");
  const form = byId("game-runtime-form");
  const fields = byId("game-runtime-fields");
  const memory = byId("game-memory");
  const memoryValue = byId("game-memory-value");
  const syncEnabled = byId("game-sync-enabled");
  const source = byId("game-sync-source");
  const syncNow = byId("game-sync-now");
  const syncStatus = byId("game-sync-status");
  const save = byId("game-runtime-save");
  const route = typeof activeRoute === "function" ? activeRoute : () => "";
  const onScreen = () => route() === "game-settings";

  let baseline = null;
  let packs = [];
  let request = 0;
  let saving = false;
  let syncing = false;
  let checking = false;
  let reloadOnReturn = false;
  let watching = false;
  let painted = false;

  const draft = () => ({
    memoryGb: Number(memory?.value),
    syncSettings: Boolean(syncEnabled?.checked),
    sourceId: source?.value ? source.value : null,
  });

  function update() {
    if (!baseline) return;
    const busy = saving || syncing;
    const current = draft();
    const text = `${current.memoryGb} GB`;
    if (memoryValue) memoryValue.textContent = text;
    memory?.setAttribute("aria-valuetext", text);
    if (fields) fields.disabled = busy;
    if (source) source.disabled = !current.syncSettings || packs.length === 0 || busy;
    const unchanged = current.memoryGb === baseline.memoryGb && current.syncSettings === baseline.syncSettings &&
      current.sourceId === baseline.sourceId;
    if (save) {
      save.disabled = busy || unchanged;
      save.textContent = saving ? "Saving…" : "Save settings";
    }
    if (syncNow) {
      syncNow.disabled = busy || !current.syncSettings || !baseline.syncSettings || !current.sourceId || packs.length < 2;
      syncNow.textContent = syncing ? "Syncing…" : "Sync now";
    }
  }

  function paint(view) {
    baseline = view;
    painted = true;
    watching = view.syncSettings && view.sourceId !== null;
    if (memory) {
      memory.max = String(view.maxMemoryGb);
      memory.value = String(view.memoryGb);
    }
    if (syncEnabled) syncEnabled.checked = view.syncSettings;
    if (source) {
      source.value = view.sourceId ?? "";
      // A stored source that is no longer listed leaves nothing chosen rather than the first modpack.
      if (view.sourceId !== null && source.value !== view.sourceId) source.selectedIndex = -1;
    }
    if (form) form.hidden = false;
    update();
  }

  function fillSources() {
    if (!source) return;
    const first = document.createElement("option");
    first.value = "";
    first.textContent = packs.length ? "Choose a modpack" : "No modpacks yet";
    const options = packs.map((pack) => {
      const option = document.createElement("option");
      option.value = pack.id;
      option.textContent = packOptionLabel(pack);
      return option;
    });
    source.replaceChildren(first, ...options);
  }

  function load() {
    if (!onScreen()) {
      request += 1;
      reloadOnReturn = true;
      return;
    }
    if (saving || syncing) {
      reloadOnReturn = true;
      return;
    }
    reloadOnReturn = false;
    request += 1;
    const ticket = request;
    if (form) form.hidden = true;
    if (!invoke) {
      setStatus(status, "Open the Windows app to manage Minecraft launch settings.");
      return;
    }
    setStatus(status, "Loading Minecraft settings…");
    const listed = Promise.resolve().then(() => invoke("list_minecraft_modpacks")).then(usablePacks, () => []);
    const stored = Promise.resolve().then(() => invoke("minecraft_runtime_preferences"));
    Promise.all([stored, listed]).then(([answer, list]) => {
      if (ticket !== request || !onScreen()) return;
      const view = readView(answer);
      if (!view) throw undefined;
      packs = list;
      fillSources();
      paint(view);
      const lost = view.sourceId !== null && !packs.some((pack) => pack.id === view.sourceId);
      setStatus(status, lost ? "The old sync source is unavailable. Choose another modpack." : "");
      reveal?.(form, 0, 10, motionGroup);
    }).catch((reason) => {
      if (ticket !== request || !onScreen()) return;
      setStatus(status, textOrFallback(reason, "Could not load Minecraft settings."), true);
    });
  }

  // A load skipped while an action ran happens now when the screen is shown, else on the next visit.
  function afterAction() {
    update();
    if (reloadOnReturn && onScreen()) load();
  }

  form?.addEventListener("input", update);
  form?.addEventListener("change", update);

  form?.addEventListener("submit", (event) => {
    event.preventDefault();
    if (!invoke || !baseline || !save || save.disabled) return;
    const settings = draft();
    saving = true;
    update();
    setStatus(status, "Saving settings…");
    Promise.resolve().then(() => invoke("save_minecraft_runtime_preferences", { settings })).then((answer) => {
      const view = readView(answer);
      if (!view) throw undefined;
      paint(view);
      setStatus(status, "Minecraft settings saved.");
    }).catch((reason) => {
      setStatus(status, textOrFallback(reason, "Could not save Minecraft settings."), true);
    }).finally(() => {
      saving = false;
      afterAction();
    });
  });

  syncNow?.addEventListener("click", () => {
    if (!invoke || syncNow.disabled) return;
    const sourceId = draft().sourceId;
    syncing = true;
    update();
    setStatus(syncStatus, "Checking the source and syncing settings…");
    Promise.resolve().then(() => invoke("sync_minecraft_modpack_options", { sourceId })).then((report) => {
      setStatus(syncStatus, syncReportText(report, false));
    }, (reason) => {
      const text = textOrFallback(reason, "Could not sync Minecraft settings.");
      setStatus(syncStatus, text, true);
      if (isLauncherFailure(text)) {
        notify?.({ kind: "failure", tone: "error", title: "Minecraft settings sync failed", message: text });
      }
    }).finally(() => {
      syncing = false;
      afterAction();
    });
  });

  function check() {
    if (!invoke || checking || saving || syncing || !watching) return;
    checking = true;
    Promise.resolve().then(() => invoke("check_minecraft_shared_settings")).then((report) => {
      if (report && typeof report === "object") setStatus(syncStatus, syncReportText(report, true));
    }, (reason) => {
      if (onScreen()) setStatus(syncStatus, textOrFallback(reason, "Automatic sync could not complete."), true);
    }).finally(() => { checking = false; });
  }

  window.addEventListener("hashchange", load);
  load();

  if (!invoke) return;
  Promise.resolve().then(() => invoke("minecraft_runtime_preferences")).then((answer) => {
    const view = readView(answer);
    if (view && !painted) watching = view.syncSettings && view.sourceId !== null;
  }, () => {}).finally(check);
  setInterval(check, watchInterval);
}

// The Minecraft tools screen: its tab strip, the log viewer of one modpack and the shortcuts to the
// launcher's game folders. The Settings tab's content belongs to minecraft-runtime.js.

const tabMotionGroup = "game-settings";
const dot = " \u00b7 ";
// Outside text placed in a select: a modpack name is at most 64 characters, a version or loader short.
const labelLimit = 160;

// The file line of a log: its name, when it last changed, and which end of a long file is shown.
export function formatLogMeta(log, kind) {
  const parts = [];
  if (log && typeof log.fileName === "string" && log.fileName) parts.push(log.fileName);
  if (log && typeof log.modifiedMs === "number") {
    const date = new Date(log.modifiedMs);
    if (!Number.isNaN(date.getTime())) parts.push(date.toLocaleString());
  }
  if (log && log.truncated === true) {
    parts.push(kind === "latest" ? "Showing the end of the file" : "Showing the start of the report");
  }
  return parts.join(dot);
}

// The label every modpack select uses: name, game version and loader, the empty ones left out.
export function packOptionLabel(pack) {
  const clean = (value) => (typeof value === "string" ? value.replace(/[\u0000-\u001f\u007f]/g, " ").trim() : "");
  return [pack.name, pack.gameVersion, pack.loader].map(clean).filter(Boolean).join(dot).slice(0, labelLimit);
}

// Only entries with a text id can be chosen; anything else in the list is left out.
export function usablePacks(list) {
  if (!Array.isArray(list)) return [];
  return list.filter((pack) => pack && typeof pack === "object" && typeof pack.id === "string" && pack.id);
}

// A text rejection is the back end's own sentence; anything else is replaced by the place's fallback.
export function textOrFallback(reason, fallback) {
  return typeof reason === "string" && reason.trim() ? reason : fallback;
}

// One status line of these screens: hidden while empty, marked as an error only while it says something.
// Status lines are set again on every poll of a running game: an unchanged one is left untouched,
// so it neither dirties the layout nor queues records for the page's observers.
export function setStatus(element, text, isError = false) {
  if (!element) return;
  if (element.textContent !== text) element.textContent = text;
  if (element.hidden !== !text) element.hidden = !text;
  const error = Boolean(isError && text);
  if (element.hasAttribute("data-error") !== error) element.toggleAttribute("data-error", error);
}

function fillSelect(select, entries) {
  if (!select) return;
  const options = entries.map(([value, label]) => {
    const option = document.createElement("option");
    option.value = value;
    option.textContent = label;
    return option;
  });
  select.replaceChildren(...options);
}

export function mountGameSettings({ invoke, reveal, activeRoute } = {}) {
  const byId = (id) => document.getElementById(id);
  const tabs = ["game-runtime-tab", "game-debug-tab", "game-storage-tab"].map(byId);
  if (tabs.some((tab) => !tab)) return;
  const panels = tabs.map((tab) => byId(tab.getAttribute("aria-controls")));
  const packSelect = byId("game-settings-pack");
  const folderButton = byId("game-settings-folder");
  const status = byId("game-settings-status");
  const create = byId("game-settings-create");
  const tools = byId("game-debug-tools");
  const kindSelect = byId("game-debug-kind");
  const refresh = byId("game-debug-refresh");
  const logStatus = byId("game-debug-status");
  const view = byId("game-debug-view");
  const fileLine = byId("game-debug-file");
  const logText = byId("game-debug-text");
  const storageStatus = byId("game-storage-status");
  const storageButtons = [...document.querySelectorAll("#game-storage-panel [data-game-folder]")];
  const route = typeof activeRoute === "function" ? activeRoute : () => "";

  let tab = 0;
  let selected = "";
  let viewportTicket = 0;
  let logTicket = 0;

  const debugActive = () => route() === "game-settings" && tab === 1;

  function emptyLog() {
    if (logText) logText.textContent = "";
    if (fileLine) fileLine.textContent = "";
    if (view) view.hidden = true;
  }

  function choose(index) {
    if (index === tab) return;
    tab = index;
    tabs.forEach((button, i) => {
      button.setAttribute("aria-selected", String(i === tab));
      button.tabIndex = i === tab ? 0 : -1;
    });
    panels.forEach((panel, i) => {
      if (panel) panel.hidden = i !== tab;
    });
    reveal?.(panels[tab], 0, 9, tabMotionGroup);
    syncRoute();
  }

  tabs.forEach((button, index) => {
    button.addEventListener("click", () => choose(index));
    button.addEventListener("keydown", (event) => {
      const last = tabs.length - 1;
      const next = { ArrowLeft: index === 0 ? last : index - 1, ArrowRight: index === last ? 0 : index + 1,
        Home: 0, End: last }[event.key];
      if (next === undefined) return;
      event.preventDefault();
      tabs[next].focus();
      choose(next);
    });
  });

  function syncRoute() {
    viewportTicket += 1;
    logTicket += 1;
    emptyLog();
    for (const element of [tools, folderButton, create]) if (element) element.hidden = true;
    if (!debugActive()) return;
    if (packSelect) packSelect.disabled = true;
    if (!invoke) {
      setStatus(status, "Open the Windows app to view Minecraft logs.");
      return;
    }
    setStatus(status, "Loading modpacks…");
    fillSelect(packSelect, [["", "Loading modpacks…"]]);
    const ticket = viewportTicket;
    Promise.resolve().then(() => invoke("list_minecraft_modpacks")).then((list) => {
      if (ticket !== viewportTicket || !debugActive()) return;
      const packs = usablePacks(list);
      if (packs.length === 0) {
        fillSelect(packSelect, [["", "No modpacks yet"]]);
        selected = "";
        if (create) create.hidden = false;
        setStatus(status, "Create a modpack to view its logs.");
        return;
      }
      fillSelect(packSelect, packs.map((pack) => [pack.id, packOptionLabel(pack)]));
      if (!packs.some((pack) => pack.id === selected)) selected = packs[0].id;
      if (packSelect) {
        packSelect.value = selected;
        packSelect.disabled = false;
      }
      if (folderButton) folderButton.hidden = false;
      if (tools) tools.hidden = false;
      setStatus(status, "");
      loadLog();
    }, (reason) => {
      if (ticket !== viewportTicket || !debugActive()) return;
      fillSelect(packSelect, [["", "Modpacks unavailable"]]);
      setStatus(status, textOrFallback(reason, "Could not load modpacks."), true);
    });
  }

  function loadLog() {
    const id = selected;
    const kind = kindSelect?.value === "crash" ? "crash" : "latest";
    logTicket += 1;
    const ticket = logTicket;
    emptyLog();
    if (!invoke || !id || !debugActive()) return;
    if (refresh) refresh.disabled = true;
    setStatus(logStatus, "Reading log…");
    const current = () => ticket === logTicket && selected === id && debugActive();
    Promise.resolve().then(() => invoke("minecraft_game_log", { id, kind })).then((log) => {
      if (!current()) return;
      if (log === null || log === undefined) {
        setStatus(logStatus, kind === "crash" ? "No crash report in this modpack." : "No game log yet. Minecraft creates one when it runs.");
        return;
      }
      if (typeof log !== "object") throw undefined;
      if (fileLine) fileLine.textContent = formatLogMeta(log, kind);
      const text = typeof log.text === "string" ? log.text : "";
      if (logText) logText.textContent = text || "This file is empty.";
      if (view) view.hidden = false;
      if (logText) logText.scrollTop = kind === "latest" ? logText.scrollHeight : 0;
      setStatus(logStatus, "");
    }).catch((reason) => {
      if (!current()) return;
      setStatus(logStatus, textOrFallback(reason, "Could not read the Minecraft log."), true);
    }).finally(() => {
      if (ticket === logTicket && refresh) refresh.disabled = false;
    });
  }

  packSelect?.addEventListener("change", () => {
    selected = packSelect.value;
    loadLog();
  });
  kindSelect?.addEventListener("change", loadLog);
  refresh?.addEventListener("click", loadLog);

  folderButton?.addEventListener("click", () => {
    const id = selected;
    if (!invoke || !id) return;
    Promise.resolve().then(() => invoke("open_minecraft_modpack_folder", { id })).then(() => {}, (reason) => {
      if (selected !== id || !debugActive()) return;
      setStatus(status, textOrFallback(reason, "Could not open this modpack folder."), true);
    });
  });

  for (const button of storageButtons) {
    button.disabled = !invoke;
    button.addEventListener("click", () => {
      if (button.disabled || !invoke) return;
      button.disabled = true;
      setStatus(storageStatus, "");
      Promise.resolve().then(() => invoke("open_launcher_storage", { folder: button.dataset.gameFolder }))
        .then(() => {}, (reason) => {
          setStatus(storageStatus, textOrFallback(reason, "Could not open this game folder."), true);
        })
        .finally(() => { button.disabled = false; });
    });
  }

  window.addEventListener("hashchange", syncRoute);
  syncRoute();
}

// The launcher's interface preferences: one small record in local storage, validated on every read and
// write so that a damaged or hand-edited value can never leave the page without a usable setting.
export const preferencesKey = "orvel.launcher.preferences.v1";
export const startPages = Object.freeze(["game", "library", "modpacks", "mods", "game-settings"]);
export const windowPresets = Object.freeze({
  compact: Object.freeze({ width: 960, height: 600 }),
  standard: Object.freeze({ width: 1180, height: 720 }),
  wide: Object.freeze({ width: 1440, height: 880 }),
});
export const defaults = Object.freeze({
  startPage: "game",
  lastPage: "game",
  rememberWindow: false,
  windowSize: null,
  accent: "neutral",
  ambient: true,
  compactLists: false,
  reduceMotion: false,
  unreadBadge: true,
  localFailures: true,
  updateMode: "notify",
});

const storedLimit = 4096;
const startChoices = ["game", "library", "last"];
const accents = ["neutral", "ice", "violet", "amber"];
const updateModes = ["off", "notify", "auto"];
const switches = ["rememberWindow", "ambient", "compactLists", "reduceMotion", "unreadBadge", "localFailures"];

const within = (value, low, high) => Number.isInteger(value) && value >= low && value <= high;

export function normalizePreferences(value) {
  const input = value !== null && typeof value === "object" && !Array.isArray(value) ? value : {};
  const record = { ...defaults };
  for (const key of switches) {
    if (typeof input[key] === "boolean") record[key] = input[key];
  }
  if (startPages.includes(input.lastPage)) record.lastPage = input.lastPage;
  if (startChoices.includes(input.startPage)) {
    record.startPage = input.startPage;
  } else if (startPages.includes(input.startPage)) {
    // Earlier versions offered any workspace page as the start page; keep opening there.
    record.startPage = "last";
    record.lastPage = input.startPage;
  }
  if (accents.includes(input.accent)) record.accent = input.accent;
  if (updateModes.includes(input.updateMode)) record.updateMode = input.updateMode;
  const size = input.windowSize;
  if (record.rememberWindow && size !== null && typeof size === "object" &&
      within(size.width, 740, 3840) && within(size.height, 480, 2400)) {
    record.windowSize = { width: size.width, height: size.height };
  }
  return record;
}

const copy = (record) => ({ ...record, windowSize: record.windowSize ? { ...record.windowSize } : null });

function load(storage) {
  if (!storage) return copy(defaults);
  try {
    const text = storage.getItem(preferencesKey);
    if (typeof text !== "string" || text.length === 0 || text.length >= storedLimit) return copy(defaults);
    return normalizePreferences(JSON.parse(text));
  } catch {
    return copy(defaults);
  }
}

export function createLauncherPreferences(storage) {
  let record = load(storage);
  const listeners = [];

  function replace(next) {
    const normalized = normalizePreferences(next);
    const text = JSON.stringify(normalized);
    if (text === JSON.stringify(record)) return true;
    record = normalized;
    let saved = false;
    if (storage) {
      try {
        storage.setItem(preferencesKey, text);
        saved = true;
      } catch {
        // The new values hold for this session.
      }
    }
    for (const listener of [...listeners]) listener(copy(record));
    return saved;
  }

  return {
    get: () => copy(record),
    set: (partial) => replace({ ...record, ...(partial !== null && typeof partial === "object" ? partial : {}) }),
    reset: () => replace(defaults),
    subscribe(listener) {
      listeners.push(listener);
      listener(copy(record));
      return () => {
        const at = listeners.indexOf(listener);
        if (at >= 0) listeners.splice(at, 1);
      };
    },
  };
}

export function startupPage(record) {
  return record.startPage === "last" ? record.lastPage : record.startPage;
}

export function applyLauncherAppearance(root, record) {
  root.setAttribute("data-launcher-accent", record.accent);
  root.toggleAttribute("data-static-motion", record.reduceMotion === true);
  root.toggleAttribute("data-hide-ambient", record.ambient === false);
  root.toggleAttribute("data-compact-lists", record.compactLists === true);
}

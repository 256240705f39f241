// The launcher's inbox: notices of background work, updates and announcements, kept in local storage,
// with repeats suppressed, shown in a panel under the bell in the title bar.
const inboxKey = "orvel.launcher.notifications.v1";
const seenKey = "orvel.launcher.notifications.seen.v1";
const maxEntries = 60;
const maxOnceKeys = 512;
const maxOnceKeyLength = 110;
const inboxTextLimit = 150000;
const seenTextLimit = 80000;
const repeatWindow = 8000;
const tones = ["info", "success", "error"];
const kinds = ["failure", "update", "announcement", "maintenance"];
const idPattern = /^[A-Za-z0-9-]{1,60}$/;

const expectedRefusals = [
  "choose", "enter", "invalid", "no compatible", "a required dependency", "this modpack already has",
  "this installation exceeds", "close minecraft", "enable and save", "another modpack change",
  "another installation", "the source modpack", "launcher maintenance is active",
];

// An expected refusal is shown beside the control that caused it; anything else is worth a notice.
export function isLauncherFailure(message) {
  const text = String(message ?? "").toLowerCase();
  return !expectedRefusals.some((prefix) => text.startsWith(prefix));
}

function clean(value, limit) {
  if (typeof value !== "string") return "";
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u001f\u007f]/g, " ").trim().slice(0, limit);
}

function validTime(value) {
  return typeof value === "number" && Number.isFinite(value) && !Number.isNaN(new Date(value).getTime());
}

function readJson(storage, key, limit) {
  try {
    const text = storage?.getItem(key);
    if (typeof text !== "string" || text.length >= limit) return null;
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function loadEntries(storage) {
  const list = readJson(storage, inboxKey, inboxTextLimit + 1);
  if (!Array.isArray(list)) return [];
  const entries = [];
  const ids = new Set();
  for (const item of list.slice(0, maxEntries)) {
    if (item === null || typeof item !== "object") continue;
    const { id, kind, createdAt } = item;
    if (typeof id !== "string" || !idPattern.test(id) || ids.has(id)) continue;
    if (!kinds.includes(kind) || !validTime(createdAt)) continue;
    const title = clean(item.title, 100);
    if (!title) continue;
    ids.add(id);
    entries.push({
      id, title, message: clean(item.message, 400), tone: tones.includes(item.tone) ? item.tone : "info",
      kind, createdAt, read: item.read === true,
    });
  }
  return entries;
}

function loadOnceKeys(storage) {
  const list = readJson(storage, seenKey, seenTextLimit);
  if (!Array.isArray(list)) return [];
  return list.filter((key) => typeof key === "string" && key.length <= maxOnceKeyLength).slice(0, maxOnceKeys);
}

export function createNotificationStore({ storage = null, now = () => Date.now(), makeId = null } = {}) {
  let entries = loadEntries(storage);
  let onceKeys = loadOnceKeys(storage);
  let sequence = 0;
  const listeners = [];

  const snapshot = () => entries.map((entry) => ({ ...entry }));

  function write(key, value) {
    try {
      storage?.setItem(key, JSON.stringify(value));
    } catch {
      // The change holds in memory until the page closes.
    }
  }

  function publish() {
    entries = entries.slice(0, maxEntries);
    write(inboxKey, entries);
    for (const listener of [...listeners]) listener(snapshot());
  }

  function newId(time) {
    if (typeof makeId === "function") return String(makeId());
    if (globalThis.crypto && typeof globalThis.crypto.randomUUID === "function") return globalThis.crypto.randomUUID();
    sequence += 1;
    return `notice-${time}-${sequence}`;
  }

  function post({ title, message = "", tone = "info", kind, onceKey } = {}) {
    const cleanTitle = clean(title, 100);
    if (!cleanTitle || !kinds.includes(kind)) return;
    const cleanMessage = clean(message, 400);
    const cleanTone = tones.includes(tone) ? tone : "info";
    const time = now();
    if (!validTime(time)) return;
    if (onceKey !== undefined && onceKey !== null) {
      if (typeof onceKey !== "string" || onceKey.length > maxOnceKeyLength || onceKeys.includes(onceKey)) return;
    } else if (entries.some((e) => e.kind === kind && e.title === cleanTitle && e.message === cleanMessage &&
        e.tone === cleanTone && time - e.createdAt >= 0 && time - e.createdAt <= repeatWindow)) {
      return;
    }
    const id = newId(time);
    if (typeof onceKey === "string") {
      onceKeys = [onceKey, ...onceKeys].slice(0, maxOnceKeys);
      write(seenKey, onceKeys);
    }
    entries = [{ id, title: cleanTitle, message: cleanMessage, tone: cleanTone, kind, createdAt: time, read: false }, ...entries];
    publish();
  }

  return {
    snapshot,
    subscribe(listener) {
      listeners.push(listener);
      listener(snapshot());
      return () => {
        const at = listeners.indexOf(listener);
        if (at >= 0) listeners.splice(at, 1);
      };
    },
    post,
    markRead(id) {
      const entry = entries.find((e) => e.id === id && !e.read);
      if (!entry) return;
      entries = entries.map((e) => (e === entry ? { ...e, read: true } : e));
      publish();
    },
    markAllRead() {
      if (!entries.some((e) => !e.read)) return;
      entries = entries.map((e) => ({ ...e, read: true }));
      publish();
    },
    dismiss(id) {
      if (!entries.some((e) => e.id === id)) return;
      entries = entries.filter((e) => e.id !== id);
      publish();
    },
  };
}

// The panel.
const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");
const svgNs = "http://www.w3.org/2000/svg";
const toneIcons = {
  success: ["polyline", { points: "4 10.5 8 14 16 6" }],
  error: ["path", { d: "M10 3 18 17H2Z M10 8v4 M10 14.5v.5" }],
  info: ["path", { d: "M5 14V9a5 5 0 0 1 10 0v5l1.5 1.5h-13Z M8.5 17.5a1.6 1.6 0 0 0 3 0" }],
  close: ["path", { d: "M5 5l10 10M15 5 5 15" }],
};

function drawIcon(name, className) {
  const svg = document.createElementNS(svgNs, "svg");
  svg.setAttribute("class", `icon ${className}`);
  svg.setAttribute("viewBox", "0 0 20 20");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  const [tag, attributes] = toneIcons[name];
  const shape = document.createElementNS(svgNs, tag);
  for (const [key, value] of Object.entries(attributes)) shape.setAttribute(key, value);
  svg.append(shape);
  return svg;
}

function localStorageOrNull() {
  try {
    const storage = window.localStorage;
    return storage ?? null;
  } catch {
    return null;
  }
}

export function mountLauncherNotifications({ preferences } = {}) {
  const store = createNotificationStore({ storage: localStorageOrNull() });
  const prefs = () => (preferences && typeof preferences.get === "function" ? preferences.get() : null);

  const trigger = document.getElementById("launcher-notifications-trigger");
  const badge = document.getElementById("launcher-notifications-count");
  const panel = document.getElementById("launcher-notifications-panel");
  const title = document.getElementById("launcher-notifications-title");
  const readAll = document.getElementById("launcher-notifications-read-all");
  const empty = document.getElementById("launcher-notifications-empty");
  const list = document.getElementById("launcher-notifications-list");
  const tools = trigger?.closest(".account-tools") ?? trigger;

  const notify = (notice) => {
    if (!notice || typeof notice !== "object") return;
    const { essential, ...entry } = notice;
    if (entry.kind === "failure" && essential !== true && prefs()?.localFailures === false) return;
    store.post(entry);
  };

  if (!trigger || !panel || !list) return notify;

  let entries = store.snapshot();
  let motion = null;
  const motionAllowed = () => typeof panel.animate === "function" && !reducedMotion.matches &&
    !document.documentElement.hasAttribute("data-static-motion");
  const isOpen = () => trigger.getAttribute("aria-expanded") === "true";

  const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

  function paintBadge() {
    const unread = entries.filter((e) => !e.read).length;
    const show = unread > 0 && prefs()?.unreadBadge !== false;
    if (badge) {
      badge.textContent = show ? String(unread) : "";
      badge.hidden = !show;
    }
    trigger.setAttribute("aria-label", unread > 0 ? `Notifications, ${unread} unread` : "Notifications");
  }

  function row(entry) {
    const item = document.createElement("li");
    item.className = entry.read ? "launcher-notice" : "launcher-notice is-unread";
    item.dataset.noticeId = entry.id;
    const read = document.createElement("button");
    read.type = "button";
    read.className = "launcher-notice-read";
    const tone = entry.tone === "success" ? "success" : entry.tone === "error" ? "error" : "info";
    read.append(drawIcon(tone, `launcher-notice-icon is-${tone}`));
    const body = document.createElement("span");
    body.className = "launcher-notice-body";
    const heading = document.createElement("strong");
    heading.textContent = entry.title;
    body.append(heading);
    if (entry.message) {
      const message = document.createElement("span");
      message.className = "launcher-notice-message";
      message.textContent = entry.message;
      body.append(message);
    }
    const time = document.createElement("time");
    time.className = "launcher-notice-time";
    const date = new Date(entry.createdAt);
    time.dateTime = date.toISOString();
    time.textContent = dateFormat.format(date);
    body.append(time);
    read.append(body);
    let label = entry.title;
    if (entry.message) label += `. ${entry.message}`;
    if (!entry.read) label += ". Mark as read";
    read.setAttribute("aria-label", label);
    read.addEventListener("click", () => store.markRead(entry.id));
    const dismiss = document.createElement("button");
    dismiss.type = "button";
    dismiss.className = "launcher-notice-dismiss";
    dismiss.setAttribute("aria-label", `Dismiss ${entry.title}`);
    dismiss.append(drawIcon("close", "launcher-notice-dismiss-icon"));
    dismiss.addEventListener("click", () => store.dismiss(entry.id));
    item.append(read, dismiss);
    return item;
  }

  function rebuild() {
    const focused = document.activeElement;
    const inList = focused instanceof Element && list.contains(focused);
    const focusedId = inList ? focused.closest(".launcher-notice")?.dataset.noticeId : null;
    const focusedRole = inList && focused.classList.contains("launcher-notice-dismiss") ? "dismiss" : "read";
    const onReadAll = focused === readAll;

    const unread = entries.some((e) => !e.read);
    if (readAll) readAll.disabled = !unread;
    if (empty) empty.hidden = entries.length > 0;
    list.replaceChildren(...entries.map(row));

    const firstButton = () => list.querySelector(".launcher-notice-read");
    if (inList) {
      const same = [...list.children].find((li) => li.dataset.noticeId === focusedId);
      const target = same?.querySelector(`.launcher-notice-${focusedRole}`) ?? firstButton() ?? title;
      target?.focus({ preventScroll: true });
    } else if (onReadAll && readAll?.disabled) {
      (firstButton() ?? title)?.focus({ preventScroll: true });
    }
  }

  function place() {
    const width = panel.getBoundingClientRect().width;
    const anchor = tools.getBoundingClientRect();
    const view = document.documentElement.clientWidth;
    const left = Math.max(12, Math.min(anchor.right - width, view - width - 12));
    panel.style.left = `${Math.round(left)}px`;
    panel.style.top = `${Math.round(anchor.bottom + 8)}px`;
    const bell = trigger.getBoundingClientRect();
    panel.style.transformOrigin = `${Math.round(bell.left + bell.width / 2 - left)}px 0`;
  }

  function stopMotion() {
    const running = motion;
    motion = null;
    running?.forEach((a) => a.cancel());
  }

  function open() {
    const wasHidden = panel.hidden;
    const pose = !wasHidden && motion ? getComputedStyle(panel) : null;
    stopMotion();
    panel.hidden = false;
    panel.inert = false;
    panel.removeAttribute("aria-hidden");
    trigger.setAttribute("aria-expanded", "true");
    place();
    title?.focus({ preventScroll: true });
    if (!motionAllowed()) return;
    const easing = "cubic-bezier(.16,1,.3,1)";
    if (pose) {
      motion = [panel.animate([{ opacity: pose.opacity, transform: pose.transform }, { opacity: 1, transform: "none" }],
        { duration: 275, easing })];
      return;
    }
    const effects = [panel.animate([
      { opacity: 0, transform: "translateY(-8px) scale(.96, .91)" },
      { opacity: 1, transform: "none" },
    ], { duration: 365, easing })];
    const head = panel.querySelector(".launcher-notifications-head");
    const top = list.scrollTop;
    const rows = [...list.children].filter((li) => li.offsetTop + li.offsetHeight > top &&
      li.offsetTop < top + list.clientHeight).slice(0, 5);
    const items = [head, ...(entries.length ? rows : [empty])].filter(Boolean);
    items.forEach((item, i) => effects.push(item.animate([
      { opacity: 0, transform: "translateY(-4px)" }, { opacity: 1, transform: "none" },
    ], { duration: 230, delay: 42 + 23 * i, easing, fill: "backwards" })));
    motion = effects;
  }

  function hide() {
    stopMotion();
    panel.hidden = true;
  }

  function close(returnFocus) {
    if (!isOpen()) return;
    trigger.setAttribute("aria-expanded", "false");
    panel.inert = true;
    panel.setAttribute("aria-hidden", "true");
    if (panel.contains(document.activeElement)) {
      if (returnFocus) trigger.focus({ preventScroll: true });
      else document.activeElement.blur();
    } else if (returnFocus) {
      trigger.focus({ preventScroll: true });
    }
    const pose = getComputedStyle(panel);
    if (!motionAllowed() || Number(pose.opacity) <= 0.01) {
      hide();
      return;
    }
    stopMotion();
    const exit = panel.animate([
      { opacity: pose.opacity, transform: pose.transform },
      { opacity: 0, transform: "translateY(-6px) scale(.975, .94)" },
    ], { duration: 190, easing: "cubic-bezier(.36,0,.65,1)", fill: "forwards" });
    motion = [exit];
    exit.finished.then(() => {
      if (motion && motion[0] === exit) hide();
    }, () => {});
  }

  panel.hidden = true;
  panel.inert = true;
  panel.setAttribute("aria-hidden", "true");
  trigger.setAttribute("aria-expanded", "false");

  trigger.addEventListener("click", () => {
    if (isOpen()) close(true);
    else open();
  });
  readAll?.addEventListener("click", () => store.markAllRead());
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || event.defaultPrevented || !isOpen()) return;
    event.preventDefault();
    close(true);
  });
  const outside = (target) => target instanceof Node && !panel.contains(target) && !trigger.contains(target);
  document.addEventListener("pointerdown", (event) => { if (isOpen() && outside(event.target)) close(false); }, true);
  document.addEventListener("focusin", (event) => { if (isOpen() && outside(event.target)) close(false); });
  window.addEventListener("hashchange", () => close(false));
  window.addEventListener("resize", () => { if (!panel.hidden) place(); });
  const stopIfStill = () => {
    if (motionAllowed()) return;
    stopMotion();
    if (!isOpen()) panel.hidden = true;
  };
  reducedMotion.addEventListener("change", stopIfStill);
  new MutationObserver(stopIfStill).observe(document.documentElement, { attributes: true, attributeFilter: ["data-static-motion"] });

  store.subscribe((snapshot) => {
    entries = snapshot;
    rebuild();
    paintBadge();
  });
  if (preferences && typeof preferences.subscribe === "function") preferences.subscribe(() => paintBadge());
  return notify;
}

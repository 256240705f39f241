// The "Launcher settings" dialog: edits the preferences store, resizes the window to presets, opens the
// launcher's data folder, shows the version and copies build information. Markup lives in the page; this
// module only binds to it, so markup that is missing leaves the rest working.
import { windowPresets } from "./launcher-preferences.js";

const savedText = "Saved on this device";
const unsavedText = "Applied for this session. Could not save on this device.";
const versionPattern = /^\d+\.\d+\.\d+(?:[-+][A-Za-z0-9_.-]{1,30})?$/;
const versionLimit = 160;
const sizeDelay = 240;
const easeOut = "cubic-bezier(.16, 1, .3, 1)";
const outgoingEase = "cubic-bezier(.35, .03, .35, 1)";
const systemMotion = window.matchMedia("(prefers-reduced-motion: reduce)");

// A rejection that is not a finished sentence is replaced by the caller's own.
function sentence(reason, fallback) {
  return typeof reason === "string" && reason.trim() !== "" ? reason : fallback;
}

export function validVersion(value) {
  return typeof value === "string" && value.length <= versionLimit && versionPattern.test(value) ? value : null;
}

export function mountLauncherSettings({ preferences, invoke, getVersion, canOpen = () => true } = {}) {
  const dialog = document.getElementById("launcher-settings-dialog");
  if (!dialog || !preferences) return;
  const byId = (id) => document.getElementById(id);
  const desktop = typeof invoke === "function";
  const root = document.documentElement;
  const nav = dialog.querySelector(".launcher-settings-nav");
  const tabs = nav ? [...nav.querySelectorAll('[role="tab"]')] : [];
  const content = dialog.querySelector(".launcher-settings-content");
  const stage = dialog.querySelector(".launcher-settings-stage");
  const feedback = byId("launcher-settings-feedback");
  const versionLine = byId("launcher-settings-version");
  const resetRow = byId("launcher-reset-confirm");
  const resetButton = byId("launcher-reset-settings");
  const panelOf = (tab) => (tab ? byId(tab.getAttribute("aria-controls") ?? "") : null);

  let active = tabs.find((t) => t.getAttribute("aria-selected") === "true") ?? tabs[0] ?? null;
  let version = null;
  let asking = false;
  let motion = null; // the running tab change: { effects, outgoing }
  let sizeTimer = 0;
  let opener = null; // what held focus when the dialog opened

  for (const control of dialog.querySelectorAll("[data-launcher-desktop]")) {
    if (!desktop) control.disabled = true;
  }
  // The update rows belong to the update module, which takes them over when it mounts; until then a
  // press would have nothing to answer it.
  const checkNow = byId("launcher-update-check");
  if (checkNow) checkNow.disabled = true;

  const indicator = document.createElement("span");
  indicator.className = "launcher-settings-tab-indicator";
  indicator.setAttribute("aria-hidden", "true");
  indicator.hidden = true;
  nav?.prepend(indicator);

  function motionAllowed() {
    return typeof dialog.animate === "function" && !systemMotion.matches &&
      !preferences.get().reduceMotion && !root.hasAttribute("data-static-motion");
  }

  function say(text, error = false) {
    if (!feedback) return;
    feedback.textContent = text;
    feedback.toggleAttribute("data-error", error);
  }

  // ---- Store to controls ------------------------------------------------------------------

  const bound = [...dialog.querySelectorAll("[data-launcher-pref]")];
  const swatches = [...dialog.querySelectorAll("[data-launcher-color]")];

  function show(record) {
    for (const control of bound) {
      const value = record[control.dataset.launcherPref];
      if (control instanceof HTMLInputElement && control.type === "checkbox") {
        control.checked = value === true;
      } else if ("value" in control && typeof value === "string" && control.value !== value) {
        control.value = value;
      }
    }
    for (const swatch of swatches) {
      swatch.setAttribute("aria-pressed", String(swatch.dataset.launcherColor === record.accent));
    }
  }

  preferences.subscribe((record) => {
    show(record);
    if (record.reduceMotion) {
      stopMotion();
      place();
    }
  });

  // ---- Indicator and tabs -----------------------------------------------------------------

  function indicatorBox(tab) {
    return { x: tab.offsetLeft, y: tab.offsetTop, width: tab.offsetWidth, height: tab.offsetHeight };
  }

  function place() {
    if (!dialog.open || !active || !nav) return;
    const box = indicatorBox(active);
    indicator.hidden = false;
    indicator.style.transform = `translate(${box.x}px, ${box.y}px)`;
    indicator.style.width = `${box.width}px`;
    indicator.style.height = `${box.height}px`;
    nav.setAttribute("data-has-indicator", "");
  }

  function stopMotion() {
    const running = motion;
    if (!running) return;
    motion = null;
    for (const effect of running.effects) effect.cancel();
    running.outgoing?.remove();
    dialog.removeAttribute("data-tab-motion");
  }

  function outgoingCopy(panel) {
    const copy = panel.cloneNode(true);
    for (const element of [copy, ...copy.querySelectorAll("*")]) {
      for (const name of ["id", "for", "name", "aria-labelledby", "aria-controls", "aria-describedby"]) {
        element.removeAttribute(name);
      }
    }
    copy.className = `${panel.className} launcher-settings-outgoing`.trim();
    copy.inert = true;
    copy.setAttribute("aria-hidden", "true");
    copy.hidden = false;
    copy.style.position = "absolute";
    copy.style.left = `${panel.offsetLeft}px`;
    copy.style.top = `${panel.offsetTop - (content?.scrollTop ?? 0)}px`;
    copy.style.width = `${panel.offsetWidth}px`;
    copy.style.margin = "0";
    copy.style.pointerEvents = "none";
    return copy;
  }

  function select(tab, { focus = false } = {}) {
    if (!tab) return;
    const previous = active;
    if (dialog.open && tab === previous && !panelOf(tab)?.hidden) {
      if (focus) tab.focus();
      return;
    }
    const focusWasInside = Boolean(previous && panelOf(previous)?.contains(document.activeElement));
    const animated = dialog.open && previous && previous !== tab && motionAllowed();
    // Measured before anything changes, so a change during a running one starts where it is shown.
    const oldHeight = dialog.offsetHeight;
    const oldBox = animated && !indicator.hidden ? indicatorBox(previous) : null;
    const oldPanel = panelOf(previous);
    const copy = animated && oldPanel && stage && !oldPanel.hidden ? outgoingCopy(oldPanel) : null;
    stopMotion();

    active = tab;
    for (const t of tabs) {
      const on = t === tab;
      t.setAttribute("aria-selected", String(on));
      t.tabIndex = on ? 0 : -1;
      const panel = panelOf(t);
      if (panel) panel.hidden = !on;
    }
    if (content) content.scrollTop = 0;
    if (resetRow) resetRow.hidden = true;
    say(savedText);
    place();
    if (focus || focusWasInside) tab.focus();

    if (!animated) return;
    const direction = Math.sign(tabs.indexOf(tab) - tabs.indexOf(previous)) || 1;
    const effects = [];
    if (copy) stage.append(copy);
    dialog.setAttribute("data-tab-motion", "");
    if (copy) {
      effects.push(copy.animate([
        { opacity: 1, transform: "none" },
        { opacity: 0, transform: `translateX(${-20 * direction}px) scale(.975)` },
      ], { duration: 205, easing: outgoingEase, fill: "forwards" }));
    }
    const incoming = panelOf(tab);
    if (incoming) {
      effects.push(incoming.animate([
        { opacity: 0, transform: `translate(${27 * direction}px, 3px) scale(.983)` },
        { opacity: 1, transform: "none" },
      ], { duration: 365, delay: 48, easing: easeOut, fill: "backwards" }));
    }
    const newHeight = dialog.offsetHeight;
    if (Math.abs(newHeight - oldHeight) > 1) {
      effects.push(dialog.animate([{ height: `${oldHeight}px` }, { height: `${newHeight}px` }],
        { duration: 465, easing: easeOut }));
    }
    if (oldBox) {
      const box = indicatorBox(tab);
      effects.push(indicator.animate([
        { transform: `translate(${oldBox.x}px, ${oldBox.y}px)`, width: `${oldBox.width}px`, height: `${oldBox.height}px` },
        { transform: `translate(${box.x}px, ${box.y}px)`, width: `${box.width}px`, height: `${box.height}px` },
      ], { duration: 430, easing: easeOut }));
    }
    const running = { effects, outgoing: copy };
    motion = running;
    Promise.all(effects.map((e) => e.finished)).then(() => {
      if (motion !== running) return;
      motion = null;
      copy?.remove();
      dialog.removeAttribute("data-tab-motion");
    }, () => {});
  }

  for (const tab of tabs) {
    tab.addEventListener("click", () => select(tab, { focus: true }));
    tab.addEventListener("keydown", (event) => {
      const at = tabs.indexOf(tab);
      const last = tabs.length - 1;
      const to = {
        ArrowRight: at === last ? 0 : at + 1,
        ArrowDown: at === last ? 0 : at + 1,
        ArrowLeft: at === 0 ? last : at - 1,
        ArrowUp: at === 0 ? last : at - 1,
        Home: 0,
        End: last,
      }[event.key];
      if (to === undefined || event.altKey || event.ctrlKey || event.metaKey) return;
      event.preventDefault();
      select(tabs[to], { focus: true });
    });
  }

  // ---- Opening and closing ----------------------------------------------------------------

  const otherDialogOpen = () => [...document.querySelectorAll("dialog[open]")].some((d) => d !== dialog);

  function askVersion() {
    if (version || asking || typeof getVersion !== "function") return;
    asking = true;
    Promise.resolve().then(() => getVersion()).then((value) => {
      const valid = validVersion(value);
      if (!valid || version) return;
      version = valid;
      if (versionLine) versionLine.textContent = `Launcher ${valid} · Windows`;
    }, () => {}).finally(() => { asking = false; });
  }

  function open() {
    if (dialog.open || !canOpen() || otherDialogOpen()) return;
    const marked = tabs.find((t) => t.getAttribute("aria-selected") === "true") ?? tabs[0] ?? null;
    select(marked);
    opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body
      ? document.activeElement : null;
    dialog.showModal();
    place();
    askVersion();
  }

  byId("launcher-settings-trigger")?.addEventListener("click", () => open());
  // The close event comes a task later; what closing undoes is undone at once when this module closes.
  function closed() {
    stopMotion();
    indicator.hidden = true;
    nav?.removeAttribute("data-has-indicator");
    // Focus goes back to what held it before opening, unless it has already moved on elsewhere.
    const focused = document.activeElement;
    const stranded = !focused || focused === document.body || dialog.contains(focused);
    if (opener?.isConnected && stranded) opener.focus();
    opener = null;
  }
  function close() {
    dialog.close();
    closed();
  }
  byId("launcher-settings-close")?.addEventListener("click", () => close());
  dialog.addEventListener("close", closed);

  document.addEventListener("keydown", (event) => {
    if (event.key !== "," || !event.ctrlKey || event.altKey || event.metaKey || event.repeat) return;
    if (!canOpen() || (!dialog.open && otherDialogOpen())) return;
    event.preventDefault();
    if (dialog.open) close();
    else open();
  });

  const replace = () => {
    stopMotion();
    place();
  };
  window.addEventListener("resize", replace);
  systemMotion.addEventListener("change", () => {
    if (systemMotion.matches) replace();
  });

  // ---- Preference controls ----------------------------------------------------------------

  const innerSize = () => ({ width: window.innerWidth, height: window.innerHeight });

  function save(patch) {
    const saved = preferences.set(patch);
    show(preferences.get());
    if (saved) say(savedText);
    else say(unsavedText, true);
  }

  for (const control of bound) {
    control.addEventListener("change", () => {
      const name = control.dataset.launcherPref;
      if (control instanceof HTMLInputElement && control.type === "checkbox") {
        const on = control.checked;
        save(name === "rememberWindow" ? { rememberWindow: on, windowSize: on ? innerSize() : null } : { [name]: on });
      } else {
        save({ [name]: control.value });
      }
    });
  }
  for (const swatch of swatches) {
    swatch.addEventListener("click", () => save({ accent: swatch.dataset.launcherColor }));
  }

  // ---- Desktop actions ----------------------------------------------------------------------

  function run(button, command, args, success, fallback) {
    if (!desktop || button.disabled) return;
    button.disabled = true;
    let pending;
    try {
      pending = Promise.resolve(invoke(command, args));
    } catch (error) {
      pending = Promise.reject(error);
    }
    pending.then(() => say(success), (reason) => say(sentence(reason, fallback), true))
      .finally(() => { button.disabled = false; });
  }

  for (const button of dialog.querySelectorAll("[data-window-preset]")) {
    button.addEventListener("click", () => {
      const preset = windowPresets[button.dataset.windowPreset];
      if (!preset || !Object.hasOwn(windowPresets, button.dataset.windowPreset)) return;
      run(button, "resize_launcher_window", { width: preset.width, height: preset.height },
        "Window resized.", "Could not resize the window.");
    });
  }
  for (const button of dialog.querySelectorAll("[data-launcher-folder]")) {
    button.addEventListener("click", () => {
      run(button, "open_launcher_storage", { folder: "launcher" }, "Opened in File Explorer.", "Could not open this folder.");
    });
  }

  // Restoring the remembered size and keeping it current happen only in the desktop window.
  if (desktop) {
    const record = preferences.get();
    if (record.rememberWindow && record.windowSize) {
      Promise.resolve()
        .then(() => invoke("resize_launcher_window", { width: record.windowSize.width, height: record.windowSize.height }))
        .catch(() => {});
    }
    window.addEventListener("resize", () => {
      if (!preferences.get().rememberWindow) return;
      clearTimeout(sizeTimer);
      sizeTimer = setTimeout(() => {
        if (preferences.get().rememberWindow && !document.hidden) preferences.set({ windowSize: innerSize() });
      }, sizeDelay);
    });
  }

  // ---- Inbox, build information, reset ------------------------------------------------------

  byId("launcher-open-inbox")?.addEventListener("click", () => {
    close();
    const bell = byId("launcher-notifications-trigger");
    if (bell && bell.getAttribute("aria-expanded") !== "true") bell.click();
  });

  byId("launcher-copy-build")?.addEventListener("click", () => {
    const text = version ? `Orvel ${version} (Windows)` : "Orvel Launcher";
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(() => say("Build info copied."), () => say("Clipboard access is unavailable.", true));
  });

  resetButton?.addEventListener("click", () => {
    if (!resetRow) return;
    resetRow.hidden = false;
    byId("launcher-reset-cancel")?.focus();
  });
  byId("launcher-reset-cancel")?.addEventListener("click", () => {
    if (resetRow) resetRow.hidden = true;
    resetButton?.focus();
  });
  byId("launcher-reset-apply")?.addEventListener("click", () => {
    const saved = preferences.reset();
    show(preferences.get());
    if (resetRow) resetRow.hidden = true;
    resetButton?.focus();
    if (saved) say("Launcher preferences restored.");
    else say("Defaults applied for this session only.", true);
  });
}

// Hosting the shown modpack's world on the local network: the "Host server" button of the modpack
// page and the server dialog with its setup form, live status, address, console and stop. The
// session belongs to the back end and outlives the dialog; everything here is learnt by polling,
// and `revision` drops answers that a newer load, start, stop or modpack change has overtaken.
import { errorText } from "./minecraft-launch.js";

const pollInterval = 1250;
// Within this distance of the bottom the console follows new output; further up it stays put.
const followSlack = 35;
const worldLimit = 2048;
const worldNameLimit = 255;
const lineCount = 96;
const lineLimit = 1400;
const detailLimit = 600;
const noticeLimit = 400;
const heightMotion = { duration: 420, easing: "cubic-bezier(.16,1,.3,1)" };
const motionGroup = "minecraft-host";
const closeBlockedEvent = "orvel-host-close-blocked";
const livePhases = new Set(["preparing", "running", "stopping"]);
const phaseLabels = {
  preparing: "Starting server",
  running: "Server online",
  stopping: "Saving world",
  stopped: "Server stopped",
  failed: "Server couldn’t start",
};

const isLive = (session) => Boolean(session && livePhases.has(session.phase));
const text = (value, limit) => (typeof value === "string" ? value.slice(0, limit) : "");

// A back-end answer is taken only in the shape the panel draws; anything else counts as none.
export function readSession(value) {
  if (!value || typeof value !== "object") return null;
  if (typeof value.packId !== "string" || !value.packId) return null;
  if (typeof value.sessionId !== "string" || !value.sessionId) return null;
  if (typeof value.phase !== "string") return null;
  const lines = Array.isArray(value.lines)
    ? value.lines.slice(-lineCount).map((line) => text(line, lineLimit))
    : [];
  const address = typeof value.address === "string" && value.address ? value.address.slice(0, 80) : null;
  return {
    packId: value.packId,
    sessionId: value.sessionId.slice(0, 64),
    world: text(value.world, worldNameLimit),
    phase: value.phase.slice(0, 16),
    detail: text(value.detail, detailLimit),
    address,
    canStop: value.canStop === true,
    lines,
  };
}

export function readOverview(value) {
  if (!value || typeof value !== "object") return null;
  const worlds = Array.isArray(value.worlds)
    ? value.worlds.slice(0, worldLimit).filter((world) => typeof world === "string" && world && world.length <= worldNameLimit)
    : [];
  const maxRam = Number.isFinite(value.maxRam) ? Math.min(16, Math.max(0, Math.floor(value.maxRam))) : 0;
  const reason = typeof value.reason === "string" && value.reason ? value.reason.slice(0, detailLimit) : null;
  return { worlds, maxRam, reason, current: readSession(value.current) };
}

// Most polls bring back what is already drawn; comparing is cheaper than redrawing.
function sameSession(a, b) {
  if (a === b) return true;
  if (!a || !b) return false;
  for (const key of ["packId", "sessionId", "world", "phase", "detail", "address", "canStop"]) {
    if (a[key] !== b[key]) return false;
  }
  return a.lines.length === b.lines.length && a.lines.every((line, i) => line === b.lines[i]);
}

// The fill of a range's track, 0 to 1; a range that cannot move is empty.
export function sliderFraction(value, min, max) {
  if (!(max > min)) return 0;
  return Math.min(1, Math.max(0, (value - min) / (max - min)));
}

export function mountMinecraftHost({ invoke, reveal = () => null, notify = () => {} } = {}) {
  const byId = (id) => document.getElementById(id);
  const root = document.documentElement;
  const trigger = byId("pack-host");
  const dialog = byId("minecraft-host-dialog");
  const el = {
    packLine: byId("minecraft-host-pack"),
    title: byId("minecraft-host-title"),
    close: byId("minecraft-host-close"),
    body: byId("minecraft-host-body"),
    form: byId("minecraft-host-form"),
    world: byId("minecraft-host-world"),
    memory: byId("minecraft-host-memory"),
    memoryValue: byId("minecraft-host-memory-value"),
    players: byId("minecraft-host-players"),
    playersValue: byId("minecraft-host-players-value"),
    port: byId("minecraft-host-port"),
    accept: byId("minecraft-host-accept"),
    eula: byId("minecraft-host-eula"),
    start: byId("minecraft-host-start"),
    state: byId("minecraft-host-state"),
    stateTitle: byId("minecraft-host-state-title"),
    worldName: byId("minecraft-host-world-name"),
    addressRow: byId("minecraft-host-address-row"),
    address: byId("minecraft-host-address"),
    copy: byId("minecraft-host-copy"),
    join: byId("minecraft-host-join"),
    consoleToggle: byId("minecraft-host-console-toggle"),
    stop: byId("minecraft-host-stop"),
    back: byId("minecraft-host-back"),
    console: byId("minecraft-host-console"),
    message: byId("minecraft-host-message"),
  };
  const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");
  const motionAllowed = () => !reducedMotion.matches && !root.hasAttribute("data-static-motion");

  let pack = null;
  let clientRun = null;
  let status = null;
  let overview = null;
  let dismissed = "";
  let error = "";
  let note = "";
  let busy = false;
  let logOpen = false;
  let polling = null; // the status request in flight
  let revision = 0;
  let loading = false;
  let rendered = "";
  let heightAnimation = null;
  let triggerShown = false;

  const ownSession = () =>
    status && pack && status.packId === pack.id && status.sessionId !== dismissed ? status : null;
  const hostingAvailable = () => Boolean(invoke) && Boolean(pack) && clientRun?.status === "running";

  const setText = (element, value) => {
    if (element && element.textContent !== value) element.textContent = value;
  };
  const show = (element, shown) => {
    if (element && element.hidden === shown) element.hidden = !shown;
  };
  const disable = (element, disabled) => {
    if (element && element.disabled !== disabled) element.disabled = disabled;
  };

  // ---- Sliders ---------------------------------------------------------------------------------

  function paintSlider(input, valueText, suffix) {
    if (!input) return;
    const value = Number(input.value);
    const fraction = sliderFraction(value, Number(input.min), Number(input.max));
    // The page policy refuses style attributes; a CSSOM write is allowed.
    input.style.setProperty("--host-slider-progress", String(fraction));
    const label = `${value}${suffix}`;
    setText(valueText, label);
    if (suffix) input.setAttribute("aria-valuetext", label);
  }
  const paintSliders = () => {
    paintSlider(el.memory, el.memoryValue, " GB");
    paintSlider(el.players, el.playersValue, "");
  };

  // ---- Drawing ---------------------------------------------------------------------------------

  function cancelHeightMotion() {
    heightAnimation?.cancel();
    heightAnimation = null;
    dialog?.removeAttribute("data-layout-motion");
  }

  function render() {
    const own = ownSession();
    const ownLive = isLive(own);
    const available = hostingAvailable();

    // 1. The trigger.
    if (trigger) {
      const wanted = available || ownLive;
      trigger.hidden = !wanted;
      if (wanted && !triggerShown) reveal(trigger, 80, 8);
      triggerShown = wanted;
      trigger.toggleAttribute("data-live", ownLive);
      setText(trigger.lastElementChild, ownLive ? "Manage server" : "Host server");
    }
    if (!dialog?.open) return;

    // 2. The view name, and the height it leaves.
    const view = own ? `${own.phase}${logOpen ? ":console" : ""}` : overview ? "setup" : "loading";
    const changed = view !== rendered;
    let before = 0;
    if (changed) {
      cancelHeightMotion();
      if (motionAllowed()) before = dialog.getBoundingClientRect().height;
    }

    // 3.
    let blocking = overview?.reason ?? null;
    if (!blocking && isLive(status) && !own) blocking = "A different modpack is already hosting.";

    // 4.
    setText(el.packLine, pack?.name ? String(pack.name).slice(0, 120) : "Minecraft");
    setText(el.title, own ? "Orvel Host" : "Host a server");
    const phase = own ? own.phase : "setup";
    if (dialog.dataset.phase !== phase) dialog.dataset.phase = phase;

    // 5.
    show(el.form, !own && Boolean(overview) && !blocking);
    show(el.state, Boolean(own));

    // 6. The footer.
    let footer = "";
    if (error) footer = error;
    else if (note) footer = note;
    else if (own?.detail) footer = own.detail;
    else if (blocking) footer = blocking;
    else if (loading) footer = "Looking for worlds…";
    else if (!overview) footer = "Server setup is unavailable.";
    else if (!overview.worlds.length) footer = "No worlds found. Create a world in this modpack first.";
    setText(el.message, footer);
    el.message?.toggleAttribute("data-error", Boolean(error) || own?.phase === "failed");

    // 7. What may be used.
    const hasWorlds = Boolean(overview?.worlds.length);
    disable(el.start, busy || !available || !el.accept?.checked || !el.world?.value || Boolean(blocking));
    disable(el.world, busy || !hasWorlds);
    disable(el.memory, busy || !(Number(el.memory?.max) > Number(el.memory?.min)));
    disable(el.players, busy);
    disable(el.port, busy);

    // 8. The live panel.
    if (own) {
      setText(el.stateTitle, phaseLabels[own.phase] ?? "Server");
      setText(el.worldName, own.world);
      const reachable = own.phase === "running" && Boolean(own.address);
      show(el.addressRow, reachable);
      show(el.join, reachable);
      if (reachable) setText(el.address, own.address);
    }

    // 9.
    show(el.stop, ownLive);
    disable(el.stop, busy || !own?.canStop);
    show(el.back, Boolean(own) && !ownLive);

    // 10. The console: one text block, following the end when the reader is near it.
    const consoleShown = Boolean(own) && logOpen;
    el.consoleToggle?.setAttribute("aria-expanded", String(consoleShown));
    if (el.console) {
      if (consoleShown) {
        const wasShown = !el.console.hidden;
        const follow = !wasShown ||
          el.console.scrollHeight - el.console.scrollTop - el.console.clientHeight <= followSlack;
        show(el.console, true);
        setText(el.console, own.lines.length ? own.lines.join("\n") : "Waiting for server output…");
        if (follow) el.console.scrollTop = el.console.scrollHeight;
      } else {
        show(el.console, false);
      }
    }

    // 11. The height motion and the entrance of the new content.
    if (changed) {
      rendered = view;
      if (before && motionAllowed() && typeof dialog.animate === "function") {
        const after = dialog.getBoundingClientRect().height;
        if (Math.abs(after - before) > 1) {
          dialog.setAttribute("data-layout-motion", "");
          const animation = dialog.animate([{ height: `${before}px` }, { height: `${after}px` }], heightMotion);
          heightAnimation = animation;
          const done = () => {
            if (heightAnimation !== animation) return;
            heightAnimation = null;
            dialog.removeAttribute("data-layout-motion");
          };
          animation.addEventListener("finish", done);
          animation.addEventListener("cancel", done);
        }
        const content = own ? el.state : el.form;
        if (content && !content.hidden) {
          [...content.children].filter((child) => !child.hidden)
            .forEach((child, i) => reveal(child, 18 + 27 * i, 8, motionGroup));
        }
      }
    }
  }

  // ---- Requests --------------------------------------------------------------------------------

  function fillWorlds(worlds) {
    if (!el.world) return;
    const options = worlds.length
      ? worlds.map((world) => {
        const option = document.createElement("option");
        option.value = world;
        option.textContent = world;
        return option;
      })
      : [Object.assign(document.createElement("option"), { value: "", textContent: "No worlds available" })];
    el.world.replaceChildren(...options);
    el.world.selectedIndex = 0;
  }

  async function load() {
    if (!invoke || !pack) return;
    revision += 1;
    const mine = revision;
    const id = pack.id;
    error = "";
    note = "";
    loading = true;
    render();
    try {
      const answer = readOverview(await invoke("minecraft_host_overview", { id }));
      if (mine !== revision) return;
      if (!answer) throw null;
      status = answer.current;
      overview = answer;
      fillWorlds(answer.worlds);
      if (el.memory) {
        el.memory.max = String(Math.max(2, answer.maxRam));
        el.memory.value = String(Math.max(2, Math.min(4, answer.maxRam)));
      }
      paintSliders();
    } catch (reason) {
      if (mine === revision) error = errorText(reason, "Could not load this modpack’s worlds.");
    } finally {
      if (mine === revision) {
        loading = false;
        render();
      }
    }
  }

  async function start() {
    if (!pack || !overview || busy || !el.start || el.start.disabled) return;
    if (el.form && !el.form.checkValidity()) {
      el.form.reportValidity();
      return;
    }
    busy = true;
    error = "";
    note = "";
    revision += 1;
    render();
    const options = {
      world: el.world.value,
      memory: Number(el.memory.value),
      players: Number(el.players.value),
      port: Number(el.port.value),
      acceptedEula: el.accept.checked,
    };
    try {
      const session = readSession(await invoke("start_minecraft_host", { id: pack.id, options }));
      if (session) {
        status = session;
        dismissed = "";
        logOpen = false;
      }
    } catch (reason) {
      error = errorText(reason, "The server could not start.");
    } finally {
      busy = false;
      render();
    }
  }

  async function stop() {
    const own = ownSession();
    if (busy || !own?.canStop || !pack) return;
    busy = true;
    error = "";
    note = "";
    revision += 1;
    render();
    try {
      await invoke("stop_minecraft_host", { id: pack.id });
    } catch (reason) {
      error = errorText(reason, "The server could not stop.");
    } finally {
      busy = false;
      await refresh();
      render();
    }
  }

  // One status request; a newer action that began meanwhile makes its answer stale.
  function requestStatus() {
    const mine = revision;
    polling = (async () => {
      try {
        const answer = await invoke("minecraft_host_status");
        if (mine !== revision || busy) return;
        const next = readSession(answer);
        if (sameSession(status, next)) return;
        // A copy note is news of the moment: a session that moves on to another phase replaces it.
        if (note && (next?.phase !== status?.phase || next?.sessionId !== status?.sessionId)) note = "";
        status = next;
        render();
      } catch {
        // A passing interruption leaves the last status on view.
      } finally {
        polling = null;
      }
    })();
    return polling;
  }

  function poll() {
    if (!invoke || polling || busy) return;
    if (!dialog?.open && !isLive(status) && clientRun?.status !== "running") return;
    requestStatus();
  }

  // After a stop the panel asks at once, waiting for a request already on its way to settle first.
  async function refresh() {
    if (!invoke) return;
    if (polling) await polling;
    await requestStatus();
  }

  // ---- Controls --------------------------------------------------------------------------------

  function open() {
    if (!invoke || !pack || !dialog) return;
    if (document.querySelector("dialog[open]")) return;
    overview = null;
    logOpen = false;
    if (el.accept) el.accept.checked = false;
    rendered = "";
    dialog.showModal();
    load();
  }

  trigger?.addEventListener("click", open);
  el.close?.addEventListener("click", () => dialog?.close());
  dialog?.addEventListener("close", cancelHeightMotion);
  el.form?.addEventListener("submit", (event) => {
    event.preventDefault();
    start();
  });
  for (const [input, valueText, suffix] of [[el.memory, el.memoryValue, " GB"], [el.players, el.playersValue, ""]]) {
    input?.addEventListener("input", () => paintSlider(input, valueText, suffix));
  }
  el.world?.addEventListener("change", render);
  el.accept?.addEventListener("change", render);
  el.stop?.addEventListener("click", stop);
  el.back?.addEventListener("click", () => {
    const own = ownSession();
    if (own) dismissed = own.sessionId;
    if (el.accept) el.accept.checked = false;
    logOpen = false;
    load();
  });
  el.consoleToggle?.addEventListener("click", () => {
    logOpen = !logOpen;
    render();
  });
  el.copy?.addEventListener("click", () => {
    const address = ownSession()?.address;
    if (!address) return;
    const selectAddress = () => {
      const selection = window.getSelection();
      if (selection && el.address) selection.selectAllChildren(el.address);
      note = "Address selected. Press Ctrl+C to copy.";
      render();
    };
    let copying;
    try {
      copying = navigator.clipboard.writeText(address);
    } catch (reason) {
      copying = Promise.reject(reason);
    }
    copying.then(() => {
      note = "Server address copied.";
      render();
    }, selectAddress);
  });
  el.address?.addEventListener("click", () => window.getSelection()?.selectAllChildren(el.address));
  el.eula?.addEventListener("click", () => {
    if (!invoke) return;
    invoke("open_minecraft_host_eula").catch((reason) => {
      error = errorText(reason, "Could not open the Minecraft EULA.");
      render();
    });
  });

  paintSliders();

  if (invoke) {
    window.setInterval(poll, pollInterval);
    const shell = window.__ORVEL_SHELL__;
    try {
      Promise.resolve(shell?.listen?.(closeBlockedEvent, (event) => {
        const message = text(event?.payload, noticeLimit).trim();
        notify({ kind: "failure", tone: "info", title: "Orvel Host", message });
        if (!polling) requestStatus();
      })).catch(() => {});
    } catch {
      // Without the event the window's close still stops the server; only the notice is missed.
    }
  }

  return {
    update(nextPack, run) {
      const shown = nextPack && typeof nextPack === "object" && typeof nextPack.id === "string" && nextPack.id
        ? nextPack : null;
      if ((shown?.id ?? null) !== (pack?.id ?? null)) {
        revision += 1;
        if (dialog?.open) dialog.close();
        overview = null;
      }
      pack = shown;
      clientRun = run && typeof run === "object" ? run : null;
      render();
    },
  };
}

// Playing Minecraft: the play dialog of the game home, the Microsoft account dialog, and the launch
// controls and live console of the modpack page. The back end announces nothing about a launch, so
// everything here is learnt by polling; answers that a newer request, a start or a close has
// overtaken are dropped by their tickets.
import { packOptionLabel, setStatus } from "./game-settings.js";

const motionGroup = "minecraft-launch";
const pollInterval = 950;
const consoleLimit = 960;
// Within this distance of the bottom the console follows new output; further up it stays put.
const followSlack = 60;
const textLimit = 8192;
const detailLimit = 600;
const stateLabels = { preparing: "Starting", running: "Running", exited: "Closed", failed: "Failed" };
const levelLabels = { info: "STEP", success: "OK", output: "GAME", warning: "WARN", error: "ERROR" };
const timeFormat = new Intl.DateTimeFormat(undefined, {
  hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23",
});

// A text rejection is the back end's sentence; the sign-in commands reject with a record whose
// message is; anything else gets the fallback of the place. A sign-in code is never shown.
export function errorText(reason, fallback) {
  if (typeof reason === "string" && reason.trim()) return reason.slice(0, detailLimit);
  if (reason && typeof reason === "object" && typeof reason.message === "string" && reason.message.trim()) {
    return reason.message.slice(0, detailLimit);
  }
  return fallback;
}

const isActive = (run) => run?.status === "preparing" || run?.status === "running";

function readRun(run) {
  if (!run || typeof run !== "object") return null;
  if (typeof run.packId !== "string" || !run.packId || typeof run.runId !== "string" || !run.runId) return null;
  if (typeof run.status !== "string") return null;
  const progress = Number.isFinite(run.progress) ? Math.min(100, Math.max(0, Math.round(run.progress))) : 0;
  const detail = typeof run.detail === "string" ? run.detail.slice(0, detailLimit) : "";
  return { packId: run.packId, runId: run.runId, status: run.status.slice(0, 40), detail, progress };
}

function readLine(line) {
  if (!line || typeof line !== "object" || !Number.isInteger(line.sequence) || line.sequence < 1) return null;
  return {
    sequence: line.sequence,
    time: line.time,
    level: typeof line.level === "string" ? line.level : "",
    source: typeof line.source === "string" ? line.source : "",
    text: typeof line.text === "string" ? line.text.slice(0, textLimit) : "",
  };
}

function readPack(pack) {
  if (!pack || typeof pack !== "object" || typeof pack.id !== "string" || !pack.id) return null;
  return pack;
}

export function detailHash(id) {
  return `#modpacks/${encodeURIComponent(id)}`;
}

export function mountMinecraftLaunch({ invoke, reveal, notify, activeRoute, mountHost } = {}) {
  const byId = (id) => document.getElementById(id);
  const route = typeof activeRoute === "function" ? activeRoute : () => "";
  const homePlay = byId("minecraft-play");
  const playDialog = byId("minecraft-play-dialog");
  const playForm = byId("minecraft-play-form");
  const playSelect = byId("minecraft-play-pack");
  const playStatus = byId("minecraft-play-status");
  const playCreate = byId("minecraft-play-create");
  const playSubmit = byId("minecraft-play-submit");
  const manage = byId("minecraft-account-manage");
  const accountDialog = byId("minecraft-account-dialog");
  const accountText = byId("minecraft-account-text");
  const disconnect = byId("minecraft-account-disconnect");
  const connect = byId("minecraft-account-connect");
  // The modpack page's controls are looked up when used: that page may put them in later.
  const detail = (id) => byId(id);

  let packs = [];
  let runs = new Map();
  let pack = null;
  let startup = "";
  let startupOwner = null;
  let lastLaunched = "";
  let chooserTicket = 0;
  let signInTicket = 0;
  let pendingPack = null;
  let authBusy = false;
  let pollBusy = false;
  let linesBusy = false;
  let launchRevision = 0;
  let consoleTicket = 0;
  let consoleRun = "";
  let after = 0;
  let lines = [];
  let clipped = false;
  let filter = "all";
  const notices = new Set();
  // A failure shown in the status line outlasts the redraws that follow it: it gives way to the next
  // attempt, another modpack, or a run of this modpack that becomes active.
  let statusNote = null;

  const host = typeof mountHost === "function" ? mountHost({ invoke, reveal, notify }) : null;
  const anyActive = () => [...runs.values()].some(isActive);
  const isOpen = (dialog) => Boolean(dialog?.open);
  const consoleOpen = () => {
    const panel = detail("pack-console-panel");
    return Boolean(panel && !panel.hidden);
  };

  function showModal(dialog) {
    if (dialog && !dialog.open) dialog.showModal();
  }

  function showLaunchStatus(text) {
    statusNote = text;
    setStatus(detail("pack-launch-status"), text, true);
  }

  // ---- Redraw ---------------------------------------------------------------------------------

  function drawPack() {
    const run = pack ? runs.get(pack.id) : undefined;
    host?.update?.(pack, run);
    const play = detail("pack-play");
    if (play) {
      play.hidden = !pack || !invoke;
      const otherActive = [...runs.values()].some((other) => isActive(other) && other.packId !== pack?.id);
      play.disabled = Boolean(startup) || isActive(run) || otherActive;
      let label = "Play";
      if (run?.status === "running") label = "Running";
      else if (run?.status === "preparing" || (pack && startup === pack.id)) label = "Starting…";
      const span = play.lastElementChild;
      if (span && span.tagName === "SPAN") span.textContent = label;
      if (otherActive) play.setAttribute("aria-description", "Another Minecraft modpack is running");
      else play.removeAttribute("aria-description");
    }
    const consoleButton = detail("pack-console");
    if (consoleButton) {
      const show = Boolean(pack && run);
      if (show && consoleButton.hidden) {
        consoleButton.hidden = false;
        reveal?.(consoleButton, 0, 7, motionGroup);
      } else if (!show) {
        consoleButton.hidden = true;
      }
    }
    if (run) {
      const state = detail("pack-console-state");
      // Every poll comes here: only what changed is written, so a steady run leaves the page's
      // layout clean for the console's redraw that follows.
      if (state) {
        const label = stateLabels[run.status] ?? run.status;
        if (state.textContent !== label) state.textContent = label;
        if (state.dataset.state !== run.status) state.dataset.state = run.status;
      }
      const progress = detail("pack-console-progress");
      if (progress) {
        if (progress.value !== run.progress) progress.value = run.progress;
        const hidden = run.status !== "preparing";
        if (progress.hidden !== hidden) progress.hidden = hidden;
      }
      if (statusNote !== null && !isActive(run)) setStatus(detail("pack-launch-status"), statusNote, true);
      else {
        statusNote = null;
        setStatus(detail("pack-launch-status"), run.detail);
      }
    }
    if (isOpen(playDialog) && playSubmit) {
      playSubmit.disabled = !playSelect?.value || Boolean(startup) || anyActive();
    }
  }

  // ---- Play dialog ----------------------------------------------------------------------------

  function fillPlaySelect(entries) {
    if (!playSelect) return;
    playSelect.replaceChildren(...entries.map(([value, label]) => {
      const option = document.createElement("option");
      option.value = value;
      option.textContent = label;
      return option;
    }));
  }

  function openPlay() {
    if (!playDialog || playDialog.open) return;
    showModal(playDialog);
    chooserTicket += 1;
    const ticket = chooserTicket;
    fillPlaySelect([["", "Loading modpacks…"]]);
    if (playSelect) playSelect.disabled = true;
    if (playSubmit) playSubmit.disabled = true;
    if (playCreate) playCreate.hidden = true;
    setStatus(playStatus, "");
    if (manage) manage.disabled = !invoke;
    if (!invoke) {
      setStatus(playStatus, "Open the Windows app to play Minecraft.");
      return;
    }
    Promise.resolve().then(() => invoke("list_minecraft_modpacks")).then((list) => {
      if (ticket !== chooserTicket || !playDialog.open) return;
      packs = (Array.isArray(list) ? list : []).map(readPack).filter(Boolean);
      if (packs.length === 0) {
        fillPlaySelect([["", "No modpacks yet"]]);
        if (playCreate) playCreate.hidden = false;
        setStatus(playStatus, "Create a Minecraft modpack to play.");
      } else {
        fillPlaySelect(packs.map((entry) => [entry.id, packOptionLabel(entry)]));
        if (playSelect) {
          if (packs.some((entry) => entry.id === lastLaunched)) playSelect.value = lastLaunched;
          playSelect.disabled = false;
        }
        if (anyActive()) setStatus(playStatus, "Minecraft is already starting or running.");
      }
      drawPack();
    }, (reason) => {
      if (ticket !== chooserTicket || !playDialog.open) return;
      setStatus(playStatus, errorText(reason, "Could not load Minecraft modpacks."), true);
    });
  }

  // ---- Play and start -------------------------------------------------------------------------

  function takeStartup(id) {
    const owner = {};
    startup = id;
    startupOwner = owner;
    return () => {
      if (startupOwner !== owner) return;
      startup = "";
      startupOwner = null;
    };
  }

  function playSelected(chosen, from) {
    if (!invoke || !chosen || startup || anyActive()) return;
    let wanted;
    if (from === "dialog") {
      const ticket = chooserTicket;
      wanted = () => isOpen(playDialog) && chooserTicket === ticket && playSelect?.value === chosen.id;
    } else {
      const hash = window.location.hash;
      wanted = () => window.location.hash === hash && pack?.id === chosen.id;
    }
    const release = takeStartup(chosen.id);
    statusNote = null;
    drawPack();
    Promise.resolve().then(() => invoke("get_auth_status")).then((status) => {
      if (!wanted()) return;
      release();
      const account = status && typeof status === "object" ? status.account : null;
      if (account && typeof account === "object" && account.ownsJava === true) launch(chosen);
      else openAccount(chosen, status && typeof status === "object" ? status : { account: null });
    }, (reason) => {
      if (!wanted()) return;
      const text = errorText(reason, "Could not check the Microsoft account.");
      if (isOpen(playDialog)) setStatus(playStatus, text, true);
      else showLaunchStatus(text);
    }).finally(() => {
      release();
      drawPack();
    });
  }

  function launch(chosen) {
    if (!invoke || !chosen || startup || anyActive()) return;
    launchRevision += 1;
    const release = takeStartup(chosen.id);
    statusNote = null;
    drawPack();
    Promise.resolve().then(() => invoke("start_minecraft_modpack", { id: chosen.id })).then((answer) => {
      const run = readRun(answer);
      if (run) runs.set(chosen.id, { ...run, packId: chosen.id });
      lastLaunched = chosen.id;
      if (isOpen(playDialog)) playDialog.close();
      if (isOpen(accountDialog)) accountDialog.close();
      const target = detailHash(chosen.id);
      if (window.location.hash !== target) window.location.hash = target;
    }, (reason) => {
      const text = errorText(reason, "Minecraft could not be started.");
      if (isOpen(accountDialog)) paintAccount(undefined, text, true);
      else if (isOpen(playDialog)) setStatus(playStatus, text, true);
      else showLaunchStatus(text);
    }).finally(() => {
      release();
      drawPack();
      poll();
    });
  }

  // ---- Account dialog -------------------------------------------------------------------------

  let knownAccount = null;

  function readAccount(account) {
    if (!account || typeof account !== "object") return null;
    const username = typeof account.username === "string"
      ? account.username.replace(/[\u0000-\u001f\u007f]/g, " ").trim().slice(0, 100) : "";
    return { username, ownsJava: account.ownsJava === true };
  }

  // A status repaints the account; a text alone keeps the account last painted.
  function paintAccount(status, text, isError = false) {
    if (status !== undefined) knownAccount = readAccount(status?.account);
    let shown = text;
    if (shown === undefined) {
      if (knownAccount) {
        shown = knownAccount.ownsJava
          ? `Connected as ${knownAccount.username}. Minecraft Java Edition`
          : `Connected as ${knownAccount.username}. Minecraft Java Edition was not found on this account.`;
      } else {
        shown = "Sign in in your browser with a Microsoft account that owns Minecraft Java Edition.";
      }
    }
    if (accountText) {
      accountText.textContent = shown;
      if (isError) accountText.setAttribute("data-error", "");
      else accountText.removeAttribute("data-error");
    }
    if (disconnect) {
      disconnect.hidden = !knownAccount;
      disconnect.disabled = authBusy;
    }
    if (connect) {
      connect.disabled = authBusy;
      connect.textContent = authBusy ? "Waiting for Microsoft…" : "Sign in with Microsoft";
    }
  }

  function openAccount(chosen = null, status = undefined) {
    if (!invoke || !accountDialog) return;
    if (isOpen(playDialog)) playDialog.close();
    pendingPack = chosen;
    showModal(accountDialog);
    signInTicket += 1;
    if (status !== undefined) {
      paintAccount(status);
      return;
    }
    const ticket = signInTicket;
    paintAccount(undefined, "Checking Microsoft account…");
    if (connect) connect.disabled = true;
    Promise.resolve().then(() => invoke("get_auth_status")).then((answer) => {
      if (ticket !== signInTicket || !accountDialog.open) return;
      paintAccount(answer && typeof answer === "object" ? answer : { account: null });
    }, (reason) => {
      if (ticket !== signInTicket || !accountDialog.open) return;
      // Nothing is known of the account: no Disconnect is offered for one that may not exist.
      knownAccount = null;
      paintAccount(undefined, errorText(reason, "Could not load the Microsoft account."), true);
    });
  }

  function signIn() {
    if (authBusy || !invoke) return;
    signInTicket += 1;
    const ticket = signInTicket;
    authBusy = true;
    paintAccount(undefined, "Finish signing in in your browser.");
    const current = () => ticket === signInTicket && isOpen(accountDialog);
    Promise.resolve().then(() => invoke("begin_microsoft_login")).then((request) => {
      const requestId = request && typeof request === "object" ? request.requestId : undefined;
      if (typeof requestId !== "string" || !requestId) throw undefined;
      return invoke("complete_microsoft_login", { requestId });
    }).then((account) => {
      authBusy = false;
      if (!current()) return;
      paintAccount({ account });
      if (knownAccount?.ownsJava && pendingPack) launch(pendingPack);
    }, (reason) => {
      authBusy = false;
      if (!current()) return;
      paintAccount(undefined, errorText(reason, "Microsoft sign-in did not finish."), true);
    }).finally(() => {
      authBusy = false;
      if (!isOpen(accountDialog)) return;
      if (connect) {
        connect.disabled = false;
        connect.textContent = "Sign in with Microsoft";
      }
      if (disconnect) disconnect.disabled = false;
    });
  }

  function signOut() {
    if (authBusy || !invoke || !disconnect) return;
    disconnect.disabled = true;
    Promise.resolve().then(() => invoke("sign_out")).then(() => {
      if (isOpen(accountDialog)) paintAccount({ account: null });
    }, (reason) => {
      if (isOpen(accountDialog)) {
        paintAccount(undefined, errorText(reason, "Could not disconnect the Microsoft account."), true);
      }
    }).finally(() => { disconnect.disabled = false; });
  }

  // ---- Polling --------------------------------------------------------------------------------

  function poll() {
    if (!invoke || pollBusy || startup) return;
    pollBusy = true;
    const revision = launchRevision;
    Promise.resolve().then(() => invoke("list_minecraft_launches")).then((list) => {
      if (startup || revision !== launchRevision || !Array.isArray(list)) return;
      const next = new Map();
      for (const entry of list) {
        const run = readRun(entry);
        if (run && !next.has(run.packId)) next.set(run.packId, run);
      }
      runs = next;
      for (const run of runs.values()) {
        if (run.status !== "failed" || notices.has(run.runId)) continue;
        notices.add(run.runId);
        notify?.({ kind: "failure", tone: "error", title: "Minecraft launch or game failed", message: run.detail });
      }
      drawPack();
      fetchLines();
    }, () => {}).finally(() => { pollBusy = false; });
  }

  // ---- Console --------------------------------------------------------------------------------

  function openConsole() {
    const panel = detail("pack-console-panel");
    if (!panel || !pack || !runs.get(pack.id)) return;
    panel.hidden = false;
    detail("pack-console")?.setAttribute("aria-expanded", "true");
    reveal?.(panel, 0, 9, motionGroup);
    fetchLines();
  }

  function closeConsole() {
    consoleTicket += 1;
    const panel = detail("pack-console-panel");
    if (panel) panel.hidden = true;
    detail("pack-console")?.setAttribute("aria-expanded", "false");
    consoleRun = "";
    after = 0;
    lines = [];
    clipped = false;
    detail("pack-console-lines")?.replaceChildren();
    const note = detail("pack-console-clipped");
    if (note) note.hidden = true;
    const empty = detail("pack-console-empty");
    if (empty) setStatus(empty, "Waiting for output…");
  }

  function lineRow(line) {
    const row = document.createElement("li");
    row.className = "pack-console-line";
    row.dataset.level = line.level;
    const time = document.createElement("time");
    const date = typeof line.time === "number" ? new Date(line.time) : null;
    if (date && !Number.isNaN(date.getTime())) {
      time.dateTime = date.toISOString();
      time.textContent = timeFormat.format(date);
    }
    const level = document.createElement("strong");
    level.textContent = levelLabels[line.level] ?? "LOG";
    const text = document.createElement("span");
    text.textContent = line.text;
    row.append(time, level, text);
    return row;
  }

  function drawConsole(force) {
    const output = detail("pack-console-output");
    const list = detail("pack-console-lines");
    const empty = detail("pack-console-empty");
    if (!output || !list) return;
    const follow = force || output.scrollHeight - output.scrollTop - output.clientHeight < followSlack;
    const kept = output.scrollTop;
    const shown = filter === "all" ? lines : lines.filter((line) => line.source === filter);
    const fragment = document.createDocumentFragment();
    for (const line of shown) fragment.append(lineRow(line));
    list.replaceChildren(fragment);
    if (empty) {
      setStatus(empty, lines.length ? "No entries for this source." : "Waiting for output…");
      if (empty.hidden !== shown.length > 0) empty.hidden = shown.length > 0;
    }
    const note = detail("pack-console-clipped");
    if (note && note.hidden !== !clipped) note.hidden = !clipped;
    output.scrollTop = follow ? output.scrollHeight : kept;
  }

  function fetchLines() {
    if (!invoke || !pack || !consoleOpen() || linesBusy) return;
    const run = runs.get(pack.id);
    if (!run) return;
    if (run.runId !== consoleRun) {
      consoleRun = run.runId;
      after = 0;
      lines = [];
      clipped = false;
      drawConsole(true);
    }
    linesBusy = true;
    const ticket = consoleTicket;
    const runId = consoleRun;
    const id = pack.id;
    const current = () => ticket === consoleTicket && runId === consoleRun && pack?.id === id;
    Promise.resolve().then(() => invoke("minecraft_launch_console", { id, runId, after })).then((answer) => {
      if (!current() || !answer || typeof answer !== "object") return;
      const summary = readRun(answer.summary);
      // An answer about another run of this modpack, or another modpack, belongs to nobody here.
      if (!summary || summary.runId !== runId || summary.packId !== id) return;
      runs.set(id, summary);
      drawPack();
      const fresh = (Array.isArray(answer.lines) ? answer.lines : [])
        .map(readLine).filter((line) => line && line.sequence > after);
      const dropped = Number.isFinite(answer.dropped) && answer.dropped > 0;
      const wasClipped = clipped;
      if (fresh.length === 0 && !dropped) return;
      lines.push(...fresh);
      if (lines.length > consoleLimit) {
        lines = lines.slice(-consoleLimit);
        clipped = true;
      }
      if (dropped) clipped = true;
      if (fresh.length) after = fresh[fresh.length - 1].sequence;
      // Drops are counted for the whole run; once noted, only new lines are worth a redraw.
      if (fresh.length || clipped !== wasClipped) drawConsole(false);
    }, (reason) => {
      if (ticket !== consoleTicket || lines.length) return;
      const empty = detail("pack-console-empty");
      if (empty) setStatus(empty, errorText(reason, "Console output could not be loaded."), true);
    }).finally(() => { linesBusy = false; });
  }

  // ---- Wiring ---------------------------------------------------------------------------------

  if (homePlay) homePlay.disabled = false;
  homePlay?.addEventListener("click", openPlay);
  byId("minecraft-play-close")?.addEventListener("click", () => playDialog?.close());
  playCreate?.addEventListener("click", () => playDialog?.close());
  manage?.addEventListener("click", () => openAccount());
  playSelect?.addEventListener("change", drawPack);
  playForm?.addEventListener("submit", (event) => {
    event.preventDefault();
    if (playSubmit?.disabled) return;
    playSelected(packs.find((entry) => entry.id === playSelect?.value), "dialog");
  });

  byId("minecraft-account-close")?.addEventListener("click", () => accountDialog?.close());
  accountDialog?.addEventListener("close", () => {
    // Queued a task after close(): a dialog opened again in between keeps its sign-in.
    if (accountDialog.open) return;
    signInTicket += 1;
    pendingPack = null;
  });
  connect?.addEventListener("click", signIn);
  disconnect?.addEventListener("click", signOut);

  // The modpack page's controls may be inserted after this mount: one listener serves them all.
  document.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const play = target.closest("#pack-play");
    if (play) {
      if (!play.disabled) playSelected(pack, "detail");
      return;
    }
    if (target.closest("#pack-console")) {
      if (consoleOpen()) closeConsole();
      else openConsole();
      return;
    }
    const filterButton = target.closest("[data-console-filter]");
    if (filterButton && filterButton.closest("#pack-console-panel")) {
      filter = ["launcher", "game"].includes(filterButton.dataset.consoleFilter) ? filterButton.dataset.consoleFilter : "all";
      for (const button of document.querySelectorAll("#pack-console-panel [data-console-filter]")) {
        button.setAttribute("aria-pressed", String(button === filterButton));
      }
      drawConsole(true);
      return;
    }
    if (target.closest("#pack-console-latest")) {
      const output = detail("pack-console-output");
      if (output) output.scrollTop = output.scrollHeight;
    }
  });

  window.addEventListener("hashchange", () => {
    if (route() !== "modpack-detail") closeConsole();
  });

  drawPack();
  if (invoke) {
    poll();
    setInterval(() => {
      if (anyActive() || consoleOpen()) poll();
    }, pollInterval);
  }

  return {
    showPack(summary) {
      const next = readPack(summary);
      if ((next?.id ?? null) !== (pack?.id ?? null)) {
        closeConsole();
        statusNote = null;
        setStatus(detail("pack-launch-status"), "");
      }
      pack = next;
      drawPack();
      if (pack && invoke) poll();
    },
  };
}

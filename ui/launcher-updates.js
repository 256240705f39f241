// The interface's side of self-update: asking for a newer signed release at start-up and every 15
// minutes, the "Update status" row of the settings dialog, the download and install on request or by
// themselves in the automatic mode, and the result the last update left behind. The back end
// verifies and installs; this module only decides when to ask.
const checkEvery = 900_000;
const autoInstallEvery = 10_000;
const startupDelay = 2_500;
const stoppedKey = "orvel.launcher.update.failed.v1";
const fallback = "The update could not be completed.";
const messageLimit = 600;
// Three dotted numbers with an optional suffix, as the release channel writes versions.
const versionPattern = /^\d{1,6}\.\d{1,6}\.\d{1,6}(?:[-+][0-9A-Za-z.-]{1,12})?$/;

export function isVersionText(value) {
  return typeof value === "string" && value.length <= 24 && versionPattern.test(value);
}

function failureText(reason) {
  if (typeof reason === "string" && reason.trim()) return reason.slice(0, messageLimit);
  if (reason && typeof reason === "object" && typeof reason.message === "string" && reason.message.trim()) {
    return reason.message.slice(0, messageLimit);
  }
  return fallback;
}

function readOffer(answer) {
  if (answer === null) return null;
  if (!answer || typeof answer !== "object" || !isVersionText(answer.version)) throw fallback;
  return { version: answer.version, ready: answer.ready === true };
}

function readResult(answer) {
  if (!answer || typeof answer !== "object" || typeof answer.success !== "boolean") return null;
  return isVersionText(answer.version) ? { success: answer.success, version: answer.version } : null;
}

// The stopped version survives restarts in storage; a storage that throws keeps it in memory only.
function stoppedStore() {
  let storage = null;
  try {
    storage = window.localStorage ?? null;
  } catch {
    storage = null;
  }
  let value = "";
  try {
    const stored = storage?.getItem(stoppedKey);
    value = isVersionText(stored) ? stored : "";
  } catch {
    value = "";
  }
  return {
    get: () => value,
    set(next) {
      value = isVersionText(next) ? next : "";
      try {
        if (value) storage?.setItem(stoppedKey, value);
        else storage?.removeItem(stoppedKey);
      } catch {
        // Kept for this session.
      }
    },
  };
}

export function mountLauncherUpdates({ invoke, preferences, notify = () => {}, isBlocked = () => false } = {}) {
  const byId = (id) => document.getElementById(id);
  const statusLine = byId("launcher-update-status");
  const checkButton = byId("launcher-update-check");
  const installButton = byId("launcher-update-install");

  let offer = null;
  let busy = false;
  let locked = false;
  let mode = null;
  const stopped = stoppedStore();

  const blocked = () => !invoke || isBlocked();
  const updateMode = () => preferences?.get?.().updateMode ?? "notify";
  const autoAllowed = () => updateMode() === "auto" && !document.querySelector("dialog[open]");

  function show(text, lock = false) {
    locked = lock;
    if (statusLine && statusLine.textContent !== text) statusLine.textContent = text;
    if (checkButton) checkButton.disabled = !invoke || locked;
    if (installButton) {
      installButton.hidden = !offer;
      installButton.disabled = !invoke || locked;
    }
  }

  if (!invoke) {
    show("Use the Windows launcher to check for updates.");
    return;
  }
  show(statusLine?.textContent ?? "No update check yet.");

  async function check(automatic) {
    if (busy || blocked()) return;
    if (automatic && updateMode() === "off") return;
    busy = true;
    show("Checking for signed updates…", true);
    try {
      const found = readOffer(await invoke("check_orvel_update"));
      offer = found;
      if (found) {
        show(found.ready ? `Orvel ${found.version} is ready to install.` : `Orvel ${found.version} is available.`);
        if (updateMode() !== "off") {
          notify({
            kind: "update", tone: "info", title: `Orvel ${found.version} is available`,
            message: "Open Launcher settings → General to manage updates.",
            onceKey: `orvel-design-update-${found.version}`,
          });
        }
      } else {
        show("No newer update is available on this channel.");
      }
    } catch (reason) {
      // The offer found before stays, and with it the install button.
      show(failureText(reason));
    } finally {
      busy = false;
    }
    if (offer && autoAllowed()) install(false);
  }

  async function install(manual) {
    if (!offer || busy || blocked()) return;
    if (!manual && (!autoAllowed() || offer.version === stopped.get())) return;
    busy = true;
    const current = offer;
    const { version } = current;
    let restarting = false;
    try {
      if (!current.ready) {
        show(`Downloading Orvel ${version}…`, true);
        await invoke("download_orvel_update", { version });
        current.ready = true;
      }
      if (blocked() || (!manual && !autoAllowed())) {
        show(`Orvel ${version} is ready to install.`);
        return;
      }
      show(`Installing Orvel ${version} and restarting…`, true);
      const answer = await invoke("apply_orvel_update", { version });
      if (answer === "busy") {
        // Not a failure: the automatic retry installs it once the launcher is idle.
        show(`Orvel ${version} is ready. Close the running game and let downloads finish.`);
      } else if (answer === "installing") {
        restarting = true;
      } else {
        throw fallback;
      }
    } catch (reason) {
      stopped.set(version);
      show(failureText(reason));
    } finally {
      // The program ends after "installing"; until it does, nothing else starts.
      busy = restarting;
    }
  }

  checkButton?.addEventListener("click", () => {
    if (busy || locked) return;
    stopped.set("");
    check(false);
  });
  installButton?.addEventListener("click", () => {
    if (busy || locked) return;
    install(true);
  });

  preferences?.subscribe?.((record) => {
    const next = record?.updateMode;
    if (next === mode) return;
    const first = mode === null;
    mode = next;
    if (next === "off") {
      if (!busy) show("Automatic checks are off. You can still check manually.");
    } else if (!first) {
      check(true);
    }
  });

  window.setTimeout(async () => {
    if (!blocked()) {
      let result = null;
      try {
        result = readResult(await invoke("take_orvel_update_result"));
      } catch {
        result = null;
      }
      if (result?.success) {
        stopped.set("");
        notify({ kind: "update", tone: "success", title: `Updated to Orvel ${result.version}`, message: "Your local data was kept." });
      } else if (result) {
        stopped.set(result.version);
        notify({
          kind: "update", tone: "error", title: `Orvel ${result.version} could not be installed`,
          message: "Use Check now in Launcher settings to try again.",
        });
      }
    }
    await check(true);
    window.setInterval(() => check(true), checkEvery);
    window.setInterval(() => {
      if (offer && autoAllowed()) install(false);
    }, autoInstallEvery);
  }, startupDelay);
}

// Stand-in page of the launcher window: proves the shell's script interface, the version and the
// page's own fetches work. The real interface replaces this module.
const shell = window.__ORVEL_SHELL__;
const currentWindow = shell && typeof shell.currentWindow === "function" ? shell.currentWindow() : null;
const desktop = Boolean(currentWindow) && window.location.origin === "orvel://localhost";
const root = document.documentElement;

document.addEventListener("contextmenu", (event) => event.preventDefault(), true);

if (currentWindow) {
  root.classList.add("app-window");
  for (const [id, action] of [["window-minimize", "minimize"], ["window-close", "close"]]) {
    const button = document.getElementById(id);
    button.disabled = false;
    button.addEventListener("click", () => {
      currentWindow[action]().catch((error) => console.error("Orvel window control failed:", error));
    });
  }
}

if (desktop) {
  shell.version().then((version) => {
    document.getElementById("launcher-version").textContent = version;
    root.dataset.version = version;
  });
  fetch("./launcher-release-notes.json")
    .then((response) => (response.ok ? response.json() : null))
    .then((notes) => {
      const releases = notes && Array.isArray(notes.releases) ? notes.releases : [];
      document.getElementById("release-notes").textContent =
        releases.length ? `${releases.length} release notes` : "No release notes for this version.";
      root.dataset.releaseNotes = "loaded";
    })
    .catch(() => {
      root.dataset.releaseNotes = "failed";
    });
}

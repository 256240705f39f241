// The Socials controller: the dialog with its guest panel, the rail button's badge, and the
// workspace rendered into the dialog while it is open with an account.
import { createRoot } from "react-dom/client";
import { resetSocialCaches } from "./social-session.js";
import { incomingCount } from "./social-records.js";
import { Workspace } from "./socials-workspace.jsx";

export const guestText = "Connect your Orvel account to see your friends, conversations and groups.";

// `services`: {service (the Socials requests), projectOrigin, GroupsSurface (optional)}.
export function createSocialsController(doc, services) {
  const byId = (id) => doc.getElementById(id);
  const el = {
    dialog: byId("socials-dialog"), guest: byId("socials-guest"), detail: byId("socials-welcome-detail"),
    root: byId("preview-socials-root"), close: byId("socials-close"), trigger: byId("socials-trigger"),
    count: byId("socials-count"),
  };
  if (Object.values(el).some((element) => !element)) throw new Error("Orvel Socials UI unavailable.");
  const { service, projectOrigin, GroupsSurface } = services;
  const state = { account: null, snapshot: null, root: null, generation: 0 };

  function badge(snapshot) {
    const n = incomingCount(snapshot);
    el.count.hidden = n === 0;
    el.count.textContent = n === 0 ? "" : n > 9 ? "9+" : String(n);
    el.trigger.setAttribute("aria-label", n > 0 ? `Open Socials, ${n} incoming requests` : "Open Socials");
    state.snapshot = snapshot;
  }

  function unmount() {
    state.root?.unmount();
    state.root = null;
  }

  function render() {
    if (!el.dialog.open) return;
    const { account } = state;
    el.guest.hidden = Boolean(account);
    el.root.hidden = !account;
    if (!account) {
      unmount();
      el.detail.textContent = guestText;
      return;
    }
    const generation = state.generation;
    // A workspace reports only for the account it was made for.
    const onSnapshot = (snapshot) => {
      if (generation === state.generation) badge(snapshot);
    };
    state.root ??= createRoot(el.root);
    state.root.render(
      <Workspace
        key={account.id}
        account={account}
        service={service}
        projectOrigin={projectOrigin}
        initialSnapshot={state.snapshot}
        onSnapshot={onSnapshot}
        GroupsSurface={GroupsSurface}
      />,
    );
  }

  // A close event can arrive after the dialog was opened again; only a closed dialog loses its workspace.
  el.dialog.addEventListener("close", () => {
    if (!el.dialog.open) unmount();
  });

  function setAccount(next) {
    const account = next ?? null;
    if (account?.id === state.account?.id) {
      // The same person with a new name or picture: the record is kept current, nothing reloads.
      if (account && account !== state.account) {
        state.account = account;
        render();
      }
      return;
    }
    state.account = account;
    state.generation += 1;
    badge(null);
    render();
    if (!account || el.dialog.open) return;
    const generation = state.generation;
    service.loadSocialSnapshot(account).then((snapshot) => {
      if (generation === state.generation && !el.dialog.open) badge(snapshot);
    }, () => {});
  }

  return {
    setAccount,
    reset: resetSocialCaches,
    open() {
      if (el.dialog.open) return;
      el.dialog.showModal();
      render();
      el.close.focus();
    },
  };
}

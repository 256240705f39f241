// The Socials the controller talks to while their screens are not built: they open their guest
// panel with the load failure.
export function createSocialsPanel(doc) {
  return {
    setAccount() {},
    reset() {},
    open() {
      const dialog = doc.getElementById("socials-dialog");
      const detail = doc.getElementById("socials-welcome-detail");
      const guest = doc.getElementById("socials-guest");
      if (detail) detail.textContent = "Socials could not load. Restart Orvel and try again.";
      if (guest) guest.hidden = false;
      if (dialog && !dialog.open) dialog.showModal();
    },
  };
}

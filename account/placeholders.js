// The account settings the controller talks to while their screen is not built: the settings never
// open, so the account dialog's signed-in view stands in for them.
export function createSettingsPanel() {
  return { ready: false, setAccount() {}, open() { return false; } };
}

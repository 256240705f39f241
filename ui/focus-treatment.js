// Focus rings only while the user navigates by keyboard: a pointer press hides them, Tab (and the
// arrow-like keys outside a text field) brings them back. The style sheet keys off the root attribute.
const navigationKeys = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown"]);
const nonTextInputs = new Set(["checkbox", "radio", "range", "button", "submit"]);

function isEditingField(target) {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLInputElement) return !nonTextInputs.has(target.type);
  if (target instanceof HTMLTextAreaElement) return true;
  return target.isContentEditable;
}

export function mountFocusTreatment(root = document.documentElement) {
  document.addEventListener("pointerdown", () => {
    root.setAttribute("data-pointer-input", "");
  }, true);
  document.addEventListener("keydown", (event) => {
    if (event.key === "Tab" || (navigationKeys.has(event.key) && !isEditingField(event.target))) {
      root.removeAttribute("data-pointer-input");
    }
  }, true);
}

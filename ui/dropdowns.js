// Custom selects: every single-choice select gets a styled combobox and a pop-up list, while the select
// itself stays in the document as the form state the screens read and write.
const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");
const svgNs = "http://www.w3.org/2000/svg";
const gap = 6;
const margin = 8;
const maxListHeight = 290;
const typeAheadPause = 650;
const pageStep = 8;
const animatedRows = 9;
const handledKeys = new Set(["ArrowDown", "ArrowUp", "Home", "End", "PageUp", "PageDown", "Enter", " "]);
const supportsPopover = typeof HTMLElement.prototype.showPopover === "function";
const nativeValue = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value");
const nativeSelectedIndex = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "selectedIndex");

let current = null; // the open list's state
let retiring = null; // the list still animating out
let listening = false;

function motionAllowed(element) {
  return typeof element.animate === "function" && !reducedMotion.matches &&
    !document.documentElement.hasAttribute("data-static-motion");
}

function icon(className, drawing) {
  const svg = document.createElementNS(svgNs, "svg");
  svg.setAttribute("class", className);
  svg.setAttribute("viewBox", "0 0 16 16");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  const line = document.createElementNS(svgNs, "polyline");
  line.setAttribute("points", drawing);
  line.setAttribute("fill", "none");
  line.setAttribute("stroke", "currentColor");
  line.setAttribute("stroke-width", "1.65");
  line.setAttribute("stroke-linecap", "round");
  line.setAttribute("stroke-linejoin", "round");
  svg.append(line);
  return svg;
}

function optionGroup(option) {
  return option.parentElement instanceof HTMLOptGroupElement ? option.parentElement : null;
}

function optionState(option) {
  const group = optionGroup(option);
  const hidden = option.hidden || Boolean(group?.hidden);
  return { hidden, disabled: hidden || option.disabled || Boolean(group?.disabled) };
}

function labelOf(option) {
  return option.label;
}

function viewport() {
  return { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight };
}

function removeList(list) {
  try {
    if (supportsPopover && list.matches(":popover-open")) list.hidePopover();
  } catch {
    // a list that left the document is no pop-over any more
  }
  list.remove();
}

function removeRetiring() {
  if (!retiring) return;
  const list = retiring;
  retiring = null;
  removeList(list);
}

function sync(entry) {
  const { select, control, value, name } = entry;
  const option = select.selectedIndex >= 0 ? select.options[select.selectedIndex] : null;
  const shown = option ? labelOf(option) : "Select…";
  value.textContent = shown;
  const usable = [...select.options].some((o) => !optionState(o).disabled);
  entry.disabled = select.disabled || !usable;
  control.setAttribute("aria-label", `${name}: ${shown}`);
  control.setAttribute("aria-disabled", String(entry.disabled));
  control.tabIndex = entry.disabled ? -1 : 0;
  control.hidden = select.hidden;
  if (current?.entry === entry) {
    if (entry.disabled || control.hidden) closeList(false);
    else drawRows();
  }
}

function enhance(select, number) {
  const name = select.getAttribute("aria-label") || "Choose an option";
  const control = document.createElement("span");
  control.className = "orvel-select";
  control.setAttribute("role", "combobox");
  control.setAttribute("aria-haspopup", "listbox");
  control.setAttribute("aria-expanded", "false");
  control.setAttribute("aria-controls", `orvel-select-list-${number}`);
  const value = document.createElement("span");
  value.className = "orvel-select-value";
  control.append(value, icon("orvel-select-chevron", "4 6 8 10 12 6"));
  select.after(control);
  select.setAttribute("data-orvel-select", "");

  const entry = { select, control, value, name, number, disabled: false };

  // A script setting the value raises no event, so the setters themselves keep the control in step.
  for (const [property, native] of [["value", nativeValue], ["selectedIndex", nativeSelectedIndex]]) {
    Object.defineProperty(select, property, {
      configurable: true,
      enumerable: native.enumerable,
      get() { return native.get.call(this); },
      set(next) {
        native.set.call(this, next);
        sync(entry);
      },
    });
  }
  select.addEventListener("input", () => sync(entry));
  select.addEventListener("change", () => sync(entry));
  select.form?.addEventListener("reset", () => setTimeout(() => sync(entry), 0));
  new MutationObserver(() => sync(entry)).observe(select, {
    subtree: true, childList: true, characterData: true, attributes: true,
  });

  for (const label of select.labels) {
    label.addEventListener("click", (event) => {
      const inner = event.target instanceof Element
        ? event.target.closest("a, button, input, select, textarea, [tabindex], .orvel-select") : null;
      if (inner && inner !== label && label.contains(inner)) return;
      event.preventDefault();
      if (!entry.disabled) control.focus();
    });
  }

  control.addEventListener("click", () => {
    if (entry.disabled) return;
    control.focus();
    if (current?.entry === entry) closeList(true);
    else openList(entry, null);
  });
  control.addEventListener("keydown", (event) => onKey(entry, event));
  sync(entry);
}

function openList(entry, direction) {
  if (entry.disabled) return;
  closeList(false);
  removeRetiring();
  const { select, control, name } = entry;
  const list = document.createElement("div");
  list.className = "orvel-select-menu";
  list.id = control.getAttribute("aria-controls");
  list.setAttribute("role", "listbox");
  list.setAttribute("aria-label", name);
  // Placement is computed here; the style sheet gives the look.
  list.style.position = "fixed";
  list.style.margin = "0";
  list.style.right = "auto";
  list.style.bottom = "auto";
  list.style.overflowY = "auto";
  const dialog = select.closest("dialog");
  (dialog ?? document.body).append(list);
  if (supportsPopover) {
    list.popover = "manual";
    list.showPopover();
  }
  current = { entry, list, dialog, active: -1, rows: [], enabled: [], typed: "", typedAt: -Infinity, animation: null };
  const state = current;
  control.setAttribute("aria-expanded", "true");
  drawRows();
  if (current !== state) return;

  const { enabled } = state;
  if (direction === "first") highlight(enabled[0]);
  else if (direction === "last") highlight(enabled[enabled.length - 1]);
  else if (direction === "up" && !enabled.includes(select.selectedIndex)) highlight(enabled[enabled.length - 1]);

  if (motionAllowed(list)) {
    const sign = list.dataset.side === "top" ? 1 : -1;
    const easing = "cubic-bezier(.16, 1, .3, 1)";
    state.animation = list.animate([
      { opacity: 0, transform: `translateY(${8 * sign}px) scale(.955, .74)` },
      { opacity: 1, transform: `translateY(${-1 * sign}px) scale(1.005, 1.015)`, offset: 0.62 },
      { opacity: 1, transform: "none" },
    ], { duration: 350, easing });
    const top = list.scrollTop;
    const bottom = top + list.clientHeight;
    const visible = state.rows.filter((row) => row && !row.hidden &&
      row.offsetTop + row.offsetHeight > top && row.offsetTop < bottom).slice(0, animatedRows);
    visible.forEach((row, i) => {
      row.animate([
        { opacity: 0, transform: `translateY(${5 * sign}px)` },
        { opacity: 1, transform: "none" },
      ], { duration: 220, delay: 32 + 13 * i, easing, fill: "backwards" });
    });
  }

  list.addEventListener("pointermove", (event) => {
    if (event.pointerType === "touch") return;
    const row = event.target instanceof Element ? event.target.closest(".orvel-select-option") : null;
    if (row) highlight(Number(row.dataset.index), false);
  });
  list.addEventListener("mousedown", (event) => event.preventDefault());
  list.addEventListener("click", (event) => {
    const row = event.target instanceof Element ? event.target.closest(".orvel-select-option") : null;
    if (row) commit(Number(row.dataset.index));
  });
}

function drawRows() {
  const state = current;
  const { list, entry } = state;
  const rows = [];
  const enabled = [];
  const fragment = document.createDocumentFragment();
  let group = null;
  [...entry.select.options].forEach((option, index) => {
    const optGroup = optionGroup(option);
    if (optGroup && optGroup !== group) {
      const heading = document.createElement("div");
      heading.className = "orvel-select-group";
      heading.setAttribute("role", "presentation");
      heading.textContent = optGroup.label;
      heading.hidden = optGroup.hidden;
      fragment.append(heading);
    }
    group = optGroup;
    const { hidden, disabled } = optionState(option);
    const row = document.createElement("div");
    row.className = "orvel-select-option";
    row.id = `${list.id}-${index}`;
    row.dataset.index = String(index);
    row.setAttribute("role", "option");
    row.setAttribute("aria-selected", String(option.selected));
    row.setAttribute("aria-disabled", String(disabled));
    row.hidden = hidden;
    const text = document.createElement("span");
    text.textContent = labelOf(option);
    row.append(text, icon("orvel-select-check", "3.5 8.5 6.5 11.5 12.5 4.5"));
    fragment.append(row);
    rows[index] = row;
    if (!disabled) enabled.push(index);
  });
  list.replaceChildren(fragment);
  state.rows = rows;
  state.enabled = enabled;
  if (!enabled.length) {
    closeList(false);
    return;
  }
  position();
  if (current !== state) return;
  const previous = state.active;
  const selected = entry.select.selectedIndex;
  state.active = -1;
  highlight(enabled.includes(previous) ? previous : enabled.includes(selected) ? selected : enabled[0]);
}

function position() {
  const state = current;
  if (!state) return;
  const { list, entry: { control }, dialog } = state;
  const view = viewport();
  if (!control.isConnected || !control.getClientRects().length || (dialog && !dialog.open)) {
    closeList(false);
    return;
  }
  const anchor = control.getBoundingClientRect();
  if (anchor.bottom <= 0 || anchor.top >= view.height) {
    closeList(false);
    return;
  }
  list.style.left = "0px";
  list.style.top = "0px";
  list.style.width = "";
  list.style.maxHeight = "";
  list.style.minWidth = `${Math.min(anchor.width, view.width - 2 * margin)}px`;
  const below = view.height - anchor.bottom - margin - gap;
  const above = anchor.top - margin - gap;
  const natural = Math.min(maxListHeight, list.scrollHeight + 2);
  const upward = below < natural && above > below;
  list.dataset.side = upward ? "top" : "bottom";
  list.style.maxHeight = `${Math.max(28, Math.min(maxListHeight, upward ? above : below))}px`;
  const measured = list.getBoundingClientRect();
  list.style.width = `${measured.width}px`;
  const left = Math.max(margin, Math.min(anchor.left, view.width - measured.width - margin));
  const top = Math.max(margin, upward ? anchor.top - gap - measured.height : anchor.bottom + gap);
  list.style.left = `${left}px`;
  list.style.top = `${top}px`;
  const originX = Math.max(0, Math.min(measured.width, anchor.left + anchor.width / 2 - left));
  list.style.transformOrigin = `${originX}px ${upward ? "100%" : "0"}`;
}

function highlight(index, scroll = true) {
  const state = current;
  if (!state || !state.enabled.includes(index)) return;
  const row = state.rows[index];
  state.rows[state.active]?.removeAttribute("data-active");
  row.setAttribute("data-active", "");
  state.active = index;
  state.entry.control.setAttribute("aria-activedescendant", row.id);
  if (!scroll) return;
  const { list } = state;
  const top = row.offsetTop - 4;
  const bottom = row.offsetTop + row.offsetHeight + 4;
  if (top < list.scrollTop) list.scrollTop = top;
  else if (bottom > list.scrollTop + list.clientHeight) list.scrollTop = bottom - list.clientHeight;
}

function move(step) {
  const { enabled, active } = current;
  const at = enabled.indexOf(active);
  const next = at < 0 ? (step > 0 ? 0 : enabled.length - 1) : Math.max(0, Math.min(enabled.length - 1, at + step));
  highlight(enabled[next]);
}

function typeAhead(character) {
  const state = current;
  const now = performance.now();
  if (now - state.typedAt > typeAheadPause) state.typed = "";
  state.typedAt = now;
  if (state.typed !== character) state.typed += character;
  const text = state.typed.toLocaleLowerCase();
  const { enabled } = state;
  const at = enabled.indexOf(state.active);
  const start = text.length > 1 ? Math.max(at, 0) : at + 1;
  const options = state.entry.select.options;
  for (let k = 0; k < enabled.length; k += 1) {
    const index = enabled[(start + k) % enabled.length];
    if (labelOf(options[index]).toLocaleLowerCase().startsWith(text)) {
      highlight(index);
      return;
    }
  }
}

function commit(index) {
  const state = current;
  if (!state || !state.enabled.includes(index)) return;
  const { select, control } = state.entry;
  closeList(true);
  control.focus();
  if (select.selectedIndex === index) return;
  select.selectedIndex = index;
  select.dispatchEvent(new Event("input", { bubbles: true }));
  select.dispatchEvent(new Event("change", { bubbles: true }));
}

function onKey(entry, event) {
  if (entry.disabled || event.isComposing) return;
  const open = current?.entry === entry;
  if (event.key === "Tab") {
    if (open) closeList(true);
    return;
  }
  if (event.key === "Escape") {
    if (!open) return;
    // Consumed, so a dialog around the select stays open.
    event.preventDefault();
    event.stopPropagation();
    closeList(true);
    return;
  }
  const character = event.key.length === 1 && event.key !== " " && !event.ctrlKey && !event.altKey && !event.metaKey;
  if (!handledKeys.has(event.key) && !character) return;
  event.preventDefault();
  if (!open) {
    const direction = { Home: "first", End: "last", ArrowUp: "up" }[event.key] ?? null;
    openList(entry, direction);
    if (character && current?.entry === entry) typeAhead(event.key);
    return;
  }
  switch (event.key) {
    case "Enter":
    case " ":
      commit(current.active);
      break;
    case "ArrowDown": move(1); break;
    case "ArrowUp": move(-1); break;
    case "PageDown": move(pageStep); break;
    case "PageUp": move(-pageStep); break;
    case "Home": highlight(current.enabled[0]); break;
    case "End": highlight(current.enabled[current.enabled.length - 1]); break;
    default: typeAhead(event.key);
  }
}

function closeList(animated) {
  const state = current;
  if (!state) return;
  current = null;
  const { list, entry: { control } } = state;
  control.setAttribute("aria-expanded", "false");
  control.removeAttribute("aria-activedescendant");
  list.style.pointerEvents = "none";
  list.setAttribute("aria-hidden", "true");
  if (!animated || !motionAllowed(list)) {
    state.animation?.cancel();
    removeList(list);
    return;
  }
  removeRetiring();
  retiring = list;
  const style = getComputedStyle(list);
  const from = { opacity: style.opacity, transform: style.transform };
  state.animation?.cancel();
  const upward = list.dataset.side === "top";
  const exit = list.animate([
    from,
    { opacity: 0, transform: `translateY(${upward ? 4 : -4}px) scale(.97, .87)` },
  ], { duration: 145, easing: "ease-in", fill: "forwards" });
  exit.finished.then(() => {
    if (retiring !== list) return;
    retiring = null;
    removeList(list);
  }, () => {});
}

function insideOpen(target) {
  return Boolean(current) && target instanceof Node &&
    (current.entry.control.contains(target) || current.list.contains(target));
}

function listenToPage() {
  if (listening) return;
  listening = true;
  document.addEventListener("pointerdown", (event) => {
    if (current && !insideOpen(event.target)) closeList(true);
  }, true);
  document.addEventListener("focusin", (event) => {
    if (current && !insideOpen(event.target)) closeList(false);
  });
  window.addEventListener("hashchange", () => closeList(false));
  window.addEventListener("blur", () => closeList(false));
  document.addEventListener("scroll", (event) => {
    if (current && event.target !== current.list) position();
  }, true);
  window.addEventListener("resize", () => position());
  document.addEventListener("close", (event) => {
    if (current && event.target === current.dialog) closeList(false);
  }, true);
  document.addEventListener("transitionend", (event) => {
    if (current && event.target === current.dialog && event.propertyName === "transform") position();
  }, true);
}

export function mountDropdowns() {
  listenToPage();
  const selects = [...document.querySelectorAll("select")].filter((s) => !s.multiple);
  selects.forEach((select, number) => {
    if (!select.hasAttribute("data-orvel-select")) enhance(select, number);
  });
}

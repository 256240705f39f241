// Anchored pop-up menus: opened by right-click, the context-menu key or Shift+F10, navigated by
// keyboard, and sprung open from the pointer. The screens own the markup and the actions.
const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");
const edge = 8;

function motionAllowed(element) {
  return typeof element.animate === "function" && !reducedMotion.matches &&
    !document.documentElement.hasAttribute("data-static-motion");
}

export function createContextMenu(menu, onSelect) {
  let target = null;
  let animation = null;

  const usableItems = () => [...menu.querySelectorAll('[role="menuitem"]')]
    .filter((item) => !item.hidden && !item.disabled && !item.closest("[hidden]:not([role='menu'])"));
  const isOpen = () => !menu.hidden && target !== null;

  function cancelAnimation() {
    const running = animation;
    animation = null;
    running?.cancel();
  }

  function run(keyframes, options, onFinish) {
    cancelAnimation();
    const current = menu.animate(keyframes, options);
    animation = current;
    current.finished.then(() => {
      if (animation !== current) return;
      animation = null;
      onFinish?.();
      current.cancel();
    }, () => {});
  }

  function open(context, anchor, x, y, label) {
    cancelAnimation();
    target = { context, anchor };
    if (label) menu.setAttribute("aria-label", label);
    menu.removeAttribute("aria-hidden");
    menu.hidden = false;
    menu.inert = false;

    const rect = menu.getBoundingClientRect();
    const width = document.documentElement.clientWidth;
    const height = document.documentElement.clientHeight;
    const left = Math.max(edge, Math.min(x, width - rect.width - edge));
    const top = Math.max(edge, Math.min(y, height - rect.height - edge));
    menu.style.left = `${left}px`;
    menu.style.top = `${top}px`;
    menu.style.transformOrigin = `${x - left}px ${y - top}px`;

    if (motionAllowed(menu)) {
      run([
        { opacity: 0, transform: "scale(.38, .22)", easing: "cubic-bezier(.15,.78,.24,1)" },
        { opacity: 1, transform: "scale(1.016, 1.025)", offset: 0.69, easing: "cubic-bezier(.23,1,.32,1)" },
        { opacity: 1, transform: "scale(1)" },
      ], { duration: 295, easing: "linear", fill: "both" });
    }
    usableItems()[0]?.focus({ preventScroll: true });
  }

  function close(restoreFocus = true, animated = true) {
    const wasTarget = target;
    target = null;
    if (menu.hidden) return;
    const anchor = wasTarget?.anchor;
    if (restoreFocus && anchor && anchor.isConnected) {
      anchor.focus({ preventScroll: true });
    } else if (menu.contains(document.activeElement)) {
      document.activeElement.blur();
    }
    menu.inert = true;
    menu.setAttribute("aria-hidden", "true");
    if (!animated || !motionAllowed(menu)) {
      cancelAnimation();
      menu.hidden = true;
      return;
    }
    // Already animating out: let that finish.
    if (!wasTarget) return;
    const style = getComputedStyle(menu);
    run([
      { opacity: style.opacity, transform: style.transform === "none" ? "none" : style.transform },
      { opacity: 0, transform: "scale(.62, .42)" },
    ], { duration: 145, easing: "cubic-bezier(.38,0,.66,1)", fill: "both" }, () => {
      menu.hidden = true;
    });
  }

  document.addEventListener("pointerdown", (event) => {
    if (isOpen() && !menu.contains(event.target)) close(false, true);
  }, true);
  const closeAtOnce = () => { if (isOpen()) close(true, false); };
  window.addEventListener("scroll", closeAtOnce, true);
  window.addEventListener("resize", closeAtOnce);
  reducedMotion.addEventListener("change", () => {
    if (!reducedMotion.matches) return;
    if (isOpen()) {
      cancelAnimation();
    } else if (animation) {
      cancelAnimation();
      menu.hidden = true;
    }
  });

  menu.addEventListener("keydown", (event) => {
    if (!isOpen()) return;
    const items = usableItems();
    const index = items.indexOf(document.activeElement);
    let next = null;
    switch (event.key) {
      case "Tab":
      case "Escape":
        close(true, true);
        break;
      case "ArrowDown":
        next = items[(index + 1) % items.length];
        break;
      case "ArrowUp":
        next = items[(index - 1 + items.length) % items.length];
        break;
      case "Home":
        next = items[0];
        break;
      case "End":
        next = items[items.length - 1];
        break;
      default:
        return;
    }
    // Tab closes and hands focus back to the anchor; the browser then moves on from there.
    if (event.key !== "Tab") event.preventDefault();
    event.stopPropagation();
    next?.focus({ preventScroll: true });
  });

  menu.addEventListener("click", (event) => {
    const item = event.target instanceof Element ? event.target.closest('[role="menuitem"]') : null;
    if (!item || !isOpen() || !usableItems().includes(item)) return;
    const context = target.context;
    close(true, true);
    onSelect?.(item, context);
  });

  return { open, close };
}

export function bindContextMenu(row, anchor, open) {
  anchor.setAttribute("aria-keyshortcuts", "Shift+F10");
  const openAtAnchor = () => {
    const rect = anchor.getBoundingClientRect();
    open(rect.left + 12, Math.min(rect.bottom, rect.top + 38));
  };
  row.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    if (event.clientX === 0 && event.clientY === 0) openAtAnchor();
    else open(event.clientX, event.clientY);
  });
  row.addEventListener("keydown", (event) => {
    if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
      event.preventDefault();
      openAtAnchor();
    }
  });
  return openAtAnchor;
}

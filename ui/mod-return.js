// Coming back from a detail page to the list it was opened from: the list and its detail page share the
// window's one scroller, so the list's offset and the opened row are kept across the visit and given
// back, with a short settle in place of the page's usual entrance.

const workspacePrefixes = Object.freeze(["lc", "repo", "peak", "cw"]);
const visibleTop = 48;
const stepDelay = 18;
const stepLimit = 18;
// What the reader does to move the page; any of it after a restore leaves the page where it is put.
const movingInputs = Object.freeze(["wheel", "touchstart", "pointerdown", "keydown"]);

function workspacePrefixOf(route) {
  return workspacePrefixes.find((prefix) => route.startsWith(`${prefix}-`)) ?? null;
}

// The detail route a list route opens, and whether the detail page must belong to the list's modpack.
function familyOf(listRoute) {
  if (listRoute === "mods") return { detail: "mod-detail", installed: false };
  if (listRoute === "rdr2-mods") return { detail: "rdr2-mod-detail", installed: false };
  if (listRoute === "modpack-detail") return { detail: "pack-content-detail", installed: true };
  if (listRoute === "rdr2-pack") return { detail: "rdr2-mod-detail", installed: true };
  const prefix = workspacePrefixOf(listRoute);
  if (prefix && listRoute === `${prefix}-mods`) return { detail: `${prefix}-project`, installed: false };
  if (prefix && listRoute === `${prefix}-pack`) return { detail: `${prefix}-project`, installed: true };
  return null;
}

const parentOf = (location) => location?.parent ?? null;
const packOf = (location) => location?.pack ?? null;

// Whether going from `from` to `to` opens a detail page of the list `from` shows.
export function isOpening(from, to) {
  const family = familyOf(from.route);
  if (!family || to.route !== family.detail) return false;
  if (family.installed) return packOf(from) !== null && parentOf(to) === packOf(from);
  return parentOf(to) === null;
}

// Whether going from the detail page `from` to the list `to` is a return to a list of its family.
export function isReturn(from, to) {
  const family = familyOf(to.route);
  if (!family || from.route !== family.detail) return false;
  if (family.installed) return packOf(to) !== null && parentOf(from) === packOf(to);
  return parentOf(from) === null;
}

// Moving between detail pages of one kind keeps the origin; only the page to come back from changes.
function isMovingOn(from, to) {
  if (from.route === "pack-content-detail") return parentOf(from) !== null && parentOf(to) === parentOf(from);
  return from.route === "mod-detail" && to.route === "mod-detail";
}

export function createModReturn({ animate = () => null } = {}) {
  try {
    if ("scrollRestoration" in history) history.scrollRestoration = "manual";
  } catch {
    // A history that refuses the setting only scrolls by itself; the restore still runs.
  }
  let saved = null;
  let navigations = 0;

  function beforeNavigation(from, to) {
    navigations += 1;
    if (!from || !to) return null;
    if (isOpening(from, to)) {
      saved = {
        route: from.route,
        pack: from.route.endsWith("mods") ? null : packOf(from),
        offset: window.scrollY,
        detailHash: to.hash,
      };
      return null;
    }
    if (saved && isMovingOn(from, to)) {
      saved.detailHash = to.hash;
      return null;
    }
    const origin = saved;
    saved = null;
    if (!origin || !isReturn(from, to)) return null;
    const enteredPack = to.route.endsWith("mods") ? null : packOf(to);
    if (origin.route !== to.route || origin.pack !== enteredPack) return null;
    return origin;
  }

  // A return through a link is a fragment navigation, and the list's route is also its view's id: WebKit
  // keeps the page at the element a fragment names, and the layout that shows the view queues one more
  // scroll to it (to the top of the list) that runs after this restore, whatever was scrolled meanwhile.
  // So the offset is given again once that queued scroll has run, unless the reader moved the page
  // first or the window went elsewhere.
  function holdOffset(offset) {
    const navigation = navigations;
    let moved = false;
    const onInput = () => { moved = true; };
    for (const type of movingInputs) window.addEventListener(type, onInput, { capture: true, passive: true });
    setTimeout(() => {
      for (const type of movingInputs) window.removeEventListener(type, onInput, { capture: true });
      if (moved || navigation !== navigations || window.scrollY === offset) return;
      window.scrollTo({ top: offset, left: 0, behavior: "instant" });
    }, 0);
  }

  function restore(origin, view) {
    if (!origin) return;
    window.scrollTo({ top: origin.offset, left: 0, behavior: "instant" });
    holdOffset(origin.offset);
    if (!view) return;
    const catalog = origin.route.endsWith("mods");
    const list = view.querySelector(catalog ? ".mod-results-list" : ".pack-content-list");
    if (list && !view.contains(document.activeElement)) {
      const link = [...list.querySelectorAll("a")].find((a) => a.getAttribute("href") === origin.detailHash);
      link?.focus({ preventScroll: true });
    }
    const header = catalog
      ? [...view.querySelectorAll(".section-heading, .library-toolbar")]
      : [
        view.querySelector(".pack-back"), view.querySelector(".pack-detail-header"), view.querySelector(".pack-tab-bar"),
        view.querySelector(".pack-contents .library-toolbar"),
      ];
    const parts = [...header.filter(Boolean), ...(list ? [...list.children] : [])];
    const bottom = window.innerHeight;
    let position = 0;
    for (const part of parts) {
      const box = part.getBoundingClientRect();
      if (box.height <= 0 || box.bottom <= visibleTop || box.top >= bottom) continue;
      animate(part, [
        { opacity: position === 0 ? .48 : .22, transform: "translateY(-6px)" },
        { opacity: 1, transform: "none" },
      ], { duration: 280, delay: stepDelay * Math.min(position, stepLimit) }, "mod-list-return");
      position += 1;
    }
  }

  return { beforeNavigation, restore };
}

// Thin scrollbars drawn over every scroll area, and eased scrolling for discrete mouse-wheel steps.
// Native scrolling stays in charge: the bars only mirror it, touchpads and touch keep their own
// inertia, and in forced-colours mode everything here stands down so the native bars return.
const surfaceSelector = [
  "[data-scroll-surface]", "textarea", ".pack-console-output", ".orvel-select-menu",
  ".launcher-notifications-list", ".launcher-overlay", ".launcher-settings-content", ".account-settings-body",
  ".game-debug-view pre", ".social-friends", ".social-messages", ".social-page", ".groups-list-scroll",
  ".group-message-list", ".group-drawer", ".group-choices", ".group-members",
].join(", ");
const hostSelector = "dialog, [popover], .launcher-notifications";
// A list the page's bar docks beside, in place of the window's edge.
const anchorAttribute = "data-page-scroll-anchor";
const anchorSelector = `[${anchorAttribute}]`;
const watchedSelector = `${surfaceSelector}, ${anchorSelector}`;
const repaintAttributes = ["hidden", "open", "popover", "aria-hidden", "data-layout-motion", "data-tab-motion"];

const awakeFor = 650;
const restAfter = 665;
const inset = 14;
const trackPad = 4;
const minTrack = 20;
const minThumb = 24;
const lineHeight = 18;

let mounted = null;

export function mountScrollMotion() {
  if (mounted) return mounted;
  const root = document.documentElement;
  const scroller = document.scrollingElement || root;
  const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");
  const forcedColors = window.matchMedia("(forced-colors: active)");

  const entries = new Map(); // surface -> entry
  const layers = new Map(); // host -> { layer, count }
  const thumbs = new Map(); // thumb -> bar
  const tweening = new Set();
  // Live, so that reading them in every frame of a scroll never walks the document again.
  const dialogs = document.getElementsByTagName("dialog");
  // The page's first anchor (null: none), found again only after the observer saw one come, go or
  // change (undefined: not known): the lookup walks every node before it, thousands of cards' worth
  // in a long grid.
  let anchor;
  let frame = 0;
  let rescan = false;
  let pointer = null; // { x, y, target } of the last mouse or pen move
  let drag = null;

  const motionAllowed = () => !reducedMotion.matches && !root.hasAttribute("data-static-motion");
  const isRendered = (element) => element.getClientRects().length > 0;
  const position = (element, axis) => (axis === "y" ? element.scrollTop : element.scrollLeft);
  const maxScroll = (element, axis) => Math.max(0, axis === "y"
    ? element.scrollHeight - element.clientHeight
    : element.scrollWidth - element.clientWidth);
  const setPosition = (element, axis, value) => {
    if (axis === "y") element.scrollTop = value;
    else element.scrollLeft = value;
  };
  const overflowOf = (style, axis) => (axis === "y" ? style.overflowY : style.overflowX);
  const scrollable = (overflow) => overflow === "auto" || overflow === "scroll";

  // The last value written to each bar's style property, compared before writing the next.
  const written = new WeakMap();
  function setStyle(element, property, value) {
    let values = written.get(element);
    if (!values) {
      values = {};
      written.set(element, values);
    }
    if (values[property] === value) return;
    values[property] = value;
    element.style[property] = value;
  }

  function schedule() {
    if (!frame) frame = requestAnimationFrame(paint);
  }

  function layerFor(host) {
    let record = layers.get(host);
    if (!record) {
      const layer = document.createElement("div");
      layer.className = "orvel-scroll-layer";
      layer.setAttribute("aria-hidden", "true");
      host.append(layer);
      record = { layer, count: 0 };
      layers.set(host, record);
    }
    record.count += 1;
    return record.layer;
  }

  function releaseLayer(host) {
    const record = layers.get(host);
    if (!record) return;
    record.count -= 1;
    if (record.count <= 0) {
      record.layer.remove();
      layers.delete(host);
    }
  }

  function makeBar(entry, axis) {
    const track = document.createElement("div");
    track.className = "orvel-scroll-track";
    track.dataset.axis = axis;
    track.hidden = true;
    const thumb = document.createElement("span");
    thumb.className = "orvel-scroll-thumb";
    track.append(thumb);
    entry.layer.append(track);
    const bar = { entry, axis, track, thumb, tween: null, geometry: null, drawn: 0, drawnAt: 0 };
    thumbs.set(thumb, bar);
    return bar;
  }

  function addEntry(surface) {
    const isPage = surface === scroller;
    const host = isPage ? document.body : (surface.parentElement?.closest(hostSelector) ?? document.body);
    const entry = { surface, isPage, host, layer: layerFor(host), awakeUntil: 0, restTimer: 0 };
    entry.bars = { y: makeBar(entry, "y"), x: makeBar(entry, "x") };
    surface.setAttribute("data-orvel-scroll", "");
    entries.set(surface, entry);
    resizeObserver.observe(surface);
  }

  function removeEntry(entry) {
    for (const bar of Object.values(entry.bars)) {
      tweening.delete(bar);
      thumbs.delete(bar.thumb);
      bar.track.remove();
      if (drag?.bar === bar) drag = null;
    }
    clearTimeout(entry.restTimer);
    entry.surface.removeAttribute("data-orvel-scroll");
    resizeObserver.unobserve(entry.surface);
    entries.delete(entry.surface);
    releaseLayer(entry.host);
  }

  function scan() {
    rescan = false;
    if (forcedColors.matches) {
      for (const entry of [...entries.values()]) removeEntry(entry);
      return;
    }
    for (const entry of [...entries.values()]) {
      if (!entry.surface.isConnected) removeEntry(entry);
    }
    for (const surface of [scroller, ...document.querySelectorAll(surfaceSelector)]) {
      if (!entries.has(surface)) addEntry(surface);
    }
    schedule();
  }

  function wake(entry) {
    entry.awakeUntil = performance.now() + awakeFor;
    clearTimeout(entry.restTimer);
    entry.restTimer = setTimeout(schedule, restAfter);
    schedule();
  }

  function stopAll() {
    if (!tweening.size) return;
    for (const bar of tweening) bar.tween = null;
    tweening.clear();
    schedule();
  }

  // Tweens.
  function startTween(bar, distance) {
    const { surface } = bar.entry;
    const from = position(surface, bar.axis);
    const running = bar.tween;
    const base = running && Math.sign(running.to - running.from) === Math.sign(distance) ? running.to : from;
    const to = Math.max(0, Math.min(maxScroll(surface, bar.axis), base + distance));
    if (Math.abs(to - base) < 1) return false;
    const duration = Math.max(180, Math.min(370, 165 + 0.32 * Math.abs(to - from)));
    bar.tween = { from, to, last: from, start: performance.now(), duration };
    tweening.add(bar);
    wake(bar.entry);
    return true;
  }

  function stepTweens(now) {
    for (const bar of [...tweening]) {
      const { surface, isPage } = bar.entry;
      const tween = bar.tween;
      if (!tween || !surface.isConnected || (!isPage && !isRendered(surface)) ||
          Math.abs(position(surface, bar.axis) - tween.last) > 2) {
        bar.tween = null;
        tweening.delete(bar);
        continue;
      }
      const t = Math.min(1, Math.max(0, (now - tween.start) / tween.duration));
      const eased = 1 - (1 - t) ** 3;
      const value = tween.from + (tween.to - tween.from) * eased;
      setPosition(surface, bar.axis, value);
      tween.last = value;
      if (t >= 1) {
        bar.tween = null;
        tweening.delete(bar);
      }
    }
  }

  // An element outside the surface list that can still move this way keeps its native scrolling.
  function canScrollNatively(element, axis, delta) {
    if (!scrollable(overflowOf(getComputedStyle(element), axis))) return false;
    const at = position(element, axis);
    return delta > 0 ? at < maxScroll(element, axis) - 0.5 : at > 0.5;
  }

  function onWheel(event) {
    if (event.defaultPrevented || !event.cancelable || event.ctrlKey || event.metaKey || event.altKey) return;
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    if (target.closest("select, input[type='number'], input[type='range']")) return;
    const horizontal = Math.abs(event.deltaX) > Math.abs(event.deltaY) || event.shiftKey;
    const delta = horizontal ? (event.deltaX || event.deltaY) : event.deltaY;
    const discrete = Math.abs(delta) >= 50 && (delta % 100 === 0 || delta % 120 === 0);
    if (delta === 0 || !motionAllowed() || (event.deltaMode === WheelEvent.DOM_DELTA_PIXEL && !discrete)) {
      stopAll();
      return;
    }
    const axis = horizontal ? "x" : "y";
    const thumb = target.closest(".orvel-scroll-thumb");
    let element = thumb && thumbs.has(thumb) ? thumbs.get(thumb).entry.surface : target;
    for (; element; element = element === scroller ? null : (element.parentElement ?? scroller)) {
      const entry = entries.get(element);
      if (entry) {
        const style = getComputedStyle(element);
        const applies = entry.isPage || scrollable(overflowOf(style, axis));
        const size = entry.isPage
          ? (axis === "y" ? window.innerHeight : window.innerWidth)
          : (axis === "y" ? element.clientHeight : element.clientWidth);
        const factor = event.deltaMode === WheelEvent.DOM_DELTA_LINE ? lineHeight
          : event.deltaMode === WheelEvent.DOM_DELTA_PAGE ? size : 1;
        const bar = entry.bars[axis];
        if (applies && startTween(bar, delta * factor)) {
          event.preventDefault();
          return;
        }
        const contains = (axis === "y" ? style.overscrollBehaviorY : style.overscrollBehaviorX) !== "auto";
        if (applies && maxScroll(element, axis) > 0 && (entry.isPage || contains)) {
          if (bar.tween) event.preventDefault();
          return;
        }
      }
      if (!entry && element !== scroller && canScrollNatively(element, axis, delta)) return;
      // A wheel over a dialog or floating panel never scrolls what lies behind it: ending the walk is not
      // enough, the browser would chain the native scroll to the page, so the step is cancelled here.
      if (element !== scroller && element.matches(hostSelector)) {
        event.preventDefault();
        return;
      }
    }
  }

  // Geometry: everything is read first, then written.
  function visibleRect(entry) {
    const view = { left: 0, top: 0, right: root.clientWidth, bottom: root.clientHeight };
    if (entry.isPage) return view;
    const rect = entry.surface.getBoundingClientRect();
    const clip = { left: Math.max(rect.left, view.left), top: Math.max(rect.top, view.top),
      right: Math.min(rect.right, view.right), bottom: Math.min(rect.bottom, view.bottom) };
    for (let parent = entry.surface.parentElement; parent && parent !== root; parent = parent.parentElement) {
      const style = getComputedStyle(parent);
      if (style.overflowX !== "visible" || style.overflowY !== "visible") {
        const r = parent.getBoundingClientRect();
        clip.left = Math.max(clip.left, r.left);
        clip.top = Math.max(clip.top, r.top);
        clip.right = Math.min(clip.right, r.right);
        clip.bottom = Math.min(clip.bottom, r.bottom);
      }
      if (parent.matches("dialog[open], :popover-open")) break;
    }
    return clip;
  }

  function pageAnchor() {
    if (anchor === undefined || (anchor && !anchor.isConnected)) {
      anchor = document.querySelector(anchorSelector);
    }
    return anchor;
  }

  function measure(entry, now, modals) {
    const { surface, isPage } = entry;
    const none = { y: null, x: null };
    if (forcedColors.matches) return none;
    if (!isPage && !isRendered(surface)) return none;
    if (modals.some((dialog) => !dialog.contains(surface)) || (isPage && modals.length)) return none;
    if (surface.closest("[data-layout-motion], [aria-hidden='true']")) return none;
    const rect = visibleRect(entry);
    const width = rect.right - rect.left;
    const height = rect.bottom - rect.top;
    if (width < 14 || height < 14) return none;
    const layerRect = entry.layer.getBoundingClientRect();
    const scale = entry.layer.offsetWidth ? layerRect.width / entry.layer.offsetWidth || 1 : 1;
    const style = isPage ? null : getComputedStyle(surface);
    const awake = now < entry.awakeUntil;
    const result = { y: null, x: null };

    for (const axis of ["y", "x"]) {
      const max = maxScroll(surface, axis);
      if (max < 2 || (!isPage && !scrollable(overflowOf(style, axis)))) continue;
      let trackLeft;
      let trackTop;
      let room;
      let docked = false;
      if (axis === "y") {
        trackLeft = rect.right - inset;
        trackTop = rect.top;
        const marker = isPage ? pageAnchor() : null;
        if (marker && isRendered(marker)) {
          const m = marker.getBoundingClientRect();
          docked = true;
          trackLeft = Math.max(rect.left, Math.min(m.right + 8, rect.right - inset));
          trackTop = Math.max(rect.top, Math.min(m.top + surface.scrollTop, rect.bottom - 44));
        }
        room = rect.bottom - trackTop;
      } else {
        trackLeft = rect.left;
        trackTop = rect.bottom - inset;
        room = rect.right - trackLeft;
      }
      const length = (room - 2 * trackPad) / scale;
      if (length < minTrack) continue;
      const visibleSize = axis === "y" ? surface.clientHeight : surface.clientWidth;
      const total = axis === "y" ? surface.scrollHeight : surface.scrollWidth;
      const thumb = Math.max(minThumb, Math.min(length, (length * visibleSize) / total));
      const travel = length - thumb;
      const ratio = Math.max(0, Math.min(1, position(surface, axis) / max));
      const bar = entry.bars[axis];
      let hovered = false;
      if (pointer && pointer.target && (surface.contains(pointer.target) || pointer.target === bar.thumb ||
          (isPage && pointer.target.isConnected))) {
        if (axis === "y") {
          const edge = docked ? trackLeft + 12 : rect.right;
          hovered = pointer.x >= edge - 24 && pointer.x <= edge + 1;
        } else {
          hovered = pointer.y >= rect.bottom - 24 && pointer.y <= rect.bottom + 1;
        }
      }
      const start = axis === "y" ? trackTop + trackPad : trackLeft + trackPad;
      result[axis] = {
        x: ((axis === "y" ? trackLeft : start) - layerRect.left) / scale,
        y: ((axis === "y" ? start : trackTop) - layerRect.top) / scale,
        length, thumb, travel, offset: travel * ratio, max, scale,
        visible: hovered || awake || drag?.bar === bar,
      };
    }
    return result;
  }

  function paint() {
    frame = 0;
    // The bars exist exactly while forced colours are off; a media change that arrived without its
    // event (a busy renderer can drop it) is caught up on the next frame.
    if (rescan || forcedColors.matches === entries.size > 0) scan();
    const now = performance.now();
    stepTweens(now);
    const modals = [...dialogs].filter((d) => d.matches(":modal"));
    const measured = [...entries.values()].map((entry) => [entry, measure(entry, now, modals)]);
    let settling = false;
    for (const [entry, geometry] of measured) {
      for (const axis of ["y", "x"]) {
        const bar = entry.bars[axis];
        const g = geometry[axis];
        bar.geometry = g;
        // Every frame of a scroll comes here for every bar: what is unchanged is not written again,
        // since each write queues a record for every observer of the page and restyles the bar.
        if (!g) {
          if (!bar.track.hidden) bar.track.hidden = true;
          if (bar.track.hasAttribute("data-visible")) bar.track.removeAttribute("data-visible");
          continue;
        }
        const dt = Math.max(1, Math.min(60, now - (bar.drawnAt || now)));
        const smooth = g.visible && !bar.tween && drag?.bar !== bar && Math.abs(g.offset - bar.drawn) > 0.35 && bar.drawnAt;
        bar.drawn = smooth ? bar.drawn + (g.offset - bar.drawn) * (1 - Math.exp(-dt / 39)) : g.offset;
        bar.drawnAt = now;
        if (smooth) settling = true;
        if (bar.track.hidden) bar.track.hidden = false;
        if (bar.track.hasAttribute("data-visible") !== g.visible) bar.track.toggleAttribute("data-visible", g.visible);
        setStyle(bar.track, "transform", `translate3d(${g.x}px, ${g.y}px, 0)`);
        setStyle(bar.thumb, axis === "y" ? "height" : "width", `${g.thumb}px`);
        setStyle(bar.track, axis === "y" ? "height" : "width", `${g.length}px`);
        setStyle(bar.thumb, "transform", axis === "y"
          ? `translate3d(0, ${bar.drawn}px, 0)` : `translate3d(${bar.drawn}px, 0, 0)`);
      }
    }
    if (tweening.size || settling) schedule();
  }

  // Observers and listeners.
  const resizeObserver = new ResizeObserver(() => schedule());
  const isLayerNode = (node) => node instanceof Element && node.classList.contains("orvel-scroll-layer");
  new MutationObserver((records) => {
    for (const record of records) {
      const target = record.target instanceof Element ? record.target : record.target.parentElement;
      if (target?.closest(".orvel-scroll-layer")) continue;
      if (record.type === "attributes") {
        if (record.attributeName === anchorAttribute) anchor = undefined;
        schedule();
        continue;
      }
      for (const node of [...record.addedNodes, ...record.removedNodes]) {
        if (!(node instanceof Element) || isLayerNode(node)) continue;
        if (node.matches(watchedSelector) || node.querySelector(watchedSelector)) {
          rescan = true;
          anchor = undefined;
          schedule();
        }
      }
    }
  }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: [...repaintAttributes, anchorAttribute] });
  new MutationObserver(() => {
    stopAll();
    schedule();
  }).observe(root, { attributes: true, attributeFilter: ["data-static-motion"] });

  document.addEventListener("scroll", (event) => {
    const target = event.target === document ? scroller : event.target;
    const entry = entries.get(target);
    if (entry) wake(entry);
  }, true);
  document.addEventListener("wheel", onWheel, { passive: false });
  document.addEventListener("keydown", stopAll, true);
  window.addEventListener("blur", stopAll);
  for (const query of [reducedMotion, forcedColors]) {
    query.addEventListener("change", () => {
      stopAll();
      scan();
    });
  }
  window.addEventListener("resize", schedule);
  document.addEventListener("pointermove", (event) => {
    pointer = event.pointerType === "touch" ? null : { x: event.clientX, y: event.clientY, target: event.target };
    if (drag && event.pointerId === drag.pointerId) {
      const { bar } = drag;
      const coordinate = bar.axis === "y" ? event.clientY : event.clientX;
      setPosition(bar.entry.surface, bar.axis, drag.startScroll + (coordinate - drag.startCoordinate) * drag.ratio);
    }
    schedule();
  }, { passive: true });
  document.addEventListener("pointerout", (event) => {
    if (!event.relatedTarget) {
      pointer = null;
      schedule();
    }
  });
  document.addEventListener("pointerdown", (event) => {
    stopAll();
    const thumb = event.target instanceof Element ? event.target.closest(".orvel-scroll-thumb") : null;
    const bar = thumb ? thumbs.get(thumb) : null;
    if (!bar || event.button !== 0 || !event.isPrimary || !bar.geometry || bar.geometry.travel <= 0) return;
    event.preventDefault();
    thumb.setPointerCapture(event.pointerId);
    bar.track.setAttribute("data-dragging", "");
    const { geometry } = bar;
    drag = {
      bar,
      pointerId: event.pointerId,
      startCoordinate: bar.axis === "y" ? event.clientY : event.clientX,
      startScroll: position(bar.entry.surface, bar.axis),
      ratio: geometry.max / (geometry.travel * geometry.scale),
    };
    schedule();
  }, true);
  const endDrag = (event) => {
    if (!drag || event.pointerId !== drag.pointerId) return;
    const { bar } = drag;
    drag = null;
    bar.track.removeAttribute("data-dragging");
    wake(bar.entry);
  };
  for (const type of ["pointerup", "pointercancel", "lostpointercapture"]) document.addEventListener(type, endDrag, true);

  scan();
  mounted = {
    stop() {
      stopAll();
      schedule();
    },
  };
  return mounted;
}

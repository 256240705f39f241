// Overlay scrollbars and eased wheel steps in Chromium, on Playwright's clock.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { launchBrowser, openPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const markup = `
  <div id="tall"></div>
  <div id="box" data-scroll-surface><div id="box-inner"></div></div>
  <dialog id="modal"><div id="modal-list" data-scroll-surface><div id="modal-inner"></div></div></dialog>
`;

async function open(options = {}) {
  const ui = await openPage(browser, { markup, styles: ["/__harness__/fixtures.css"], viewport: { width: 800, height: 600 }, ...options });
  await ui.page.evaluate(() => {
    const size = (id, styles) => Object.assign(document.getElementById(id).style, styles);
    size("tall", { height: "3000px" });
    size("box", { position: "fixed", left: "20px", top: "20px", width: "200px", height: "200px", overflowY: "auto" });
    size("box-inner", { height: "1000px" });
    size("modal-list", { width: "240px", height: "200px", overflowY: "auto" });
    size("modal-inner", { height: "900px" });
  });
  await ui.mount("./scroll-motion.js", "mountScrollMotion");
  return ui;
}

const pageTop = (page) => page.evaluate(() => document.scrollingElement.scrollTop);

// Native scrolling is not driven by Playwright's clock; wait for it in real time.
// With `expected`, waits up to twenty seconds for it (a loaded machine renders late); without,
// until the value holds still for a while.
async function settle(page, read, expected) {
  let last = await read(page);
  const deadline = Date.now() + 20000;
  for (let i = 0; expected !== undefined ? Date.now() < deadline : i < 80; i += 1) {
    if (expected !== undefined && last === expected) return last;
    await sleep(25);
    const now = await read(page);
    if (expected === undefined && now === last && i > 4) return now;
    last = now;
  }
  return last;
}

test("a wheel step of 100 is eased over the frames; a touchpad delta of 3 scrolls natively", async () => {
  const ui = await open();
  const { page } = ui;
  await page.mouse.move(500, 300);
  await page.mouse.wheel(0, 100);
  assert.equal(await settle(page, pageTop), 0, "the eased step has not moved before any frame ran");
  await ui.clock.runFor(60);
  const midway = await pageTop(page);
  assert.ok(midway > 0 && midway < 100, `midway at ${midway}`);
  await ui.clock.runFor(400);
  assert.equal(await pageTop(page), 100);

  // Two quick steps in the same direction add up into one tween.
  await page.mouse.wheel(0, 120);
  await ui.clock.runFor(40);
  await page.mouse.wheel(0, 120);
  await ui.clock.runFor(500);
  assert.equal(await pageTop(page), 340);

  await page.mouse.wheel(0, 3);
  assert.equal(await settle(page, pageTop, 343), 343, "a small pixel delta scrolls natively, without the clock");

  // Inside a scroll area the area scrolls, not the page.
  await page.mouse.move(100, 100);
  await page.mouse.wheel(0, 100);
  await ui.clock.runFor(500);
  assert.deepEqual(await page.evaluate(() => [document.getElementById("box").scrollTop, document.scrollingElement.scrollTop]), [100, 343]);
  await ui.close();
});

test("line and page steps scale by 18 px and by the visible size; modified or over-select wheels pass", async () => {
  const ui = await open();
  const { page } = ui;
  const wheel = (init, target = "tall") => page.evaluate(({ init, target }) => {
    const event = new WheelEvent("wheel", { bubbles: true, cancelable: true, ...init });
    document.getElementById(target).dispatchEvent(event);
    return event.defaultPrevented;
  }, { init, target });
  // Each row: the wheel event, whether it is taken over, the page position after the tween.
  const cases = [
    [{ deltaY: 3, deltaMode: 1 }, true, 54],
    [{ deltaY: -1, deltaMode: 1 }, true, 36],
    [{ deltaY: 1, deltaMode: 2 }, true, 636],
    [{ deltaY: 100, ctrlKey: true }, false, 636],
    [{ deltaY: 40 }, false, 636],
    [{ deltaY: 150 }, false, 636],
    [{ deltaY: 240 }, true, 876],
  ];
  for (const [init, taken, top] of cases) {
    assert.equal(await wheel(init), taken, JSON.stringify(init));
    await ui.clock.runFor(500);
    assert.equal(await pageTop(page), top, JSON.stringify(init));
  }
  await page.evaluate(() => document.body.insertAdjacentHTML("afterbegin", '<select id="pick"><option>A</option></select>'));
  assert.equal(await wheel({ deltaY: 100 }, "pick"), false, "a wheel over a select is its own");
  await ui.close();
});

test("with reduced motion, or the launcher's static motion, a wheel step scrolls natively", async () => {
  for (const options of [{ reducedMotion: "reduce" }, { staticMotion: true }]) {
    const ui = await open({ reducedMotion: options.reducedMotion ?? "no-preference" });
    const { page } = ui;
    if (options.staticMotion) await page.evaluate(() => document.documentElement.setAttribute("data-static-motion", ""));
    await page.mouse.move(500, 300);
    await page.mouse.wheel(0, 100);
    assert.equal(await settle(page, pageTop, 100), 100, JSON.stringify(options));
    await ui.close();
  }
});

test("a wheel over a modal dialog scrolls the dialog's list and never the page behind it", async () => {
  const ui = await open();
  const { page } = ui;
  await page.evaluate(() => document.getElementById("modal").showModal());
  const box = await page.evaluate(() => {
    const r = document.getElementById("modal-list").getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.move(box.x, box.y);
  await page.mouse.wheel(0, 100);
  await ui.clock.runFor(500);
  assert.equal(await page.evaluate(() => document.getElementById("modal-list").scrollTop), 100);
  // At the list's end, further steps go nowhere.
  for (let i = 0; i < 12; i += 1) {
    await page.mouse.wheel(0, 100);
    await ui.clock.runFor(400);
  }
  assert.equal(await settle(page, pageTop), 0);
  // The list's bars live in a layer inside the dialog; the page's bars are gone under the modal.
  const layers = await page.evaluate(() => ({
    inDialog: document.querySelectorAll("#modal > .orvel-scroll-layer").length,
    pageTrack: [...document.querySelectorAll("body > .orvel-scroll-layer .orvel-scroll-track[data-axis=y]")].map((t) => t.hidden),
  }));
  assert.equal(layers.inDialog, 1);
  assert.ok(layers.pageTrack.every((hidden) => hidden));
  await ui.close();
});

test("bars wake on scroll, size their thumbs to the view, and rest after 650 ms", async () => {
  const ui = await open();
  const { page } = ui;
  await page.evaluate(() => { document.scrollingElement.scrollTop = 1200; });
  await settle(page, pageTop, 1200);
  // The scroll event comes with the next rendering update, in real time; frames run on the test's clock.
  for (const deadline = Date.now() + 20000; Date.now() < deadline && !(await page.evaluate(() =>
    document.querySelector("body > .orvel-scroll-layer .orvel-scroll-track[data-axis=y][data-visible]")));) {
    await ui.clock.runFor(20);
    await sleep(25);
  }
  const track = () => page.evaluate(() => {
    const surface = document.documentElement;
    const track = [...document.querySelectorAll("body > .orvel-scroll-layer .orvel-scroll-track[data-axis=y]")]
      .find((t) => !t.hidden);
    const thumb = track.firstElementChild.getBoundingClientRect();
    const rect = track.getBoundingClientRect();
    return {
      visible: track.hasAttribute("data-visible"),
      length: rect.height, thumb: thumb.height, offset: thumb.top - rect.top, left: rect.left,
      expectedThumb: rect.height * surface.clientHeight / surface.scrollHeight,
      max: surface.scrollHeight - surface.clientHeight,
    };
  });
  const awake = await track();
  assert.equal(awake.visible, true);
  assert.equal(awake.length, 600 - 8);
  assert.equal(awake.left, 800 - 14);
  assert.ok(Math.abs(awake.thumb - awake.expectedThumb) < 0.5, JSON.stringify(awake));
  assert.ok(Math.abs(awake.offset - (awake.length - awake.thumb) * 1200 / awake.max) < 0.5, JSON.stringify(awake));
  await ui.clock.runFor(700);
  assert.equal((await track()).visible, false);
  // Near the right edge the pointer brings the bar back.
  await page.mouse.move(790, 300);
  await ui.clock.runFor(20);
  assert.equal((await track()).visible, true);
  await ui.close();
});

test("the page's thumb follows later scrolls, and a content size no observer reports is measured again", async () => {
  const ui = await open();
  const { page } = ui;
  const geometry = () => page.evaluate(() => {
    const surface = document.documentElement;
    const track = [...document.querySelectorAll("body > .orvel-scroll-layer .orvel-scroll-track[data-axis=y]")]
      .find((t) => !t.hidden);
    const thumb = track.firstElementChild.getBoundingClientRect();
    const rect = track.getBoundingClientRect();
    const max = surface.scrollHeight - surface.clientHeight;
    return {
      thumb: thumb.height, offset: thumb.top - rect.top,
      expectedThumb: rect.height * surface.clientHeight / surface.scrollHeight,
      expectedOffset: (rect.height - thumb.height) * surface.scrollTop / max,
    };
  });
  // Scrolls the page, waits for its scroll event's frame, then lets the eased thumb arrive.
  const scrollTo = async (top) => {
    await page.evaluate((value) => { document.scrollingElement.scrollTop = value; }, top);
    await settle(page, pageTop, top);
    const seen = (await page.evaluate(() => window.__scrolls ?? 0));
    for (const deadline = Date.now() + 20000; Date.now() < deadline &&
      (await page.evaluate(() => window.__scrolls ?? 0)) === seen;) {
      await ui.clock.runFor(20);
      await sleep(25);
    }
    await ui.clock.runFor(400);
    return geometry();
  };
  await page.evaluate(() => document.addEventListener("scroll", () => { window.__scrolls = (window.__scrolls ?? 0) + 1; }));
  const close = (a, b) => Math.abs(a - b) < 0.5;
  for (const top of [1200, 2000, 300]) {
    const at = await scrollTo(top);
    assert.ok(close(at.thumb, at.expectedThumb) && close(at.offset, at.expectedOffset), `${top}: ${JSON.stringify(at)}`);
  }
  // Moved content overflows further without resizing anything observed or changing a watched
  // attribute: the next scroll still sizes the thumb to the longer page.
  const before = await geometry();
  await page.evaluate(() => { document.getElementById("tall").style.transform = "translateY(3000px)"; });
  const after = await scrollTo(2500);
  assert.ok(after.thumb < before.thumb - 20, JSON.stringify({ before, after }));
  assert.ok(close(after.thumb, after.expectedThumb) && close(after.offset, after.expectedOffset), JSON.stringify(after));
  await ui.close();
});

test("the page's bar docks beside the first anchor list, following anchors that come and go later", async () => {
  const ui = await open();
  const { page } = ui;
  const bar = () => page.evaluate(() => {
    const track = [...document.querySelectorAll("body > .orvel-scroll-layer .orvel-scroll-track[data-axis=y]")]
      .find((t) => !t.hidden);
    const rect = track.getBoundingClientRect();
    return { left: rect.left, top: rect.top };
  });
  // Each step changes the anchors after the bars were mounted, then lets one frame draw.
  const steps = [
    ["an anchor list is added", { left: 100 + 400 + 8, top: 300 + 4 }, () => {
      const list = Object.assign(document.createElement("div"), { id: "late-list" });
      Object.assign(list.style, { position: "absolute", left: "100px", top: "300px", width: "400px", height: "50px" });
      list.setAttribute("data-page-scroll-anchor", "");
      document.body.append(list);
    }],
    ["an earlier element becomes an anchor", { left: 40 + 200 + 8, top: 120 + 4 }, () => {
      const list = Object.assign(document.createElement("div"), { id: "early-list" });
      Object.assign(list.style, { position: "absolute", left: "40px", top: "120px", width: "200px", height: "50px" });
      document.body.prepend(list);
      list.setAttribute("data-page-scroll-anchor", "");
    }],
    ["the earlier one stops being an anchor", { left: 100 + 400 + 8, top: 300 + 4 }, () => {
      document.getElementById("early-list").removeAttribute("data-page-scroll-anchor");
    }],
    ["the last anchor leaves the page", { left: 800 - 14, top: 4 }, () => document.getElementById("late-list").remove()],
  ];
  for (const [name, expected, change] of steps) {
    await page.evaluate(change);
    await ui.clock.runFor(20);
    assert.deepEqual(await bar(), expected, name);
  }
  await ui.close();
});

test("surfaces added and removed later get and lose their bars and layers", async () => {
  const ui = await open();
  const { page } = ui;
  await page.evaluate(() => {
    const area = document.createElement("textarea");
    area.id = "late";
    document.getElementById("modal").append(area);
    document.getElementById("modal").show();
  });
  await ui.clock.runFor(20);
  const added = await page.evaluate(() => ({
    marked: document.getElementById("late").hasAttribute("data-orvel-scroll"),
    layers: document.querySelectorAll("#modal > .orvel-scroll-layer .orvel-scroll-track").length,
  }));
  assert.deepEqual(added, { marked: true, layers: 4 });
  await page.evaluate(() => {
    document.getElementById("late").remove();
    document.getElementById("modal-list").remove();
  });
  await ui.clock.runFor(20);
  assert.equal(await page.locator("#modal > .orvel-scroll-layer").count(), 0);
  await ui.close();
});

test("in forced-colours mode the overlay stands down and native scrollbars return", async () => {
  const ui = await open({ forcedColors: "active" });
  const { page } = ui;
  const overlay = () => page.evaluate(() => ({
    layers: document.querySelectorAll(".orvel-scroll-layer").length,
    marked: document.querySelectorAll("[data-orvel-scroll]").length,
  }));
  assert.deepEqual(await overlay(), { layers: 0, marked: 0 });
  // The media change reaches the page with its next rendering update, in real time.
  for (const [forcedColors, expected] of [["none", { layers: 2, marked: 3 }], ["active", { layers: 0, marked: 0 }]]) {
    await page.emulateMedia({ forcedColors });
    let seen;
    // Bounded by real time, not by a number of tries: a loaded machine renders late.
    for (let i = 0, deadline = Date.now() + 20000; Date.now() < deadline; i += 1) {
      // The pointer asks for a frame, which catches up a change whose event did not come.
      await page.mouse.move(40 + (i % 2), 40);
      await ui.clock.runFor(20);
      seen = await overlay();
      if (JSON.stringify(seen) === JSON.stringify(expected)) break;
      await sleep(25);
    }
    assert.deepEqual(seen, expected, `forced colours ${forcedColors}`);
  }
  await ui.close();
});

test("dragging a thumb scrolls its surface in proportion, and the track shows the drag", async () => {
  const ui = await open();
  const { page } = ui;
  await page.mouse.move(205, 100);
  await ui.clock.runFor(20);
  const thumb = await page.evaluate(() => {
    const layer = document.querySelector("body > .orvel-scroll-layer");
    const tracks = [...layer.querySelectorAll(".orvel-scroll-track[data-axis=y]")].filter((t) => !t.hidden);
    const box = document.getElementById("box").getBoundingClientRect();
    const track = tracks.find((t) => Math.abs(t.getBoundingClientRect().right - box.right) < 1);
    const r = track.firstElementChild.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, visible: track.hasAttribute("data-visible"),
      length: track.getBoundingClientRect().height, thumb: r.height };
  });
  assert.equal(thumb.visible, true, "the pointer near the box's right edge shows its bar");
  await page.mouse.move(thumb.x, thumb.y);
  await page.mouse.down();
  await page.mouse.move(thumb.x, thumb.y + 40);
  const dragging = await page.evaluate(() => [
    document.getElementById("box").scrollTop,
    document.querySelectorAll(".orvel-scroll-track[data-dragging]").length,
  ]);
  const expected = 40 * (1000 - 200) / (thumb.length - thumb.thumb);
  assert.ok(Math.abs(dragging[0] - expected) <= 1, `scrolled ${dragging[0]}, expected about ${expected}`);
  assert.equal(dragging[1], 1);
  await page.mouse.up();
  assert.equal(await page.locator(".orvel-scroll-track[data-dragging]").count(), 0);
  assert.equal(await pageTop(page), 0, "the page behind did not move");
  await ui.close();
});

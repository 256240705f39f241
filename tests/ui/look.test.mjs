// The frame's look where a script relies on it or a narrow window could break it: the title bar at
// each width, the inbox's times, and the focus ring in forced-colours mode.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, origin } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function shipped(options = {}) {
  const ui = await openPage(browser, { entry: true, reducedMotion: "reduce", ...options });
  if (options.storage) {
    await ui.page.goto("about:blank");
    await ui.page.goto(`${origin}/index.html`);
  }
  return ui;
}

// Where the title bar's parts ended up, rounded to whole pixels.
const titleBar = (page) => page.evaluate(() => {
  const box = (el) => {
    if (!el || !el.getClientRects().length) return null;
    const r = el.getBoundingClientRect();
    return { left: Math.round(r.left), right: Math.round(r.right), top: Math.round(r.top), bottom: Math.round(r.bottom) };
  };
  const q = (s) => document.querySelector(s);
  return {
    width: document.documentElement.clientWidth,
    scrolls: document.documentElement.scrollWidth > document.documentElement.clientWidth,
    brand: box(q(".brand")),
    strip: box(q(".chrome .recent")),
    account: box(q("#account-trigger")),
    name: box(q(".profile-text")),
    tools: box(q(".chrome .account-tools")),
    windowTools: box(q(".chrome .window-tools")),
  };
});

test("the title bar keeps the account tools whole at every width down to the page's minimum", async () => {
  // width, the account name shown, the window buttons shown
  const cases = [
    [1180, true, true],
    [721, true, true],
    [720, false, true],
    [700, false, true],
    [366, false, true],
    [365, false, false],
    [360, false, false],
    [290, false, false],
  ];
  for (const [width, name, windowTools] of cases) {
    const ui = await shipped({ viewport: { width, height: 600 } });
    const bar = await titleBar(ui.page);
    const at = `at ${width} px`;
    assert.equal(bar.scrolls, false, `the page does not scroll sideways ${at}`);
    assert.equal(bar.name !== null, name, `the account name ${at}`);
    assert.equal(bar.windowTools !== null, windowTools, `the window buttons ${at}`);
    const last = bar.windowTools ?? bar.tools;
    assert.ok(last.right <= bar.width, `the last pill ends inside the window ${at}: ${JSON.stringify(bar)}`);
    assert.ok(bar.account.left >= bar.tools.left && bar.account.right <= bar.tools.right, `the account button inside its pill ${at}`);
    assert.ok(bar.strip.right <= bar.tools.left, `the game strip ends before the account tools ${at}`);
    assert.ok(bar.brand.right <= bar.strip.left, `the brand stands clear of the strip ${at}`);
    assert.ok(bar.account.right - bar.account.left >= 30, `the account button keeps its avatar ${at}`);
    await ui.close();
  }
});

test("in a narrow window the strip scrolls to the game the keyboard reaches", async () => {
  const ui = await shipped({ viewport: { width: 320, height: 600 } });
  const { page } = ui;
  const shown = () => page.evaluate(() => {
    const strip = document.getElementById("recent-games").getBoundingClientRect();
    const focused = document.activeElement.getBoundingClientRect();
    return { game: document.activeElement.dataset.game,
      inside: focused.left >= strip.left - 1 && focused.right <= strip.right + 1 };
  });
  const games = await page.evaluate(() => [...document.querySelectorAll(".recent-game")].map((a) => a.dataset.game));
  assert.ok(await page.evaluate(() => {
    const strip = document.getElementById("recent-games");
    return strip.scrollWidth > strip.clientWidth;
  }), "the strip is cut at this width");
  await page.focus(".brand");
  for (const game of games) {
    await page.keyboard.press("Tab");
    assert.deepEqual(await shown(), { game, inside: true });
  }
  await ui.close();
});

test("notice times show only in windows wider than 720 px", async () => {
  const inbox = JSON.stringify([{ id: "n1", title: "Updated", message: "", tone: "success", kind: "update",
    createdAt: Date.parse("2026-03-01T11:00:00Z"), read: false }]);
  for (const [width, shown] of [[1180, true], [721, true], [720, false], [360, false]]) {
    const ui = await shipped({ viewport: { width, height: 600 }, storage: { "orvel.launcher.notifications.v1": inbox } });
    await ui.page.click("#launcher-notifications-trigger");
    const time = await ui.page.evaluate(() => {
      const t = document.querySelector(".launcher-notice time");
      return { visible: t.getClientRects().length > 0, iso: t.dateTime };
    });
    assert.deepEqual(time, { visible: shown, iso: "2026-03-01T11:00:00.000Z" }, `at ${width} px`);
    await ui.close();
  }
});

test("the keyboard's focus ring: an inset line, or the system highlight in forced-colours mode", async () => {
  for (const [forcedColors, ring] of [
    ["none", { shadow: true, outline: "none" }],
    ["active", { shadow: false, outline: "solid" }],
  ]) {
    const ui = await shipped({ forcedColors });
    const { page } = ui;
    await page.focus(".brand");
    await page.keyboard.press("Tab");
    const drawn = await page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return { shadow: style.boxShadow.includes("inset"), outline: style.outlineStyle, offset: style.outlineOffset };
    });
    assert.deepEqual({ shadow: drawn.shadow, outline: drawn.outline }, ring, `forced colours ${forcedColors}`);
    if (forcedColors === "active") assert.equal(drawn.offset, "2px");
    // After a pointer press no ring is drawn until the keyboard leads again.
    await page.click("#launcher-settings-trigger");
    await page.keyboard.press("Escape");
    const afterPointer = await page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return { id: document.activeElement.id, shadow: style.boxShadow.includes("inset"), outline: style.outlineStyle };
    });
    assert.deepEqual(afterPointer, { id: "launcher-settings-trigger", shadow: false, outline: "none" }, `after a click, forced colours ${forcedColors}`);
    await ui.close();
  }
});

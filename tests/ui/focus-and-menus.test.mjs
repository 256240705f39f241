// Focus rings by input kind, and the anchored context menus.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const markup = `
  <button id="first">First</button>
  <input id="text" type="text" value="typing">
  <input id="check" type="checkbox">
  <div id="editable" contenteditable="true">edit</div>
  <div id="frozen" contenteditable="false" tabindex="0">frozen</div>
  <div id="row" tabindex="0">Row <button id="anchor">More</button></div>
  <div id="menu" class="modpack-menu" role="menu" hidden>
    <button role="menuitem" tabindex="-1" data-action="open">Open</button>
    <button role="menuitem" tabindex="-1" data-action="gone" hidden>Gone</button>
    <button role="menuitem" tabindex="-1" data-action="off" disabled>Off</button>
    <button role="menuitem" tabindex="-1" data-action="rename">Rename</button>
    <button role="menuitem" tabindex="-1" data-action="delete">Delete</button>
  </div>
`;

test("focus rings: a pointer press hides them; Tab, and arrows outside text fields, bring them back", async () => {
  const ui = await openPage(browser, { markup });
  await ui.mount("./focus-treatment.js", "mountFocusTreatment");
  const { page } = ui;
  const pointer = () => page.evaluate(() => document.documentElement.hasAttribute("data-pointer-input"));
  assert.equal(await pointer(), false);
  // Each row: the element clicked into, the key pressed, whether the pointer mark remains.
  const cases = [
    ["#first", "Tab", false],
    ["#first", "ArrowDown", false],
    ["#first", "Enter", true],
    ["#text", "ArrowLeft", true],
    ["#text", "Tab", false],
    ["#check", "ArrowUp", false],
    ["#editable", "End", true],
    ["#frozen", "PageDown", false],
  ];
  for (const [target, key, remains] of cases) {
    await page.click(target);
    assert.equal(await pointer(), true, `click on ${target}`);
    await page.keyboard.press(key);
    assert.equal(await pointer(), remains, `${key} in ${target}`);
  }
  await ui.close();
});

async function mountMenu(options = {}) {
  const ui = await openPage(browser, { markup, styles: ["/__harness__/fixtures.css"], ...options });
  await ui.page.evaluate(async () => {
    const { createContextMenu, bindContextMenu } = await import("/context-menu.js");
    window.picked = [];
    const menu = createContextMenu(document.getElementById("menu"),
      (item, context) => window.picked.push(`${item.dataset.action}:${context.id}`));
    window.menu = menu;
    window.openAtAnchor = bindContextMenu(document.getElementById("row"), document.getElementById("anchor"),
      (x, y) => menu.open({ id: "pack-1" }, document.getElementById("anchor"), x, y, "Modpack actions"));
  });
  return ui;
}

const menuState = (page) => page.evaluate(() => {
  const menu = document.getElementById("menu");
  const rect = menu.getBoundingClientRect();
  return {
    hidden: menu.hidden,
    focused: document.activeElement.id || document.activeElement.dataset.action || document.activeElement.tagName,
    left: rect.left, top: rect.top, right: innerWidth - rect.right, bottom: innerHeight - rect.bottom,
    origin: menu.style.transformOrigin,
    label: menu.getAttribute("aria-label"),
  };
});

test("a menu opened at the bottom-right corner stays 8 px inside and grows from the pointer", async () => {
  const ui = await mountMenu({ reducedMotion: "reduce", viewport: { width: 600, height: 400 } });
  const { page } = ui;
  await page.evaluate(() => {
    // The row sits in the corner, so the right-click lands on it.
    Object.assign(document.getElementById("row").style, { position: "fixed", right: "0px", bottom: "0px", width: "120px", height: "60px" });
  });
  await page.mouse.click(598, 398, { button: "right" });
  const corner = await menuState(page);
  assert.equal(corner.hidden, false);
  assert.equal(corner.right, 8);
  assert.equal(corner.bottom, 8);
  assert.equal(corner.origin, `${598 - corner.left}px ${398 - corner.top}px`);
  assert.equal(corner.label, "Modpack actions");
  assert.equal(corner.focused, "open", "the first usable item takes focus");

  // Keys inside the menu: wrapping arrows over the usable items only, Home and End.
  for (const [key, focused] of [["ArrowUp", "delete"], ["ArrowDown", "open"], ["ArrowDown", "rename"], ["End", "delete"], ["Home", "open"]]) {
    await page.keyboard.press(key);
    assert.equal((await menuState(page)).focused, focused, key);
  }
  await page.keyboard.press("Escape");
  assert.deepEqual([(await menuState(page)).hidden, (await menuState(page)).focused], [true, "anchor"]);

  // From the keyboard: Shift+F10 on the row opens at the anchor; a click on an item closes and acts.
  await page.evaluate(() => { document.getElementById("row").style.position = "static"; });
  await page.focus("#row");
  await page.keyboard.press("Shift+F10");
  const anchored = await page.evaluate(() => {
    const a = document.getElementById("anchor").getBoundingClientRect();
    return { x: a.left + 12, y: Math.min(a.bottom, a.top + 38) };
  });
  const atAnchor = await menuState(page);
  assert.deepEqual([atAnchor.left, atAnchor.top], [anchored.x, anchored.y]);
  assert.equal(await page.getAttribute("#anchor", "aria-keyshortcuts"), "Shift+F10");
  await page.click("#menu [data-action=rename]");
  assert.deepEqual(await page.evaluate(() => window.picked), ["rename:pack-1"]);
  assert.deepEqual([(await menuState(page)).hidden, (await menuState(page)).focused], [true, "anchor"]);

  // Tab closes the menu and moves on from the anchor, as if the menu had not been there.
  await page.evaluate(() => { document.getElementById("anchor").insertAdjacentHTML("afterend", '<button id="after">After</button>'); });
  await page.evaluate(() => window.openAtAnchor());
  await page.keyboard.press("Tab");
  assert.deepEqual([(await menuState(page)).hidden, (await menuState(page)).focused], [true, "after"]);

  // A disabled item does nothing; a press outside closes without taking focus back.
  await page.evaluate(() => window.openAtAnchor());
  await page.click("#menu [data-action=off]", { force: true });
  assert.equal((await menuState(page)).hidden, false);
  await page.mouse.click(300, 200);
  assert.equal((await menuState(page)).hidden, true);
  assert.deepEqual(await page.evaluate(() => window.picked), ["rename:pack-1"]);
  await ui.close();
});

test("the menu springs open and closes with motion, and not at all with reduced motion", async () => {
  for (const [reducedMotion, animated] of [["no-preference", true], ["reduce", false]]) {
    const ui = await mountMenu({ clock: false, reducedMotion });
    const { page } = ui;
    // Asked in the same task as the open and the close: on a loaded machine a separate round trip
    // can arrive after a short animation has already finished.
    assert.equal(await page.evaluate(() => { window.openAtAnchor(); return document.getAnimations().length > 0; }),
      animated, reducedMotion);
    assert.equal(await page.evaluate(() => {
      const target = document.activeElement || document.body;
      target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true, cancelable: true }));
      return document.getAnimations().length > 0;
    }), animated);
    await page.waitForFunction(() => document.getElementById("menu").hidden);
    assert.equal(await page.evaluate(() => document.getAnimations().length), 0, "finished animations leave no fill");
    await ui.close();
  }
});

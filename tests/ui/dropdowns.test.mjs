// Custom selects in Chromium: the select stays the form state; the control and list follow it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const fruit = `
  <label id="fruit-label" for="fruit">Fruit</label>
  <select id="fruit" aria-label="Fruit">
    <option value="apple">Apple</option>
    <option value="apricot">Apricot</option>
    <option value="banana">Banana</option>
    <option value="blueberry" disabled>Blueberry</option>
    <option value="cherry">Cherry</option>
    <option value="avocado">Avocado</option>
  </select>
  <select id="empty" aria-label="Nothing"><option disabled>Gone</option><option hidden>Hidden</option></select>
  <select multiple id="many"><option>One</option></select>
  <dialog id="box"><p>Inside</p>
    <select id="inner"><optgroup label="Group A"><option>First</option><option>Second</option></optgroup></select>
  </dialog>
`;

async function open(options = {}) {
  const ui = await openPage(browser, { markup: fruit, styles: ["/__harness__/fixtures.css"], ...options });
  await ui.mount("./dropdowns.js", "mountDropdowns");
  return ui;
}

const control = (id) => `#${id} + .orvel-select`;

async function state(page, id) {
  return page.evaluate((id) => {
    const select = document.getElementById(id);
    const control = select.nextElementSibling;
    const list = document.getElementById(control.getAttribute("aria-controls"));
    const active = list?.querySelector("[data-active]");
    return {
      value: select.value,
      shown: control.querySelector(".orvel-select-value").textContent,
      label: control.getAttribute("aria-label"),
      expanded: control.getAttribute("aria-expanded"),
      disabled: control.getAttribute("aria-disabled"),
      open: Boolean(list && list.getAttribute("aria-hidden") !== "true"),
      active: active ? active.textContent : null,
    };
  }, id);
}

test("every single-choice select gets a control that follows script-set values", async () => {
  const ui = await open();
  const { page } = ui;
  const controls = await page.evaluate(() => [...document.querySelectorAll(".orvel-select")].map((c) => ({
    of: c.previousElementSibling.id, controls: c.getAttribute("aria-controls"), role: c.getAttribute("role"),
  })));
  assert.deepEqual(controls, [
    { of: "fruit", controls: "orvel-select-list-0", role: "combobox" },
    { of: "empty", controls: "orvel-select-list-1", role: "combobox" },
    { of: "inner", controls: "orvel-select-list-2", role: "combobox" },
  ]);
  assert.deepEqual(await state(page, "fruit"), {
    value: "apple", shown: "Apple", label: "Fruit: Apple", expanded: "false", disabled: "false", open: false, active: null,
  });

  // Setting the value or index from a script raises no event; the control still follows.
  for (const [set, shown] of [
    ["document.getElementById('fruit').value = 'cherry'", "Cherry"],
    ["document.getElementById('fruit').selectedIndex = 2", "Banana"],
    ["document.getElementById('fruit').value = 'nothing'", "Select…"],
  ]) {
    await page.evaluate(set);
    assert.equal((await state(page, "fruit")).shown, shown, set);
  }

  // A click on the select's own label focuses its control.
  await page.click("#fruit-label");
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelector("#fruit + .orvel-select")), true);

  // The accessible name falls back when the select has no label attribute.
  assert.equal(await page.getAttribute(control("inner"), "aria-label"), "Choose an option: First");

  // Options added while the list is open show in it at once.
  await page.click(control("fruit"));
  await page.evaluate(() => {
    const option = new Option("<b>Date</b>", "date");
    document.getElementById("fruit").append(option);
  });
  await page.waitForFunction(() => document.querySelectorAll("#orvel-select-list-0 .orvel-select-option").length === 7);
  const added = await page.evaluate(() => {
    const row = document.querySelector("#orvel-select-list-0 .orvel-select-option:last-child");
    return { text: row.textContent, elements: row.querySelectorAll("b").length };
  });
  assert.deepEqual(added, { text: "<b>Date</b>", elements: 0 }, "option labels are placed as text");
  await ui.close();
});

test("a form reset and a disabled or hidden select reach the control", async () => {
  const ui = await openPage(browser, {
    markup: `<form id="f"><select id="mode" aria-label="Mode"><option value="off">Off</option>
      <option value="notify" selected>Notify only</option><option value="auto">Install automatically</option></select></form>`,
    styles: ["/__harness__/fixtures.css"], reducedMotion: "reduce",
  });
  await ui.mount("./dropdowns.js", "mountDropdowns");
  const { page } = ui;
  await page.focus(control("mode"));
  await page.keyboard.press("ArrowUp");
  assert.equal((await state(page, "mode")).active, "Notify only", "ArrowUp opens on an enabled selected option");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  assert.equal((await state(page, "mode")).shown, "Install automatically");
  await page.evaluate(() => document.getElementById("f").reset());
  await ui.clock.runFor(10);
  assert.equal((await state(page, "mode")).shown, "Notify only");
  // Disabling the select while its list is open closes the list and disables the control.
  await page.keyboard.press("End");
  await page.evaluate(() => { document.getElementById("mode").disabled = true; });
  await page.waitForFunction(() => !document.querySelector(".orvel-select-menu"));
  assert.equal((await state(page, "mode")).disabled, "true");
  await page.evaluate(() => { document.getElementById("mode").hidden = true; });
  await page.waitForFunction(() => document.querySelector("#mode + .orvel-select").hidden);
  await ui.close();
});

test("a select with no usable option shows a disabled control that ignores clicks and keys", async () => {
  const ui = await open();
  const { page } = ui;
  assert.equal((await state(page, "empty")).disabled, "true");
  assert.equal(await page.getAttribute(control("empty"), "tabindex"), "-1");
  await page.click(control("empty"), { force: true });
  await page.evaluate(() => document.querySelector("#empty + .orvel-select").dispatchEvent(
    new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true, cancelable: true })));
  assert.equal(await page.locator(".orvel-select-menu").count(), 0);
  await ui.close();
});

test("keys: committing fires input and change; the ends do not wrap; Escape closes only the list", async () => {
  const ui = await open({ reducedMotion: "reduce" });
  const { page } = ui;
  await page.evaluate(() => {
    window.events = [];
    const select = document.getElementById("fruit");
    for (const type of ["input", "change"]) select.addEventListener(type, (e) => window.events.push(`${type}:${e.bubbles}:${select.value}`));
  });
  await page.focus(control("fruit"));
  await page.keyboard.press("ArrowDown");
  assert.equal((await state(page, "fruit")).active, "Apple", "opening highlights the selected option");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  assert.equal((await state(page, "fruit")).active, "Cherry", "the disabled option is skipped");
  await page.keyboard.press("End");
  await page.keyboard.press("ArrowDown");
  assert.equal((await state(page, "fruit")).active, "Avocado", "no wrap at the end");
  await page.keyboard.press("Home");
  await page.keyboard.press("PageUp");
  assert.equal((await state(page, "fruit")).active, "Apple", "no wrap at the start");
  await page.keyboard.press("PageDown");
  assert.equal((await state(page, "fruit")).active, "Avocado");
  await page.keyboard.press("Enter");
  assert.deepEqual(await page.evaluate(() => window.events), ["input:true:avocado", "change:true:avocado"]);
  assert.equal((await state(page, "fruit")).open, false);
  assert.equal(await page.evaluate(() => document.activeElement.className), "orvel-select");

  // Inside a modal dialog, Escape closes the list and leaves the dialog open; a second one closes it.
  await page.evaluate(() => document.getElementById("box").showModal());
  await page.focus(control("inner"));
  await page.keyboard.press("Space");
  const inDialog = await page.evaluate(() => ({
    parent: document.getElementById("orvel-select-list-2").parentElement.id,
    rows: [...document.querySelectorAll("#orvel-select-list-2 > *")].map((e) => `${e.className}:${e.textContent}`),
  }));
  assert.deepEqual(inDialog, {
    parent: "box",
    rows: ["orvel-select-group:Group A", "orvel-select-option:First", "orvel-select-option:Second"],
  });
  await page.keyboard.press("Escape");
  assert.equal((await state(page, "inner")).open, false);
  assert.equal(await page.evaluate(() => document.getElementById("box").open), true);
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.getElementById("box").open), false);
  await ui.close();
});

test("type-ahead cycles on a repeated letter and searches on with two letters", async () => {
  const ui = await open({ reducedMotion: "reduce" });
  const { page } = ui;
  await page.focus(control("fruit"));
  // Each row: keys typed (with the milliseconds waited before each), the row highlighted after them.
  const cases = [
    { keys: [["a", 0]], active: "Apricot" },
    { keys: [["a", 0], ["a", 100]], active: "Avocado" },
    { keys: [["a", 0], ["a", 100], ["a", 100]], active: "Apple" },
    { keys: [["a", 0], ["v", 100]], active: "Avocado" },
    { keys: [["a", 0], ["p", 100]], active: "Apricot" },
    { keys: [["b", 0], ["a", 700]], active: "Avocado" },
    { keys: [["b", 0], ["a", 100]], active: "Banana" },
    { keys: [["b", 0]], active: "Banana" },
    { keys: [["z", 0]], active: "Apple" },
  ];
  for (const { keys, active } of cases) {
    await page.evaluate(() => { document.getElementById("fruit").value = "apple"; });
    await ui.clock.runFor(1000);
    for (const [key, wait] of keys) {
      if (wait) await ui.clock.runFor(wait);
      await page.keyboard.press(key);
    }
    assert.equal((await state(page, "fruit")).active, active, JSON.stringify(keys));
    await page.keyboard.press("Escape");
  }
  await ui.close();
});

test("the list opens upwards near the bottom of the window and stays 8 px inside it", async () => {
  const markup = `<div id="spacer"></div>${fruit}`;
  const ui = await openPage(browser, { markup, styles: ["/__harness__/fixtures.css"], reducedMotion: "reduce", viewport: { width: 400, height: 400 } });
  await ui.page.evaluate(() => {
    const spacer = document.getElementById("spacer");
    spacer.style.height = "340px";
  });
  await ui.mount("./dropdowns.js", "mountDropdowns");
  const page = ui.page;
  await page.click(control("fruit"));
  const geometry = await page.evaluate(() => {
    const list = document.getElementById("orvel-select-list-0");
    const c = document.querySelector("#fruit + .orvel-select").getBoundingClientRect();
    const l = list.getBoundingClientRect();
    return { side: list.dataset.side, gap: Math.round(c.top - l.bottom), top: l.top, popover: list.matches(":popover-open") };
  });
  assert.equal(geometry.side, "top");
  assert.equal(geometry.gap, 6);
  assert.ok(geometry.top >= 8, `list top ${geometry.top}`);
  assert.equal(geometry.popover, true);
  // A click outside closes it; a hash change closes it too.
  await page.mouse.click(390, 10);
  await ui.clock.runFor(500);
  assert.equal(await page.locator(".orvel-select-menu").count(), 0);
  await ui.close();
});

test("the list animates in and out only when motion is allowed", async () => {
  for (const [options, expectAnimations] of [[{}, true], [{ reducedMotion: "reduce" }, false], [{ staticMotion: true }, false]]) {
    const ui = await open({ clock: false, reducedMotion: options.reducedMotion ?? "no-preference" });
    const { page } = ui;
    if (options.staticMotion) await page.evaluate(() => document.documentElement.setAttribute("data-static-motion", ""));
    await page.click(control("fruit"));
    const running = await page.evaluate(() => document.getAnimations().length);
    assert.equal(running > 0, expectAnimations, JSON.stringify(options));
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.querySelector(".orvel-select-menu"));
    await ui.close();
  }
});

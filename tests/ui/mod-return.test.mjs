// Coming back from a detail page to its list: which route changes are returns in every game family,
// and the restore itself on a real scrolling page (offset, focus of the opened row, the settle).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const at = (route, hash, fields = {}) => ({ route, hash, parent: null, pack: null, ...fields });

// Tall catalog and installed-content lists, as the screens draw them.
const markup = `
<section id="mods" class="view">
  <div class="section-heading"><h2>Mods</h2></div>
  <div class="library-toolbar"><input aria-label="Search"></div>
  <div class="game-grid mod-results-list">${Array.from({ length: 120 }, (_, i) =>
    `<article class="mod-result"><a class="mod-result-link" href="#mods/project/P${String(i).padStart(7, "0")}">Row ${i}</a></article>`).join("")}</div>
</section>
<section id="pack" class="view" hidden>
  <a class="pack-back" href="#modpacks">Modpacks</a>
  <header class="pack-detail-header">Pack</header>
  <div class="pack-contents"><div class="pack-tab-bar"><button>Mods</button></div><div class="library-toolbar"><input aria-label="Search content"></div>
  <ul class="pack-content-list">${Array.from({ length: 120 }, (_, i) =>
    `<li><article class="mod-result"><a class="mod-result-link" href="#modpacks/local%3Aa/content/mods/m${i}.jar">File ${i}</a></article></li>`).join("")}</ul></div>
</section>`;

const styles = "/__harness__/fixtures.css";

async function openLists() {
  const ui = await openPage(browser, { markup, styles: [styles], clock: false });
  await ui.page.evaluate(async () => {
    for (const row of document.querySelectorAll(".mod-result")) row.style.height = "60px";
    const { createModReturn } = await import("/mod-return.js");
    window.animated = [];
    window.listReturn = createModReturn({
      animate: (element, frames, options, group) => {
        window.animated.push({ text: element.textContent.trim().slice(0, 20), from: frames[0].opacity, delay: options.delay, group });
        return null;
      },
    });
  });
  return ui;
}

test("returns are told apart in every family, and a detail page never restores into another list", async () => {
  const ui = await openLists();
  // Each case: the route changes in order; the last one's answer is checked (an origin or none).
  const mods = at("mods", "#mods");
  const project = at("mod-detail", "#mods/project/AAAAAAAA");
  const other = at("mod-detail", "#mods/project/BBBBBBBB");
  const packA = at("modpack-detail", "#modpacks/local%3Aa", { pack: "local:a" });
  const packB = at("modpack-detail", "#modpacks/local%3Ab", { pack: "local:b" });
  const fileA = at("pack-content-detail", "#modpacks/local%3Aa/content/mods/a.jar", { parent: "local:a" });
  const fileA2 = at("pack-content-detail", "#modpacks/local%3Aa/content/mods/a-2.jar", { parent: "local:a" });
  const cases = [
    ["catalog list to project and back", [mods, project, mods], { route: "mods", detailHash: project.hash }],
    ["moving between projects keeps the origin", [mods, project, other, mods], { route: "mods", detailHash: other.hash }],
    ["catalog project, then a modpack: nothing", [mods, project, packA], null],
    ["installed file back to its modpack", [packA, fileA, packA], { route: "modpack-detail", pack: "local:a", detailHash: fileA.hash }],
    ["a renamed file after a switch", [packA, fileA, fileA2, packA], { route: "modpack-detail", pack: "local:a", detailHash: fileA2.hash }],
    ["installed file, then another modpack: nothing", [packA, fileA, packB], null],
    ["a file of another modpack is no opening", [packB, fileA, packA], null],
    ["opened from the catalog, then a modpack's list: nothing", [mods, project, packA, fileA, mods], null],
    ["RDR2 catalog", [at("rdr2-mods", "#rdr2/mods"), at("rdr2-mod-detail", "#rdr2/mods/1"), at("rdr2-mods", "#rdr2/mods")], { route: "rdr2-mods" }],
    ["RDR2 detail with a parent is no catalog opening", [at("rdr2-mods", "#rdr2/mods"), at("rdr2-mod-detail", "#x", { parent: "p" }), at("rdr2-mods", "#rdr2/mods")], null],
    ["RDR2 modpack", [at("rdr2-pack", "#p", { pack: "p" }), at("rdr2-mod-detail", "#d", { parent: "p" }), at("rdr2-pack", "#p", { pack: "p" })], { route: "rdr2-pack", pack: "p" }],
    ["workspace catalog", [at("lc-mods", "#lc/mods"), at("lc-project", "#lc/p"), at("lc-mods", "#lc/mods")], { route: "lc-mods" }],
    ["workspace modpack", [at("peak-pack", "#pk", { pack: "w" }), at("peak-project", "#pp", { parent: "w" }), at("peak-pack", "#pk", { pack: "w" })], { route: "peak-pack", pack: "w" }],
    ["another workspace's catalog is no return", [at("cw-mods", "#cw/mods"), at("cw-project", "#cw/p"), at("repo-mods", "#repo/mods")], null],
    ["the first route has nothing to leave", [null, mods], null],
  ];
  const answers = await ui.page.evaluate((cases) => cases.map(([name, steps]) => {
    let answer = null;
    for (let i = 1; i < steps.length; i += 1) answer = window.listReturn.beforeNavigation(steps[i - 1], steps[i]);
    return [name, answer];
  }), cases);
  for (const [i, [name, answer]] of answers.entries()) {
    const expected = cases[i][2];
    if (expected === null) assert.equal(answer, null, name);
    else for (const [key, value] of Object.entries(expected)) assert.equal(answer?.[key], value, `${name}: ${key}`);
  }
  await ui.close();
});

test("restore puts the list back at its offset, focuses the opened row and settles only what is in view", async () => {
  const ui = await openLists();
  const { page } = ui;
  assert.equal(await page.evaluate(() => history.scrollRestoration), "manual");
  const origin = await page.evaluate(() => {
    window.scrollTo(0, 3000);
    const from = { route: "mods", hash: "#mods", parent: null, pack: null };
    const to = { route: "mod-detail", hash: "#mods/project/P0000060", parent: null, pack: null };
    window.listReturn.beforeNavigation(from, to);
    document.getElementById("mods").hidden = true;
    window.scrollTo(0, 0);
    document.getElementById("mods").hidden = false;
    const origin = window.listReturn.beforeNavigation(to, from);
    window.listReturn.restore(origin, document.getElementById("mods"));
    return origin;
  });
  assert.equal(origin.offset, 3000);
  const after = await page.evaluate(() => ({ y: window.scrollY, focused: document.activeElement.getAttribute("href") }));
  assert.deepEqual(after, { y: 3000, focused: "#mods/project/P0000060" });
  const animated = await page.evaluate(() => window.animated);
  assert.ok(animated.length > 0);
  // The header is scrolled away; the rows in view settle in order, the first from 48 %.
  assert.ok(animated.every((a) => a.text.startsWith("Row ") && a.group === "mod-list-return"));
  assert.equal(animated[0].from, 0.48);
  assert.ok(animated.slice(1).every((a) => a.from === 0.22));
  assert.deepEqual(animated.slice(0, 3).map((a) => a.delay), [0, 18, 36]);
  const first = Number(animated[0].text.slice(4));
  assert.ok(first >= 45 && first <= 52, `first settled row ${first}`);

  // A modpack's list focuses the new file's row.
  await page.evaluate(() => {
    document.getElementById("mods").hidden = true;
    document.getElementById("pack").hidden = false;
    document.activeElement.blur();
    window.scrollTo(0, 1200);
    const list = { route: "modpack-detail", hash: "#modpacks/local%3Aa", parent: null, pack: "local:a" };
    const file = { route: "pack-content-detail", hash: "#modpacks/local%3Aa/content/mods/m30.jar", parent: "local:a", pack: null };
    const renamed = { ...file, hash: "#modpacks/local%3Aa/content/mods/m31.jar" };
    window.listReturn.beforeNavigation(list, file);
    window.listReturn.beforeNavigation(file, renamed);
    window.scrollTo(0, 0);
    window.listReturn.restore(window.listReturn.beforeNavigation(renamed, list), document.getElementById("pack"));
  });
  assert.deepEqual(await page.evaluate(() => ({ y: window.scrollY, focused: document.activeElement.getAttribute("href") })),
    { y: 1200, focused: "#modpacks/local%3Aa/content/mods/m31.jar" });
  await ui.close();
});

test("a scroll the page did not ask for right after a restore is undone; the reader's own scroll or a new route is kept", async () => {
  const ui = await openLists();
  const { page } = ui;
  // Each case: what happens in the restore's task after it, and where the page is a task later.
  const cases = [
    ["the engine scrolls to the fragment's element", "nothing", 3000],
    ["the reader turns the wheel", "wheel", 0],
    ["the reader presses a key", "key", 0],
    ["the window goes to another route", "route", 0],
  ];
  for (const [name, meanwhile, expected] of cases) {
    const y = await page.evaluate(async (meanwhile) => {
      const list = { route: "mods", hash: "#mods", parent: null, pack: null };
      const project = { route: "mod-detail", hash: "#mods/project/P0000060", parent: null, pack: null };
      window.scrollTo(0, 3000);
      window.listReturn.beforeNavigation(list, project);
      window.scrollTo(0, 0);
      window.listReturn.restore(window.listReturn.beforeNavigation(project, list), document.getElementById("mods"));
      if (meanwhile === "wheel") document.body.dispatchEvent(new WheelEvent("wheel", { bubbles: true }));
      if (meanwhile === "key") document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Home", bubbles: true }));
      if (meanwhile === "route") window.listReturn.beforeNavigation(list, { route: "game", hash: "#game", parent: null, pack: null });
      window.scrollTo({ top: 0, behavior: "instant" });
      await new Promise((resolve) => setTimeout(resolve, 0));
      return window.scrollY;
    }, meanwhile);
    assert.equal(y, expected, name);
  }
  await ui.close();
});

// The service status, maintenance and bulletins: the pure rules as tables, then the module in the
// page with a status source the test answers call by call, under Playwright's clock.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { launchBrowser, openPage as openHarnessPage, shippedElement, uiDir } from "./harness.mjs";
import {
  isNewerLauncherVersion, normalizeStatus, bulletinNotices, majorReleaseFor,
} from "../../ui/launcher-service.js";

test("version rule: three parts of 1 to 3 digits, compared as numbers", () => {
  const cases = [
    ["0.1.78", "0.1.77", true], ["0.1.77", "0.1.77", false], ["0.1.76", "0.1.77", false],
    ["0.10.0", "0.9.9", true], ["1.0.0", "0.999.999", true], ["0.2", "0.1.0", false], ["0.2.0-beta", "0.1.0", false],
    ["1000.0.0", "0.1.0", false], ["0.2.0", "bad", false], [null, "0.1.0", false], [" 0.2.0", "0.1.0", false],
  ];
  for (const [a, b, newer] of cases) assert.equal(isNewerLauncherVersion(a, b), newer, `${a} > ${b}`);
});

test("status normalising", () => {
  assert.deepEqual(normalizeStatus({ maintenance: true, message: " Back\nsoon \u0000", plannedOnlineAt: "2027-01-05T12:00:00Z", announcementId: "m-1_a" }),
    { maintenance: true, title: "Launcher maintenance", message: "Back soon", plannedOnlineAt: "2027-01-05T12:00:00.000Z", announcementId: "m-1_a" });
  for (const bad of [{ maintenance: "yes" }, {}, null, [], "true", { maintenance: 1 }]) assert.equal(normalizeStatus(bad), null, JSON.stringify(bad));
  const long = "2027-01-05T12:00:00.0000000000000000000+00:00";
  assert.equal(long.length, 45);
  assert.equal(normalizeStatus({ maintenance: true, plannedOnlineAt: long }).plannedOnlineAt, null);
  assert.equal(normalizeStatus({ maintenance: true, plannedOnlineAt: "soon" }).plannedOnlineAt, null);
  assert.equal(normalizeStatus({ maintenance: true, announcementId: "a".repeat(65) }).announcementId, null);
  assert.equal(normalizeStatus({ maintenance: true, announcementId: "a b" }).announcementId, null);
  assert.equal(normalizeStatus({ maintenance: false, message: "x".repeat(500) }).message.length, 400);
});

test("bulletins: the first 30, valid ones only, oldest first", () => {
  const item = (i, over = {}) => ({ id: `b${i}`, kind: "announcement", title: `Bulletin ${i}`, ...over });
  const thirtyOne = Array.from({ length: 31 }, (_, i) => item(i));
  const notices = bulletinNotices(thirtyOne, "0.1.77");
  assert.equal(notices.length, 30);
  assert.equal(notices[0].onceKey, "bulletin-b29");
  assert.equal(notices[29].onceKey, "bulletin-b0");
  const mixed = [
    item(1, { kind: "update", version: "0.1.77" }),
    item(2, { kind: "update", version: "0.1.78", message: "<img src=x onerror=alert(1)>" }),
    item(3, { kind: "update", version: "0.2" }),
    item(4, { kind: "update", version: "0.2.0-beta" }),
    item(5, { kind: "gift" }),
    item(6, { id: "bad id" }),
    item(7, { title: "   " }),
    item(8, { kind: "maintenance", title: "t".repeat(150) }),
    "not an object",
  ];
  assert.deepEqual(bulletinNotices(mixed, "0.1.77"), [
    { kind: "maintenance", title: "t".repeat(100), message: "", onceKey: "bulletin-b8" },
    { kind: "update", title: "Bulletin 2", message: "<img src=x onerror=alert(1)>", onceKey: "bulletin-b2" },
  ]);
  assert.deepEqual(bulletinNotices(mixed, null).map((n) => n.onceKey), ["bulletin-b8"]);
  assert.deepEqual(bulletinNotices({ length: 3 }, "0.1.77"), []);
});

test("the release to show for a version", () => {
  const doc = { releases: [
    { version: "0.1.77", showOnFirstLaunch: "yes", highlights: ["a"] },
    { version: "0.1.77", showOnFirstLaunch: true, title: " ", highlights: ["", ...Array.from({ length: 20 }, (_, i) => `h${i}`)] },
    { version: "0.1.78", showOnFirstLaunch: true, highlights: ["  ", ""] },
  ] };
  const release = majorReleaseFor("0.1.77", doc);
  assert.equal(release.title, "What’s new");
  assert.equal(release.highlights.length, 13);
  assert.equal(majorReleaseFor("0.1.78", doc), null);
  assert.equal(majorReleaseFor("0.1.79", doc), null);
  assert.equal(majorReleaseFor("0.1.77", { releases: {} }), null);
  assert.equal(majorReleaseFor("0.1", doc), null);
  assert.equal(majorReleaseFor("0.1.77", { releases: [] }), null);
});

// The harness page sits one folder down, where the dialog's icon is looked for.
const icon = { "/__harness__/orvel-icon.svg": { body: await readFile(`${uiDir}/orvel-icon.svg`) } };
const openPage = (b, options = {}) => openHarnessPage(b, { ...options, files: { ...icon, ...(options.files ?? {}) } });

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const markup = `
${await shippedElement("launcher-maintenance-dialog")}
${await shippedElement("launcher-release-dialog")}
<dialog id="other-dialog"><p>Another screen</p><button type="button" id="other-close">Close</button></dialog>
`;

// Mounts the module with sources the test settles: every status, bulletin, version and notes call is
// held until answered.
async function mountService(ui, { version = "0.1.77" } = {}) {
  await ui.page.evaluate(async (version) => {
    const { mountLauncherService } = await import("/launcher-service.js");
    const held = (list) => () => new Promise((resolve, reject) => list.push({ resolve, reject }));
    window.svc = { status: [], bulletins: [], notes: [], available: 0, closed: 0 };
    window.svc.api = mountLauncherService({
      getStatus: held(window.svc.status),
      getBulletins: held(window.svc.bulletins),
      getVersion: () => Promise.resolve(version),
      getReleaseNotes: held(window.svc.notes),
      closeLauncher: () => { window.svc.closed += 1; },
      notify: window.__harness.services.notify,
      onAvailable: () => { window.svc.available += 1; },
    });
  }, version);
  const page = ui.page;
  return {
    answer: (kind, value) => page.evaluate(async ({ kind, value }) => {
      const call = window.svc[kind].at(-1);
      call.resolve(value);
      for (let i = 0; i < 20; i += 1) await Promise.resolve();
    }, { kind, value }),
    fail: (kind) => page.evaluate(async (kind) => {
      window.svc[kind].at(-1).reject(new Error("Public launcher service unavailable."));
      for (let i = 0; i < 20; i += 1) await Promise.resolve();
    }, kind),
    calls: (kind) => page.evaluate((kind) => window.svc[kind].length, kind),
    state: () => page.evaluate(() => ({
      blocked: window.svc.api.isBlocked(),
      maintenanceOpen: document.getElementById("launcher-maintenance-dialog").open,
      releaseOpen: document.getElementById("launcher-release-dialog").open,
      otherOpen: document.getElementById("other-dialog").open,
      message: document.getElementById("launcher-maintenance-message").textContent,
      estimate: document.getElementById("launcher-maintenance-estimate").hidden ? null
        : document.getElementById("launcher-maintenance-estimate").textContent,
      available: window.svc.available,
      closed: window.svc.closed,
    })),
  };
}

// Under the paused clock no timer runs; settled promises and observers need only microtask turns.
const flush = (page) => page.evaluate(async () => { for (let i = 0; i < 20; i += 1) await Promise.resolve(); });

test("a cached maintenance holds the screen before any answer; it ends only on a valid online answer", async () => {
  const cached = JSON.stringify({ maintenance: true, title: "Launcher maintenance", message: "<b>Cached</b> note",
    plannedOnlineAt: "2026-03-01T16:00:00.000Z", announcementId: null });
  const ui = await openPage(browser, { markup, storage: { "orvel.launcher.active-maintenance.v1": cached } });
  try {
    await ui.page.evaluate(() => document.getElementById("other-dialog").showModal());
    const svc = await mountService(ui);
    let state = await svc.state();
    assert.equal(state.blocked, true);
    assert.equal(state.maintenanceOpen, true);
    assert.equal(state.otherOpen, false, "every other dialog closed");
    assert.equal(state.message, "<b>Cached</b> note", "outside text placed as text");
    assert.equal(state.estimate, "Estimated return: 1 Mar, 17:00 CET");

    // Esc does nothing; a dialog that opens anyway is shut again at once.
    await ui.page.keyboard.press("Escape");
    await ui.page.evaluate(() => document.getElementById("other-dialog").showModal());
    await flush(ui.page);
    state = await svc.state();
    assert.equal(state.maintenanceOpen, true);
    assert.equal(state.otherOpen, false);

    // A failure and an invalid answer keep the launcher blocked; the next valid answer ends it.
    await svc.fail("status");
    await ui.clock.runFor(30_000);
    await svc.answer("status", { maintenance: "no" });
    assert.equal((await svc.state()).blocked, true);
    await ui.clock.runFor(30_000);
    await svc.answer("status", { maintenance: true, message: "", announcementId: "m-7" });
    state = await svc.state();
    assert.equal(state.message, "Orvel is temporarily unavailable while maintenance is in progress.");
    assert.equal(state.estimate, null);
    await ui.clock.runFor(30_000);
    await svc.answer("status", { maintenance: true, announcementId: "m-7" });
    assert.equal((await ui.notices()).filter((n) => n.kind === "maintenance").length, 2,
      "the inbox's once key keeps one; every repeat is posted with it");
    assert.ok((await ui.notices()).every((n) => n.kind !== "maintenance" || n.onceKey === "maintenance-m-7"));
    await ui.clock.runFor(30_000);
    await svc.answer("status", { maintenance: false });
    state = await svc.state();
    assert.equal(state.blocked, false);
    assert.equal(state.maintenanceOpen, false);
    assert.equal(state.available, 1);
    assert.equal(await ui.page.evaluate(() => localStorage.getItem("orvel.launcher.active-maintenance.v1")), null);

  } finally {
    await ui.close();
  }
});

test("maintenance from a poll is stored, and its exit closes the window", async () => {
  const ui = await openPage(browser, { markup });
  try {
    const svc = await mountService(ui);
    assert.equal((await svc.state()).blocked, false);
    await svc.answer("status", { maintenance: true, message: "Upgrading", plannedOnlineAt: "2026-07-01T12:00:00Z" });
    const state = await svc.state();
    assert.equal(state.blocked, true);
    assert.equal(state.estimate, "Estimated return: 1 Jul, 14:00 CEST");
    const stored = JSON.parse(await ui.page.evaluate(() => localStorage.getItem("orvel.launcher.active-maintenance.v1")));
    assert.equal(stored.message, "Upgrading");
    await ui.page.click("#launcher-maintenance-exit");
    assert.equal((await svc.state()).closed, 1);
  } finally {
    await ui.close();
  }
});

test("the outage notice: not before a first success, then once per outage", async () => {
  const ui = await openPage(browser, { markup });
  try {
    const svc = await mountService(ui);
    const outages = async () => (await ui.notices()).filter((n) => n.title === "Launcher service unreachable");
    await svc.fail("status");
    await ui.clock.runFor(30_000);
    await svc.fail("status");
    assert.equal((await outages()).length, 0, "never reached: no notice");
    await ui.clock.runFor(30_000);
    await svc.answer("status", { maintenance: false });
    for (let i = 0; i < 3; i += 1) {
      await ui.clock.runFor(30_000);
      await svc.fail("status");
    }
    assert.deepEqual(await outages(), [{
      kind: "failure", essential: true, tone: "error", title: "Launcher service unreachable",
      message: "Orvel could not check its service status. It will retry automatically.",
    }]);
    // A success re-arms it; the "online" event polls at once, and polls bulletins after a failed one.
    await ui.page.evaluate(() => window.dispatchEvent(new Event("online")));
    await svc.answer("status", { maintenance: false });
    await svc.fail("bulletins");
    const before = await svc.calls("bulletins");
    await ui.page.evaluate(() => window.dispatchEvent(new Event("online")));
    assert.equal(await svc.calls("bulletins"), before + 1);
    await svc.fail("status");
    await ui.clock.runFor(30_000);
    await svc.fail("status");
    assert.equal((await outages()).length, 2);
  } finally {
    await ui.close();
  }
});

test("bulletins reach the inbox; a poll while one runs does nothing", async () => {
  const ui = await openPage(browser, { markup });
  try {
    const svc = await mountService(ui);
    await ui.clock.runFor(120_000);
    assert.equal(await svc.calls("bulletins"), 1, "the timer fired during a call");
    await svc.answer("bulletins", Array.from({ length: 31 }, (_, i) => ({ id: `n${i}`, kind: "announcement", title: `N${i}` })));
    const posted = (await ui.notices()).filter((n) => n.onceKey?.startsWith("bulletin-"));
    assert.equal(posted.length, 30);
    assert.equal(posted.at(-1).onceKey, "bulletin-n0", "the feed's first posted last, so it ends on top");
  } finally {
    await ui.close();
  }
});

test("the release dialog: after the first poll, once per version, after other dialogs close", async () => {
  const notes = { releases: [{ version: "0.1.78", showOnFirstLaunch: true, title: "Orvel 0.1.78", highlights: ["<i>Faster</i> start"] }] };
  const ui = await openPage(browser, { markup });
  try {
    const svc = await mountService(ui, { version: "0.1.78" });
    await svc.answer("notes", notes);
    assert.equal((await svc.state()).releaseOpen, false, "waits for the first status poll");
    await ui.page.evaluate(() => document.getElementById("other-dialog").showModal());
    await svc.answer("status", { maintenance: false });
    assert.equal((await svc.state()).releaseOpen, false, "waits for the other dialog");
    await ui.page.evaluate(() => document.getElementById("other-dialog").close());
    await flush(ui.page);
    assert.equal((await svc.state()).releaseOpen, true);
    assert.deepEqual(await ui.page.evaluate(() => [...document.querySelectorAll("#launcher-release-items li")].map((li) => li.innerHTML)),
      ["&lt;i&gt;Faster&lt;/i&gt; start"]);
    assert.equal(await ui.page.textContent("#launcher-release-version"), "ORVEL 0.1.78");
    await ui.page.click("#launcher-release-close");
    assert.equal(await ui.page.evaluate(() => localStorage.getItem("orvel.launcher.shown-release-notes.v1")), '["0.1.78"]');
  } finally {
    await ui.close();
  }
  // Shown before, as a list or as the single stored version: never again.
  for (const stored of ['["0.1.78"]', "0.1.78"]) {
    const again = await openPage(browser, { markup, storage: { "orvel.launcher.shown-release-notes.v1": stored } });
    try {
      const svc = await mountService(again, { version: "0.1.78" });
      await svc.answer("notes", notes);
      await svc.answer("status", { maintenance: false });
      assert.equal((await svc.state()).releaseOpen, false, stored);
    } finally {
      await again.close();
    }
  }
});

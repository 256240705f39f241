// The inbox: its posting rules over a fake clock, what a damaged stored inbox gives, and the panel.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, shippedElement } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const markup = `
  <div class="account-tools">
    <button type="button" id="launcher-notifications-trigger" aria-label="Notifications" aria-expanded="false"
      aria-controls="launcher-notifications-panel">Bell <span id="launcher-notifications-count" hidden></span></button>
  </div>
  <button type="button" id="elsewhere">Elsewhere</button>
${await shippedElement("launcher-notifications-panel")}
`;

async function withStore(run, options = {}) {
  const ui = await openPage(browser, { markup, ...options });
  await ui.page.evaluate(async () => { window.inbox = await import("/launcher-notifications.js"); });
  try {
    return await run(ui);
  } finally {
    await ui.close();
  }
}

test("posting rules: 60 kept, repeats within 8 s dropped, once keys never return", () => withStore(async ({ page }) => {
  const result = await page.evaluate(() => {
    let time = 1_000_000;
    const written = {};
    const storage = { getItem: (k) => written[k] ?? null, setItem: (k, v) => { written[k] = v; } };
    let n = 0;
    const store = window.inbox.createNotificationStore({ storage, now: () => time, makeId: () => `n-${++n}` });
    const failure = { title: "Could not install Sodium", message: "The download failed.", tone: "error", kind: "failure" };

    // The 61st notice pushes the oldest out, read or not.
    for (let i = 1; i <= 61; i += 1) {
      store.post({ title: `Notice ${i}`, kind: "update" });
      if (i === 1) store.markRead("n-1");
      time += 10_000;
    }
    const capped = store.snapshot();

    // Identical failures 7 s apart give one entry; 9 s apart, two. A future entry does not suppress.
    store.post(failure);
    time += 7000;
    store.post(failure);
    const after7 = store.snapshot().filter((e) => e.title === failure.title).length;
    time += 2000;
    store.post(failure);
    const after9 = store.snapshot().filter((e) => e.title === failure.title).length;
    time -= 60_000;
    store.post(failure);
    const beforeFuture = store.snapshot().filter((e) => e.title === failure.title).length;

    // A once key posts once, also after its entry was dismissed; over-long keys never post.
    time += 120_000;
    store.post({ title: "Orvel 1.2.0 is available", kind: "update", onceKey: "orvel-design-update-1.2.0" });
    const onceId = store.snapshot()[0].id;
    store.dismiss(onceId);
    store.post({ title: "Orvel 1.2.0 is available", kind: "update", onceKey: "orvel-design-update-1.2.0" });
    store.post({ title: "Long key", kind: "update", onceKey: "k".repeat(111) });
    const onceTitles = store.snapshot().filter((e) => e.title === "Orvel 1.2.0 is available" || e.title === "Long key").length;

    // Invalid notices are dropped without a word.
    const before = store.snapshot().length;
    store.post({ title: "  \u0000\u001f ", kind: "update" });
    store.post({ title: "Odd kind", kind: "news" });
    time = NaN;
    store.post({ title: "No time", kind: "update" });
    return {
      capped: [capped.length, capped[0].title, capped.at(-1).title],
      after7, after9, beforeFuture, onceTitles, dropped: store.snapshot().length - before,
      seen: JSON.parse(written["orvel.launcher.notifications.seen.v1"]),
      stored: JSON.parse(written["orvel.launcher.notifications.v1"]).length,
    };
  });
  assert.deepEqual(result.capped, [60, "Notice 61", "Notice 2"]);
  assert.equal(result.after7, 1);
  assert.equal(result.after9, 2);
  assert.equal(result.beforeFuture, 3, "an entry whose time lies ahead does not suppress");
  assert.equal(result.onceTitles, 0);
  assert.equal(result.dropped, 0);
  assert.deepEqual(result.seen, ["orvel-design-update-1.2.0"]);
  assert.equal(result.stored, 59, "the dismissal was written too");
}));

test("a stored inbox loses only its bad entries; a damaged one starts empty", () => withStore(async ({ page }) => {
  const load = (inbox, seen) => page.evaluate(({ inbox, seen }) => {
    const texts = { "orvel.launcher.notifications.v1": inbox, "orvel.launcher.notifications.seen.v1": seen };
    const storage = { getItem: (k) => texts[k] ?? null, setItem() {} };
    const store = window.inbox.createNotificationStore({ storage, now: () => 5_000_000, makeId: () => "fresh" });
    // A remembered once key blocks its notice.
    store.post({ title: "Maintenance", kind: "maintenance", onceKey: "maintenance-7" });
    return store.snapshot().map((e) => `${e.id}|${e.title}|${e.message}|${e.tone}|${e.read}`);
  }, { inbox, seen });
  const good = { id: "a-1", title: "Kept", message: "ok", tone: "success", kind: "update", createdAt: 1000, read: true };
  const entries = [
    good,
    { ...good, id: "a-1", title: "Repeated id" },
    { ...good, id: "x".repeat(61), title: "Long id" },
    { ...good, id: "bad id!", title: "Bad id" },
    { ...good, id: "k-1", kind: "news", title: "Bad kind" },
    { ...good, id: "t-1", createdAt: "1000", title: "Text time" },
    { ...good, id: "t-2", createdAt: 9e20, title: "Past the calendar" },
    { ...good, id: "e-1", title: " \u0007 " },
    { ...good, id: "r-1", title: "Read as text", read: "true", tone: "loud" },
    { ...good, id: "h-1", title: "<img src=x onerror=alert(1)>\u0000Bold", message: "m".repeat(500) },
    null, 7, "entry",
  ];
  assert.deepEqual(await load(JSON.stringify(entries), JSON.stringify(["maintenance-7", 5, "z".repeat(111)])), [
    "a-1|Kept|ok|success|true",
    "r-1|Read as text|ok|info|false",
    `h-1|<img src=x onerror=alert(1)> Bold|${"m".repeat(400)}|success|true`,
  ]);
  for (const [name, inbox] of [
    ["damaged JSON", '[{"id":"a"'], ["not an array", JSON.stringify({ 0: good })],
    ["over 150,000 characters", JSON.stringify([good, { ...good, id: "pad", title: "p".repeat(150_000) }])],
  ]) {
    assert.deepEqual(await load(inbox, "[]"), ["fresh|Maintenance||info|false"], name);
  }
  // Only the first 60 stored elements are read.
  const many = Array.from({ length: 70 }, (_, i) => ({ ...good, id: `m-${i}`, title: `M${i}` }));
  const first60 = await load(JSON.stringify(many), JSON.stringify(["maintenance-7"]));
  assert.deepEqual([first60.length, first60.at(-1)], [60, "m-59|M59|ok|success|true"]);
}));

test("isLauncherFailure tells an expected refusal from a failure", () => withStore(async ({ page }) => {
  const cases = [
    ["Launcher maintenance is active.", false],
    ["Close Minecraft and try again.", false],
    ["choose a modpack first.", false],
    ["Invalid loader version metadata.", false],
    ["This modpack already has Sodium.", false],
    ["This log could not be read.", true],
    ["The download failed.", true],
    ["", true],
  ];
  const answers = await page.evaluate((cases) => cases.map(([m]) => window.inbox.isLauncherFailure(m)), cases);
  assert.deepEqual(answers, cases.map(([, expected]) => expected));
}));

test("the poster drops local failures when they are switched off, except essential ones", () => withStore(async ({ page }) => {
  const titles = await page.evaluate(async () => {
    const { createLauncherPreferences } = await import("/launcher-preferences.js");
    const preferences = createLauncherPreferences();
    preferences.set({ localFailures: false });
    const notify = window.inbox.mountLauncherNotifications({ preferences });
    notify({ title: "Minecraft launch or game failed", message: "Exit code 1", tone: "error", kind: "failure" });
    notify({ title: "Orvel Host", message: "Stop the server first.", kind: "failure" });
    notify({ title: "Launcher service unreachable", tone: "error", kind: "failure", essential: true });
    notify({ title: "Orvel 1.2.0 is available", kind: "update", onceKey: "orvel-design-update-1.2.0" });
    notify({ title: "Launcher maintenance", kind: "maintenance", onceKey: "maintenance-3" });
    notify({ title: "New modpacks", kind: "announcement", onceKey: "bulletin-9" });
    return JSON.parse(localStorage.getItem("orvel.launcher.notifications.v1")).map((e) => e.title);
  });
  assert.deepEqual(titles, ["New modpacks", "Launcher maintenance", "Orvel 1.2.0 is available", "Launcher service unreachable"]);
}));

test("the panel: badge and label, text placed as text, focus kept across dismissals", () => withStore(async (ui) => {
  const { page } = ui;
  await page.evaluate(async () => {
    const { createLauncherPreferences } = await import("/launcher-preferences.js");
    window.preferences = createLauncherPreferences();
    window.notify = window.inbox.mountLauncherNotifications({ preferences: window.preferences });
    window.notify({ title: "<b>First</b>", message: "one", kind: "update" });
    window.notify({ title: "Second", kind: "failure", tone: "error" });
  });
  const bell = () => page.evaluate(() => {
    const trigger = document.getElementById("launcher-notifications-trigger");
    const badge = document.getElementById("launcher-notifications-count");
    return { label: trigger.getAttribute("aria-label"), badge: badge.hidden ? null : badge.textContent, expanded: trigger.getAttribute("aria-expanded") };
  });
  assert.deepEqual(await bell(), { label: "Notifications, 2 unread", badge: "2", expanded: "false" });
  await page.evaluate(() => window.preferences.set({ unreadBadge: false }));
  assert.deepEqual(await bell(), { label: "Notifications, 2 unread", badge: null, expanded: "false" });

  await page.click("#launcher-notifications-trigger");
  assert.equal((await bell()).expanded, "true");
  assert.equal(await page.evaluate(() => document.activeElement.id), "launcher-notifications-title");
  const rows = await page.evaluate(() => [...document.querySelectorAll(".launcher-notice")].map((li) => ({
    unread: li.classList.contains("is-unread"),
    label: li.querySelector(".launcher-notice-read").getAttribute("aria-label"),
    dismiss: li.querySelector(".launcher-notice-dismiss").getAttribute("aria-label"),
    bold: li.querySelectorAll("b").length,
  })));
  assert.deepEqual(rows, [
    { unread: true, label: "Second. Mark as read", dismiss: "Dismiss Second", bold: 0 },
    { unread: true, label: "<b>First</b>. one. Mark as read", dismiss: "Dismiss <b>First</b>", bold: 0 },
  ]);

  // Marking read keeps focus on the same control; dismissing moves it to the first row, then the title.
  await page.focus(".launcher-notice:nth-child(2) .launcher-notice-read");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.activeElement.closest(".launcher-notice").classList.contains("is-unread")), false);
  await page.focus(".launcher-notice:nth-child(2) .launcher-notice-dismiss");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Second. Mark as read");
  await page.focus(".launcher-notice-dismiss");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.activeElement.id), "launcher-notifications-title");
  assert.equal(await page.evaluate(() => document.getElementById("launcher-notifications-empty").hidden), false);

  // Esc closes and hands focus back to the bell.
  await page.keyboard.press("Escape");
  await ui.clock.runFor(400);
  assert.equal((await bell()).expanded, "false");
  assert.equal(await page.evaluate(() => document.activeElement.id), "launcher-notifications-trigger");
}, { reducedMotion: "reduce" }));

test("a storage that throws keeps the inbox working in memory", () => withStore(async ({ page }) => {
  const result = await page.evaluate(() => {
    const storage = { getItem() { throw new Error("denied"); }, setItem() { throw new Error("full"); } };
    const store = window.inbox.createNotificationStore({ storage, now: () => 1000 });
    const heard = [];
    store.subscribe((s) => heard.push(s.length));
    store.post({ title: "Kept in memory", kind: "update", onceKey: "once-1" });
    store.post({ title: "Kept in memory", kind: "update", onceKey: "once-1" });
    store.markAllRead();
    store.markAllRead();
    const [entry] = store.snapshot();
    return { heard, read: entry.read, id: /^[0-9a-f-]{36}$/.test(entry.id) };
  });
  assert.deepEqual(result, { heard: [0, 1, 1], read: true, id: true });
}));

test("the panel opens under the account tools, inside the window, and animates only with motion", async () => {
  for (const reducedMotion of ["no-preference", "reduce"]) {
    const ui = await openPage(browser, { markup, clock: false, reducedMotion, viewport: { width: 700, height: 500 } });
    const { page } = ui;
    await page.evaluate(async () => {
      Object.assign(document.querySelector(".account-tools").style, { position: "fixed", right: "4px", top: "6px" });
      Object.assign(document.getElementById("launcher-notifications-panel").style, { position: "fixed", width: "374px" });
      const inbox = await import("/launcher-notifications.js");
      inbox.mountLauncherNotifications({});
    });
    await page.click("#launcher-notifications-trigger");
    const placed = await page.evaluate(() => {
      const panel = document.getElementById("launcher-notifications-panel").getBoundingClientRect();
      const tools = document.querySelector(".account-tools").getBoundingClientRect();
      return { right: Math.round(innerWidth - document.getElementById("launcher-notifications-panel").offsetLeft - 374),
        top: parseFloat(document.getElementById("launcher-notifications-panel").style.top) - Math.round(tools.bottom + 8),
        moving: document.getAnimations().length > 0, width: Math.round(panel.width) };
    });
    assert.equal(placed.right, 12, "kept 12 px inside the window's right edge");
    assert.equal(placed.top, 0);
    assert.equal(placed.moving, reducedMotion === "no-preference", reducedMotion);
    await page.click("#elsewhere");
    await page.waitForFunction(() => document.getElementById("launcher-notifications-panel").hidden);
    assert.equal(await page.getAttribute("#launcher-notifications-trigger", "aria-expanded"), "false");
    await ui.close();
  }
});

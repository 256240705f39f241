// The account settings dialog on the shipped markup and style sheets, with a scripted settings
// service: its open rules, the username status and its generation, the pending e-mail change, busy
// closing, the code inputs, and the layout animation under Playwright's clock.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { launchBrowser, openPage, shippedElement } from "./harness.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const origin = "https://orvel-project.invalid";
const id = "0f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b";
const otherId = "1f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b";

// The controller bundled with a service whose every call waits for the test to answer it.
const entry = `
import { createSettingsController } from "./account/settings-controller.js";
const calls = [];
const call = (name) => (...args) => new Promise((resolve, reject) => calls.push({ name, args, resolve, reject }));
const service = Object.fromEntries(["readAccount", "usernameStatus", "rename", "requestEmail", "confirmEmail",
  "changePassword", "uploadAvatar"].map((name) => [name, call(name)]));
let account = null;
const changes = [];
let signOuts = 0;
const controller = createSettingsController(document, {
  service, getAccount: () => account, projectOrigin: ${JSON.stringify(origin)},
  signOut: async () => { signOuts += 1; account = null; controller.setAccount(null); },
  accountChanged: (next) => { changes.push(next); account = next; controller.setAccount(next); },
});
window.settingsTest = {
  controller, calls, changes,
  signOuts: () => signOuts,
  setAccount(next) { account = next; controller.setAccount(next); },
  answer(name, how, value) {
    const found = calls.find((c) => c.name === name && !c.done);
    if (!found) throw new Error("no open call of " + name);
    found.done = true;
    if (how === "resolve") found.resolve(value);
    else found.reject(Object.assign(new Error(value.message), value));
  },
  open: () => calls.filter((c) => !c.done).map((c) => c.name),
};
`;

let bundle;
let browser;
before(async () => {
  const out = await build({
    stdin: { contents: entry, resolveDir: root, loader: "js" }, bundle: true, write: false, format: "iife",
    platform: "browser",
  });
  bundle = out.outputFiles[0].text;
  browser = await launchBrowser();
});
after(async () => browser?.close());

const account = { id, username: "Steve_2", email: "steve@example.test" };

async function settingsPage(options = {}) {
  const markup = `${await shippedElement("account-settings-dialog")}
<dialog id="other-dialog"><p>Another dialog</p></dialog>`;
  const ui = await openPage(browser, {
    markup, styles: ["/preview.css", "/account-settings.css"], files: { "/settings-test.js": { body: bundle } }, ...options,
  });
  await ui.page.addScriptTag({ url: "/settings-test.js" });
  return ui;
}

const openCalls = (page) => page.evaluate(() => window.settingsTest.open());
const answer = (page, name, how, value) => page.evaluate(([n, h, v]) => window.settingsTest.answer(n, h, v), [name, how, value]);
const value = (page, selector) => page.evaluate((s) => document.querySelector(s).textContent, selector);

test("open: nothing without an account, while open or over another dialog; then the status loads by generation", async () => {
  const ui = await settingsPage();
  const { page } = ui;
  try {
    assert.equal(await page.evaluate(() => window.settingsTest.controller.open()), false);
    await page.evaluate((a) => window.settingsTest.setAccount(a), account);
    await page.evaluate(() => document.getElementById("other-dialog").showModal());
    assert.equal(await page.evaluate(() => window.settingsTest.controller.open()), false);
    await page.evaluate(() => document.getElementById("other-dialog").close());
    assert.equal(await page.evaluate(() => window.settingsTest.controller.open()), true);
    assert.equal(await page.evaluate(() => window.settingsTest.controller.open()), false);
    assert.deepEqual(await openCalls(page), ["usernameStatus"]);
    assert.equal(await value(page, "#account-settings-name"), "Steve_2");
    assert.equal(await value(page, "#account-settings-initial"), "S");
    assert.equal(await value(page, "#account-settings-email"), "steve@example.test");

    // A locked name: the date in the detail and the hint, the save and the input disabled.
    await page.click('[data-account-section="username"]');
    assert.equal(await value(page, "#account-settings-username-hint"), "Checking availability…");
    await answer(page, "usernameStatus", "resolve", { username: "Steve_2", nextChangeAt: "2026-03-04T09:30:00Z" });
    await page.waitForFunction(() => document.getElementById("account-settings-username-hint").textContent !== "Checking availability…");
    const when = await page.evaluate(() => new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" })
      .format(new Date("2026-03-04T09:30:00Z")));
    assert.equal(await value(page, "#account-settings-username-detail"), `Available again ${when}`);
    assert.equal(await value(page, "#account-settings-username-hint"), `You can change your username again on ${when}.`);
    assert.equal(await page.isDisabled("#account-settings-save-username"), true);
    assert.equal(await page.isDisabled("#account-settings-username"), true);
    // The row click's own load was skipped while the first was running.
    assert.deepEqual(await openCalls(page), []);

    // An answer for an earlier account is dropped; the later account's status stands.
    await page.click('[data-account-section="username"]');
    await page.click('[data-account-section="username"]');
    assert.deepEqual(await openCalls(page), ["usernameStatus"]);
    await page.evaluate((a) => window.settingsTest.setAccount(a), { ...account, id: otherId, username: "Alex_9" });
    await answer(page, "usernameStatus", "resolve", { username: "Steve_2", nextChangeAt: null });
    assert.equal(await page.inputValue("#account-settings-username"), "Steve_2");
    assert.equal(await value(page, "#account-settings-username-detail"), "Once every 7 days");
    assert.equal(await page.isDisabled("#account-settings-save-username"), true);
    assert.equal(await value(page, "#account-settings-name"), "Alex_9");

    // A status of the wrong shape reads as the service's own sentence.
    await page.click('[data-account-section="username"]');
    await page.click('[data-account-section="username"]');
    await answer(page, "usernameStatus", "reject", { message: "Username availability could not be loaded." });
    await page.waitForFunction(() => document.getElementById("account-settings-username-hint").textContent === "Username availability could not be loaded.");

    // Losing the account closes the dialog.
    await page.evaluate(() => window.settingsTest.setAccount(null));
    assert.equal(await page.evaluate(() => document.getElementById("account-settings-dialog").open), false);
  } finally {
    await ui.close();
  }
});

test("a pending e-mail change survives a close of the same account; busy refuses closing; codes keep digits", async () => {
  const ui = await settingsPage();
  const { page } = ui;
  try {
    await page.evaluate((a) => { window.settingsTest.setAccount(a); window.settingsTest.controller.open(); }, account);
    await answer(page, "usernameStatus", "resolve", { username: "Steve_2", nextChangeAt: null });
    await page.click('[data-account-section="email"]');
    assert.equal(await page.evaluate(() => document.activeElement.id), "account-settings-new-email");
    await page.fill("#account-settings-new-email", "New.Steve@example.test");
    await page.fill("#account-settings-email-password", "current-password");
    await page.click("#account-settings-email-form [type=submit]");
    assert.equal(await page.inputValue("#account-settings-email-password"), "");
    const [call] = await page.evaluate(() => window.settingsTest.calls.filter((c) => c.name === "requestEmail" && !c.done).map((c) => c.args));
    assert.deepEqual(call.slice(1), ["New.Steve@example.test", "current-password"]);

    // Busy: the close button and Escape are refused, every button is disabled.
    assert.equal(await page.isDisabled("#account-settings-close"), true);
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => document.getElementById("account-settings-dialog").open), true);

    await answer(page, "requestEmail", "resolve", { pending: { current: "steve@example.test", next: "new.steve@example.test", awaiting: "new" } });
    await page.waitForFunction(() => document.getElementById("account-settings-feedback").textContent === "Confirmation sent.");
    assert.equal(await page.isVisible("#account-settings-email-code-form"), true);
    assert.equal(await page.isVisible("#account-settings-email-form"), false);
    assert.equal(await value(page, "#account-settings-email-instructions"), "Enter the code sent to your new email: new.steve@example.test.");
    assert.equal(await page.evaluate(() => document.activeElement.id), "account-settings-email-code");
    await page.keyboard.type("12 34-56a78 9");
    assert.equal(await page.inputValue("#account-settings-email-code"), "12345678");

    // Closed and opened again: the change is still pending, the feedback and the fields are cleared.
    await page.click("#account-settings-close");
    await page.waitForFunction(() => !document.getElementById("account-settings-dialog").open);
    await page.evaluate(() => window.settingsTest.controller.open());
    assert.equal(await value(page, "#account-settings-feedback"), "");
    await page.click('[data-account-section="email"]');
    assert.equal(await page.isVisible("#account-settings-email-code-form"), true);
    assert.equal(await page.inputValue("#account-settings-email-code"), "");
    await page.fill("#account-settings-email-code", "87654321");
    await page.click("#account-settings-email-code-form [type=submit]");
    await answer(page, "confirmEmail", "resolve", { pending: { current: "steve@example.test", next: "new.steve@example.test", awaiting: "current" } });
    await page.waitForFunction(() => document.getElementById("account-settings-feedback").textContent === "New email confirmed. Check your current inbox to finish.");
    assert.equal(await value(page, "#account-settings-email-instructions"), "Enter the code sent to your current email: steve@example.test.");

    // Start over drops it.
    await page.click("#account-settings-email-reset");
    assert.equal(await value(page, "#account-settings-feedback"), "Request a new confirmation to start again.");
    assert.equal(await page.isVisible("#account-settings-email-form"), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), "account-settings-new-email");

    // A failure is shown as an error; a library's message never is.
    await page.click('[data-account-section="password"]');
    assert.equal(await page.evaluate(() => document.activeElement.id), "account-settings-current-password");
    await page.fill("#account-settings-current-password", "current-password");
    await page.fill("#account-settings-new-password", "new-password");
    await page.fill("#account-settings-repeat-password", "new-password");
    await page.click("#account-settings-password-form [type=submit]");
    await answer(page, "changePassword", "resolve", "code-required");
    await page.waitForFunction(() => document.getElementById("account-settings-feedback").textContent === "A security code was sent to your email.");
    assert.equal(await page.isVisible("#account-settings-password-code-row"), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), "account-settings-password-code");
    await page.keyboard.type("123 456");
    await page.click("#account-settings-password-form [type=submit]");
    const args = await page.evaluate(() => window.settingsTest.calls.filter((c) => c.name === "changePassword" && !c.done)[0].args.slice(1));
    assert.deepEqual(args, ["current-password", "new-password", "new-password", "123456"]);
    await answer(page, "changePassword", "reject", { message: "<b>Current password required or incorrect</b>", code: "invalid_credentials", name: "AuthApiError" });
    await page.waitForFunction(() => document.getElementById("account-settings-feedback").hasAttribute("data-error"));
    // The rejection above is a plain page error with a code outside the table: its short message shows as text.
    assert.equal(await value(page, "#account-settings-feedback"), "<b>Current password required or incorrect</b>");
    assert.equal(await page.evaluate(() => document.getElementById("account-settings-feedback").children.length), 0);
    assert.equal(await page.inputValue("#account-settings-current-password"), "");
  } finally {
    await ui.close();
  }
});

// Clicks a row and reads, in the same task, the scripted animations and the motion flag (the
// animations run on the document's own timeline).
const clickAndRead = (page, selector) => page.evaluate((s) => {
  const dialog = document.getElementById("account-settings-dialog");
  if (s) dialog.querySelector(s).click();
  return {
    flag: dialog.hasAttribute("data-layout-motion"),
    animations: dialog.getAnimations({ subtree: true }).filter((a) => !(a instanceof CSSAnimation)).map((a) => {
      const t = a.effect.getTiming();
      const target = a.effect.target;
      return { target: target.id || target.className, duration: t.duration, delay: t.delay,
        props: Object.keys(a.effect.getKeyframes()[0]).filter((k) => !["offset", "easing", "composite", "computedOffset"].includes(k)) };
    }),
  };
}, selector);
const motionOver = (page) => page.waitForFunction(() => !document.getElementById("account-settings-dialog").hasAttribute("data-layout-motion"));

test("a section change animates the size, the moved sections and the panel's first items; reduced motion moves nothing", async () => {
  const ui = await settingsPage();
  const { page } = ui;
  try {
    await page.evaluate((a) => { window.settingsTest.setAccount(a); window.settingsTest.controller.open(); }, account);
    await answer(page, "usernameStatus", "resolve", { username: "Steve_2", nextChangeAt: null });
    const running = await clickAndRead(page, '[data-account-section="email"]');
    assert.equal(running.flag, true);
    const size = running.animations.find((a) => a.target === "account-settings-dialog");
    assert.deepEqual(size && [size.duration, size.props.sort()], [420, ["height", "width"]]);
    const moved = running.animations.filter((a) => a.target === "account-settings-section" && a.props.includes("transform"));
    assert.equal(moved.length, 3, "the three sections below the e-mail move");
    assert.ok(moved.every((a) => a.duration === 420));
    const items = running.animations.filter((a) => a.duration === 315);
    assert.deepEqual(items.map((a) => a.delay), [32, 56, 80]);
    await motionOver(page);

    // The password form with its code row: five items, the delay counts at most four before.
    await page.evaluate(() => { document.getElementById("account-settings-password-code-row").hidden = false; });
    const password = await clickAndRead(page, '[data-account-section="password"]');
    assert.deepEqual(password.animations.filter((a) => a.duration === 315).map((a) => a.delay), [32, 56, 80, 104]);
    // Switching the launcher's reduced motion on cancels what runs and keeps later changes still.
    await page.evaluate(() => document.documentElement.setAttribute("data-static-motion", ""));
    await motionOver(page);
    const still = await clickAndRead(page, '[data-account-section="username"]');
    assert.deepEqual(still, { flag: false, animations: [] });
    assert.equal(await page.isVisible("#account-settings-username-panel"), true);
  } finally {
    await ui.close();
  }
});

// Every scripted animation the page starts, recorded as it is asked for (none of this waits on
// the document's timeline, which runs on real time).
const recordAnimations = (page) => page.evaluate(() => {
  window.__started = [];
  const animate = Element.prototype.animate;
  Element.prototype.animate = function (keyframes, options) {
    const animation = animate.call(this, keyframes, options);
    window.__started.push({ target: this.id || this.className, duration: options.duration,
      first: keyframes[0], animation });
    return animation;
  };
});
const started = (page) => page.evaluate(() => window.__started.splice(0).map(({ target, duration, first, animation }) =>
  ({ target, duration, first, state: animation.playState })));

test("a window resize eases the dialog's size; a feedback text fades in; closing cancels what runs", async () => {
  const ui = await settingsPage();
  const { page } = ui;
  try {
    await recordAnimations(page);
    await page.evaluate((a) => { window.settingsTest.setAccount(a); window.settingsTest.controller.open(); }, account);
    await answer(page, "usernameStatus", "resolve", { username: "Steve_2", nextChangeAt: null });
    await page.click('[data-account-section="password"]');
    await motionOver(page);
    const before = await page.evaluate(() => document.getElementById("account-settings-dialog").getBoundingClientRect().width);
    await started(page);
    await page.evaluate(() => addEventListener("resize", () => { window.__resized = true; }, { once: true }));
    await page.setViewportSize({ width: 600, height: 520 });
    await page.waitForFunction(() => window.__resized === true);
    // The resize is taken on the next frame, measured once.
    await ui.clock.runFor(50);
    const resize = await started(page);
    assert.equal(resize.length, 1, JSON.stringify(resize));
    assert.equal(resize[0].target, "account-settings-dialog");
    assert.equal(resize[0].duration, 255);
    assert.equal(resize[0].first.width, `${before}px`);

    await page.fill("#account-settings-current-password", "current-password");
    await page.fill("#account-settings-new-password", "current-password");
    await page.fill("#account-settings-repeat-password", "current-password");
    await page.click("#account-settings-password-form [type=submit]");
    await answer(page, "changePassword", "reject", { message: "Choose a different password with at least 8 characters." });
    await page.waitForFunction(() => document.getElementById("account-settings-feedback").textContent !== "");
    const fade = (await started(page)).filter((a) => a.target === "account-settings-feedback");
    assert.deepEqual(fade.map((a) => [a.duration, a.first.transform]), [[275, "translateY(5px)"]]);

    // Closing in the middle of a section change cancels its animations.
    await page.click('[data-account-section="email"]');
    await page.evaluate(() => document.getElementById("account-settings-dialog").close());
    // The close event comes in a later task; cancelled animations are idle, ended ones finished.
    await motionOver(page);
    const after = await started(page);
    assert.ok(after.length > 0);
    assert.deepEqual([...new Set(after.map((a) => a.state))], ["idle"]);
    assert.equal(await page.evaluate(() => document.getElementById("account-settings-dialog").hasAttribute("data-layout-motion")), false);
  } finally {
    await ui.close();
  }
});

test("with the system's reduced-motion preference a section change moves nothing", async () => {
  const ui = await settingsPage({ reducedMotion: "reduce" });
  const { page } = ui;
  try {
    await page.evaluate((a) => { window.settingsTest.setAccount(a); window.settingsTest.controller.open(); }, account);
    assert.deepEqual(await clickAndRead(page, '[data-account-section="email"]'), { flag: false, animations: [] });
    assert.equal(await page.isVisible("#account-settings-email-form"), true);
  } finally {
    await ui.close();
  }
});

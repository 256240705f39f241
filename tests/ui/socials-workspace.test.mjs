// The Socials controller and workspace in headless Chromium with a scripted service and
// Playwright's clock: the badge and its generation, the polls and their pause while hidden,
// single-flight loads, actions waiting for a running load, the group surface's stand-in, the
// chat's unchanged polls, late profile answers and the avatar's one try.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { readFileSync } from "node:fs";
import { build } from "esbuild";
import { launchBrowser, openPage, shippedElement } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
let browser;
let script;
before(async () => {
  browser = await launchBrowser();
  const out = await build({
    entryPoints: [path.join(here, "support/socials-entry.jsx")], bundle: true, write: false, format: "iife",
    jsx: "automatic", define: { "process.env.NODE_ENV": '"production"' }, logLevel: "warning",
  });
  script = out.outputFiles[0].text;
});
after(() => browser?.close());

const me = "0f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b";
const uid = (n) => `${String(n).padStart(8, "0")}-3d4e-4f50-8a6b-7c8d9e0f1a2b`;
const player = (n, name, over = {}) => ({ userId: uid(n), orvelId: `o${n}`, orvelName: name, lastSeen: null, online: false, ...over });
const account = (id = me, username = "Ada_01") => ({ id, username, email: "ada@example.test" });
const snapshot = ({ incoming = 0, friends = [] } = {}) => ({
  currentUserId: me,
  friends,
  requests: Array.from({ length: incoming }, (_, i) => ({ id: `r${i}`, direction: "incoming", player: player(100 + i, `req${i}`), createdAt: "" })),
});

async function socialsPage(withGroups = false) {
  // Pictures from the project's host are admitted by the policy and then refused by the route,
  // which is how a picture that fails to load looks.
  const markup = `<button id="socials-trigger" aria-label="Open Socials"><span id="socials-count" hidden></span></button>
${await shippedElement("socials-dialog")}`;
  const ui = await openPage(browser, {
    markup, styles: ["/preview.css", "/socials.css"], imgSources: ["https://project.example.test"],
    files: {
      "/socials-test.js": { body: script, type: "text/javascript" },
      // The welcome panel's mark, addressed relative to the page.
      "/__harness__/orvel-icon.svg": { body: readFileSync(path.join(here, "../../ui/orvel-icon.svg")), type: "image/svg+xml" },
    },
  });
  const pictures = [];
  await ui.context.route("https://project.example.test/**", (route) => {
    pictures.push(route.request().url());
    return route.fulfill({ status: 404, body: "" });
  });
  await ui.page.evaluate(() => new Promise((resolve, reject) => {
    const s = document.createElement("script");
    s.src = "/socials-test.js";
    s.onload = resolve;
    s.onerror = reject;
    document.head.append(s);
  }));
  await ui.page.evaluate((groups) => window.__socials.create(groups), withGroups);
  const page = ui.page;
  const s = {
    ui, page, pictures,
    call: (fn, ...args) => page.evaluate(fn, ...args),
    answer: (name, value, failure) => page.evaluate(([n, v, f]) => window.__socials.answer(n, v, f ?? undefined), [name, value, failure ?? null]),
    count: (name) => page.evaluate((n) => window.__socials.count(n), name),
    open: (name) => page.evaluate((n) => window.__socials.open(n).length, name),
    setAccount: (a) => page.evaluate((x) => window.__socials.controller.setAccount(x), a),
    openDialog: () => page.evaluate(() => window.__socials.controller.open()),
    badge: () => page.evaluate(() => {
      const c = document.getElementById("socials-count");
      return [c.hidden, c.textContent, document.getElementById("socials-trigger").getAttribute("aria-label")];
    }),
    // Lets the page's promises and React's work run without moving the clock.
    settle: () => page.evaluate(() => new Promise((r) => queueMicrotask(r))).then(() => ui.clock.runFor(1)),
  };
  return s;
}

test("the badge follows the background snapshot of the current account only; open shows the last one at once", async () => {
  const s = await socialsPage();
  try {
    await s.setAccount(account());
    assert.equal(await s.count("loadSocialSnapshot"), 1, "a closed dialog loads one snapshot for the badge");
    await s.setAccount(account(uid(7), "Other"));
    await s.answer("loadSocialSnapshot", snapshot({ incoming: 4 }));
    await s.settle();
    assert.deepEqual(await s.badge(), [true, "", "Open Socials"], "the first account's late answer is dropped");
    await s.answer("loadSocialSnapshot", snapshot({ incoming: 10 }));
    await s.settle();
    assert.deepEqual(await s.badge(), [false, "9+", "Open Socials, 10 incoming requests"]);
    await s.setAccount(account(uid(7), "Renamed"));
    assert.equal(await s.count("loadSocialSnapshot"), 2, "the same account again loads nothing");

    await s.openDialog();
    await s.page.waitForSelector(".socials-workspace");
    const view = await s.call(() => ({
      guest: document.getElementById("socials-guest").hidden,
      root: document.getElementById("preview-socials-root").hidden,
      focus: document.activeElement.id,
      requests: document.querySelector(".social-tabs button:nth-child(2)").textContent,
      pressed: [...document.querySelectorAll(".social-tabs button")].map((b) => b.getAttribute("aria-pressed")),
    }));
    assert.deepEqual(view, { guest: true, root: false, focus: "socials-close", requests: "Requests10", pressed: ["true", "false", "false", "false"] });
    assert.equal(await s.open("loadSocialSnapshot"), 1, "and loads a new one at mount");
    await s.answer("loadSocialSnapshot", snapshot({ incoming: 2 }));
    await s.settle();
    assert.deepEqual(await s.badge(), [false, "2", "Open Socials, 2 incoming requests"]);

    // Signing out with the dialog open: the guest panel, the workspace gone.
    await s.setAccount(null);
    const guest = await s.call(() => [document.getElementById("socials-guest").hidden, document.querySelector(".socials-workspace"),
      document.getElementById("socials-welcome-detail").textContent]);
    assert.deepEqual(guest, [false, null, "Connect your Orvel account to see your friends, conversations and groups."]);
    assert.deepEqual(await s.badge(), [true, "", "Open Socials"]);
    assert.deepEqual(s.ui.problems, []);
  } finally {
    await s.ui.close();
  }
});

test("snapshot polling: every 23 s while visible, one load at a time, actions wait for a running load", async () => {
  const s = await socialsPage();
  try {
    await s.setAccount(account());
    await s.answer("loadSocialSnapshot", snapshot({ incoming: 1 }));
    await s.openDialog();
    await s.settle();
    assert.equal(await s.open("loadSocialSnapshot"), 1);
    // A refresh while one runs joins it (its button is disabled, and a click does nothing more).
    await s.call(() => document.querySelector(".social-icon").click());
    assert.equal(await s.count("loadSocialSnapshot"), 2);
    await s.answer("loadSocialSnapshot", snapshot({ incoming: 1 }));
    await s.settle();
    await s.ui.clock.runFor(23_000);
    assert.equal(await s.count("loadSocialSnapshot"), 3, "the poll after 23 s");
    await s.answer("loadSocialSnapshot", snapshot({ incoming: 1 }));

    await s.call(() => Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true }));
    await s.ui.clock.runFor(46_000);
    assert.equal(await s.count("loadSocialSnapshot"), 3, "no poll while the page is hidden");
    await s.call(() => Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true }));
    await s.ui.clock.runFor(23_000);
    assert.equal(await s.count("loadSocialSnapshot"), 4);

    // Accept while that poll still runs: the answer, then a wait for the poll, then a new load.
    await s.call(() => [...document.querySelectorAll(".social-tabs button")][1].click());
    await s.page.waitForSelector(".social-row");
    await s.call(() => [...document.querySelectorAll(".social-row button")].find((b) => b.textContent === "Accept").click());
    await s.settle();
    assert.equal(await s.count("respondToSocialFriendRequest"), 1);
    const disabled = await s.call(() => [...document.querySelectorAll(".social-row button")].map((b) => b.disabled));
    assert.deepEqual(disabled, [true, true], "busy while the action runs");
    await s.answer("respondToSocialFriendRequest", undefined);
    await s.settle();
    assert.equal(await s.count("loadSocialSnapshot"), 4, "the action waits for the running load");
    await s.answer("loadSocialSnapshot", snapshot({ incoming: 1 }));
    await s.settle();
    assert.equal(await s.open("loadSocialSnapshot"), 1, "then loads its own");
    await s.answer("loadSocialSnapshot", snapshot({ incoming: 0 }));
    await s.settle();
    assert.equal(await s.call(() => document.querySelector(".social-empty strong").textContent), "You’re all caught up");

    // A failing load: its text in the error line, the snapshot kept; Dismiss clears it.
    await s.call(() => document.querySelector(".social-icon").click());
    await s.answer("loadSocialSnapshot", null, "x".repeat(400));
    await s.settle();
    const error = await s.call(() => document.querySelector(".social-error span").textContent);
    assert.equal(error, "x".repeat(250));
    await s.call(() => document.querySelector(".social-error button").click());
    await s.settle();
    assert.equal(await s.call(() => document.querySelector(".social-error")), null);

    // Closing unmounts: no more polls.
    await s.call(() => document.getElementById("socials-dialog").close());
    // The close event comes as a task of its own.
    await s.page.waitForFunction(() => document.querySelector(".socials-workspace") === null, null, { polling: 20 });
    const before = await s.count("loadSocialSnapshot");
    await s.ui.clock.runFor(60_000);
    assert.equal(await s.count("loadSocialSnapshot"), before);
    assert.deepEqual(s.ui.problems, []);
  } finally {
    await s.ui.close();
  }
});

test("a refresh redraws exactly the friends whose name, presence or picture changed, and a click selects from any row", async () => {
  const s = await socialsPage();
  try {
    const origin = "https://project.example.test";
    const friend = (n, name, over = {}) => ({ ...player(n, name, over), friendshipId: `f${n}`, friendsSince: "" });
    const first = [friend(1, "Ada", { online: true }), friend(2, "Bo"), friend(3, "Cy"), friend(4, "Di"), friend(5, "Ed")];
    await s.setAccount(account());
    await s.answer("loadSocialSnapshot", snapshot({ friends: first }));
    await s.openDialog();
    await s.settle();
    await s.answer("loadSocialSnapshot", snapshot({ friends: first.map((f) => ({ ...f })) }));
    await s.settle();
    const rows = () => s.call(() => [...document.querySelectorAll(".social-friend")].map((b) => [
      b.querySelector("strong").textContent, b.querySelector("small").textContent,
      Boolean(b.querySelector(".social-avatar-dot")), b.getAttribute("aria-pressed"),
    ]));
    // Every row's nodes are marked, so a row drawn again (or replaced) shows in what changed.
    await s.call(() => {
      window.changed = new Set();
      for (const b of document.querySelectorAll(".social-friend")) {
        const name = b.querySelector("strong").textContent;
        new MutationObserver(() => window.changed.add(name))
          .observe(b, { subtree: true, childList: true, characterData: true, attributes: true });
      }
    });
    const picture = `${origin}/storage/v1/object/public/profile-images/x/avatar.png`;
    // A fresh snapshot of new objects: Bo comes online, Cy is renamed, Di gets a picture, Ed and Ada stay.
    const second = [
      friend(1, "Ada", { online: true }), friend(2, "Bo", { online: true }), friend(3, "Cyra"),
      friend(4, "Di", { avatarUrl: picture }), friend(5, "Ed", { lastSeen: "2026-03-01T11:00:00Z" }),
    ];
    await s.call(() => document.querySelector(".social-icon").click());
    await s.answer("loadSocialSnapshot", snapshot({ friends: second }));
    await s.settle();
    assert.deepEqual(await rows(), [
      ["Ada", "Online recently", true, "false"],
      ["Bo", "Online recently", true, "false"],
      ["Cyra", "Offline", false, "false"],
      ["Di", "Offline", false, "false"],
      ["Ed", "Offline", false, "false"],
    ]);
    // The new picture is asked for (the test's host refuses it, as a broken picture would be).
    await s.page.waitForFunction(() => document.querySelectorAll(".social-avatar img").length === 0);
    assert.deepEqual(s.pictures, [picture]);
    assert.deepEqual([...await s.call(() => [...window.changed])].sort(), ["Bo", "Cy", "Di"],
      "the unchanged rows keep their nodes as they were");

    // The selection follows a click on a row kept from before, and on one drawn again.
    for (const [index, name] of [[4, "Ed"], [1, "Bo"]]) {
      await s.call((i) => document.querySelectorAll(".social-friend")[i].click(), index);
      await s.settle();
      const pressed = await s.call(() => [...document.querySelectorAll(".social-friend[aria-pressed='true'] strong")].map((e) => e.textContent));
      assert.deepEqual(pressed, [name]);
      assert.equal(await s.call(() => document.querySelector(".social-chat-head strong")?.textContent), name);
    }
    assert.deepEqual(s.ui.problems.filter((p) => !p.includes("404")), []);
    s.ui.problems.length = 0;
  } finally {
    await s.ui.close();
  }
});

test("the Groups tab mounts the injected surface only while shown; without one it is an empty panel", async () => {
  for (const withGroups of [true, false]) {
    const s = await socialsPage(withGroups);
    try {
      await s.setAccount(account());
      await s.answer("loadSocialSnapshot", snapshot({ friends: [{ ...player(2, "Grace"), friendshipId: "f2", friendsSince: "" }] }));
      await s.openDialog();
      await s.settle();
      await s.answer("loadSocialSnapshot", snapshot({ friends: [{ ...player(2, "Grace"), friendshipId: "f2", friendsSince: "" }] }));
      await s.settle();
      await s.call(() => [...document.querySelectorAll(".social-tabs button")][3].click());
      await s.settle();
      const shown = await s.call(() => [document.querySelector(".social-groups")?.textContent, [...document.querySelectorAll(".social-tabs button")][3].textContent]);
      if (withGroups) {
        assert.deepEqual(shown, ["groups of Ada_01", "Groups3"]);
        await s.call(() => [...document.querySelectorAll(".social-tabs button")][0].click());
        await s.settle();
        assert.deepEqual(await s.call(() => window.__socials.groupEvents), [["mount", me, 1], ["unmount"]]);
      } else {
        assert.deepEqual(shown, ["", "Groups"]);
      }
      assert.deepEqual(s.ui.problems, []);
    } finally {
      await s.ui.close();
    }
  }
});

test("the chat keeps an unchanged list, follows the bottom, drops late profile answers; a failed avatar is not retried", async () => {
  const s = await socialsPage();
  try {
    const origin = "https://project.example.test";
    const friend = { ...player(2, "Grace", { online: true, avatarUrl: `${origin}/storage/v1/object/public/profile-images/x/avatar.png` }), friendshipId: "f2", friendsSince: "" };
    await s.setAccount(account());
    await s.answer("loadSocialSnapshot", snapshot({ friends: [friend] }));
    await s.openDialog();
    await s.settle();
    await s.answer("loadSocialSnapshot", snapshot({ friends: [friend] }));
    await s.settle();
    await s.call(() => document.querySelector(".social-friend").click());
    await s.settle();
    const messages = Array.from({ length: 40 }, (_, i) => ({ id: `m${i}`, friendshipId: "f2", senderId: i % 2 ? me : uid(2), body: `line ${i}`, attachment: null, createdAt: "2026-03-01T11:00:00Z", mine: i % 2 === 1 }));
    await s.answer("loadSocialMessages", messages);
    await s.settle();
    const bottom = () => s.call(() => {
      const l = document.querySelector(".social-messages");
      return l.scrollHeight - l.scrollTop - l.clientHeight;
    });
    assert.ok((await bottom()) <= 1, "the list starts at its newest message");

    await s.call(() => {
      window.mutations = 0;
      new MutationObserver((m) => (window.mutations += m.length))
        .observe(document.querySelector(".social-messages"), { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await s.ui.clock.runFor(4_000);
    assert.equal(await s.count("loadSocialMessages"), 2);
    await s.answer("loadSocialMessages", messages.map((m) => ({ ...m })));
    await s.settle();
    assert.equal(await s.call(() => window.mutations), 0, "an unchanged poll touches nothing");

    // Scrolled away: "Latest" appears and a new message does not pull the view down.
    await s.call(() => {
      const l = document.querySelector(".social-messages");
      l.scrollTop = 0;
      l.dispatchEvent(new Event("scroll"));
    });
    await s.settle();
    assert.equal(await s.call(() => document.querySelector(".social-latest")?.textContent), "Latest");
    await s.ui.clock.runFor(4_000);
    await s.answer("loadSocialMessages", [...messages, { ...messages[0], id: "m40", body: "new" }]);
    await s.settle();
    assert.equal(await s.call(() => document.querySelector(".social-messages").scrollTop), 0);
    await s.call(() => document.querySelector(".social-latest").click());
    await s.settle();
    assert.ok((await bottom()) <= 1);
    assert.equal(await s.call(() => document.querySelector(".social-latest")), null);

    // The avatar's picture fails once and is never asked for again, here or in the profile view.
    const imgs = () => s.call(() => document.querySelectorAll(".social-avatar img").length);
    await s.page.waitForFunction(() => document.querySelectorAll(".social-avatar img").length === 0);
    assert.equal(await imgs(), 0);
    assert.equal(await s.call(() => document.querySelectorAll(".social-avatar-dot").length), 2, "the online dot stays");

    // Profile: Info asked; switching to Mutual before it answers drops the Info answer.
    await s.call(() => document.querySelector(".social-profile-link").click());
    await s.settle();
    assert.equal(await s.count("profiles.load"), 1);
    await s.call(() => [...document.querySelectorAll(".social-profile-tabs button")][1].click());
    await s.settle();
    await s.answer("profiles.load", { bio: "late", pronouns: "", quote: "", bannerPath: null, bannerUrl: null, memberSince: "", customizationAvailable: true });
    await s.settle();
    assert.equal(await s.call(() => document.querySelector(".social-profile .social-muted").textContent), "Loading mutual friends…");
    await s.answer("profiles.mutual", []);
    await s.settle();
    assert.equal(await s.call(() => document.querySelector(".social-profile .social-muted").textContent), "No mutual friends.");
    // Back to an answered Info, then to Mutual again: the first render of the new tab does not
    // take the other tab's answer for its own.
    const tabs = (i) => s.call((n) => [...document.querySelectorAll(".social-profile-tabs button")][n].click(), i);
    await tabs(0);
    await s.settle();
    await s.answer("profiles.load", { bio: "hello", pronouns: "", quote: "", bannerPath: null, bannerUrl: null, memberSince: "", customizationAvailable: true });
    await s.settle();
    assert.equal(await s.call(() => document.querySelector(".social-bio").textContent), "hello");
    await tabs(1);
    await s.settle();
    assert.equal(await s.call(() => document.querySelector(".social-profile .social-muted")?.textContent), "Loading mutual friends…");
    await s.answer("profiles.mutual", null, "Mutual friends need the Social profiles server update.");
    await s.settle();
    assert.equal(await s.call(() => document.querySelector(".social-profile .social-error").textContent),
      "Mutual friends need the Social profiles server update.");
    await tabs(0);
    await s.settle();
    assert.equal(await s.call(() => document.querySelector(".social-profile .social-error")), null, "the other tab's failure stays with it");
    assert.equal(await imgs(), 0);
    assert.deepEqual(s.pictures, [friend.avatarUrl], "one request for the failing picture");
    assert.deepEqual(s.ui.problems.filter((p) => !p.includes("404")), []);
    s.ui.problems.length = 0;
  } finally {
    await s.ui.close();
  }
});

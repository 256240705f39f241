// The group surface rendered with React in Chromium over a scripted backend: the drawers' limits,
// the send retry's nonce, older pages keeping the view in place, leaving, stale answers and the
// update text of a server without the group procedures. Polls run on Playwright's clock.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { launchBrowser, openPage } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const bundled = await build({
  entryPoints: [path.join(here, "support/groups-page.mjs")],
  bundle: true, write: false, format: "iife", platform: "browser", jsx: "automatic",
  loader: { ".txt": "text" }, define: { "process.env.NODE_ENV": '"development"' }, logLevel: "warning",
});
const pageScript = Buffer.from(bundled.outputFiles[0].contents);

const uuid = (n) => `aaaaaaaa-0000-4000-8000-${String(n).padStart(12, "0")}`;
const me = uuid(1);
const account = { id: me, username: "Steve" };
const friendNames = ["Alex", "Sam", "Robin", "Kai", "Noor", "Jo", "Lee", "Max", "Ivy", "Rue", "Ash", "Oak"];
const friends = friendNames.map((orvelName, i) => ({ userId: uuid(10 + i), orvelName }));
const names = { [me]: "Steve", ...Object.fromEntries(friends.map((f) => [f.userId, f.orvelName])) };
const G1 = "bbbbbbbb-0000-4000-8000-000000000001";
const G2 = "bbbbbbbb-0000-4000-8000-000000000002";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function surface(seed, { who = account } = {}) {
  const ui = await openPage(browser, {
    markup: '<div id="root" class="groups-fixture"></div>',
    styles: ["/preview.css", "/socials.css", "/__groups.css"],
    files: {
      "/__groups/page.js": { body: pageScript, type: "text/javascript" },
      "/__groups.css": { body: ".groups-fixture { width: 900px; height: 560px; }", type: "text/css" },
    },
  });
  ui.page.setDefaultTimeout(8000);
  await ui.page.evaluate(() => new Promise((resolve, reject) => {
    const script = document.createElement("script");
    script.src = "/__groups/page.js";
    script.onload = resolve;
    script.onerror = reject;
    document.head.append(script);
  }));
  await ui.page.evaluate(({ seed, who, friends }) => {
    window.__groups.backend.seed(seed);
    window.__groups.render({ account: who, friends });
  }, { seed: { me: who.id, names, ...seed }, who, friends });
  return ui;
}

const text = (page, selector) => page.locator(selector).innerText();
const waitText = (page, selector, wanted) =>
  page.waitForFunction(({ selector, wanted }) => [...document.querySelectorAll(selector)].some((e) => e.textContent.includes(wanted)),
    { selector, wanted });
const chosenBoxes = (page) => page.locator(".group-drawer .group-friend-choice input");

test("creating with nine friends fills the ten places and selects the new group", async () => {
  const ui = await surface({ groups: [] });
  const { page } = ui;
  try {
    await waitText(page, ".group-empty", "No groups yet");
    await page.getByRole("button", { name: "Create a group" }).click();
    const drawer = page.getByRole("complementary", { name: "Create group" });
    assert.equal(await page.evaluate(() => document.activeElement.placeholder), "Your group name");
    const create = drawer.getByRole("button", { name: "Create & invite" });
    await drawer.getByPlaceholder("Your group name").fill("  ab  ");
    assert.equal(await create.isDisabled(), true, "two letters with spaces cannot be submitted");
    await drawer.getByPlaceholder("Your group name").fill("n".repeat(60));
    assert.equal((await drawer.getByPlaceholder("Your group name").inputValue()).length, 48, "the input cuts at 48");
    await drawer.getByPlaceholder("Your group name").fill("Night <b>raid</b>");
    const boxes = chosenBoxes(page);
    for (let i = 0; i < 9; i += 1) await boxes.nth(i).check();
    assert.equal(await text(page, ".group-drawer .group-places"), "10/10 places · invitations reserve a place");
    assert.deepEqual(await boxes.evaluateAll((all) => all.map((b) => [b.checked, b.disabled])),
      [...Array(9).fill([true, false]), ...Array(3).fill([false, true])]);
    await boxes.nth(8).uncheck();
    assert.equal(await boxes.nth(11).isDisabled(), false, "a freed place opens the other boxes");
    await boxes.nth(11).check();
    await create.click();
    await page.locator(".group-drawer").waitFor({ state: "detached" });
    await waitText(page, ".group-chat-title", "1 members · 10/10 places including invites");
    assert.equal(await text(page, ".group-list-item.is-selected strong"), "Night <b>raid</b>", "outside text stays text");
    assert.equal(await page.locator(".group-list-item.is-selected [aria-label='You own this group']").count(), 1);
    const [created] = await page.evaluate(() => window.__groups.calls("social_group_create"));
    assert.deepEqual(created.p_users, [...friends.slice(0, 8), friends[11]].map((f) => f.userId));

    // The owner's invite form is gone with no free place; the invitee accepting shows at the next poll.
    await page.getByRole("button", { name: "Group members and settings" }).click();
    const settings = page.getByRole("complementary", { name: "Group settings" });
    assert.equal(await settings.getByText("Invite friends").count(), 0);
    const group = await page.evaluate(() => [...window.__groups.backend.groups.keys()][0]);
    await page.evaluate(({ group, user }) => window.__groups.backend.groups.get(group).members.set(user, "member"), { group, user: friends[0].userId });
    await ui.clock.runFor(3500);
    await waitText(page, ".group-chat-title", "2 members · 10/10 places including invites");
  } finally {
    await ui.close();
  }
});

test("the invite form offers only friends outside the group, at most its free places", async () => {
  const members = [[me, "member"], [friends[0].userId, "member"], [friends[1].userId, "invited"],
    [friends[2].userId, "member"], [friends[3].userId, "invited"], [friends[4].userId, "member"], [friends[5].userId, "member"]];
  const ui = await surface({ groups: [{ id: G1, name: "Seven", ownerId: me, members }] });
  const { page } = ui;
  try {
    await waitText(page, ".group-chat-title", "5 members · 7/10 places including invites");
    await page.getByRole("button", { name: "Group members and settings" }).click();
    const settings = page.getByRole("complementary", { name: "Group settings" });
    assert.equal(await text(page, ".group-drawer .group-places"), "7/10 places · pending invitations count");
    assert.deepEqual(await page.locator(".group-member-state").allInnerTexts(),
      ["Owner", "Member", "Invitation pending", "Member", "Invitation pending", "Member", "Member"]);
    assert.equal(await settings.getByRole("button", { name: "Make Sam owner" }).count(), 0, "no transfer to an invitee");
    assert.equal(await settings.getByRole("button", { name: "Remove Sam" }).getAttribute("title"), "Cancel invitation");
    const boxes = chosenBoxes(page);
    assert.deepEqual(await page.locator(".group-invite .group-friend-choice span").allInnerTexts(), friendNames.slice(6));
    for (let i = 0; i < 3; i += 1) await boxes.nth(i).check();
    assert.deepEqual(await boxes.evaluateAll((all) => all.map((b) => b.disabled)), [false, false, false, true, true, true]);
    await settings.getByRole("button", { name: "Send invitations" }).click();
    await waitText(page, ".group-drawer .group-places", "10/10 places");
    assert.equal(await settings.getByText("Invite friends").count(), 0, "a full group offers no invite form");

    // Renaming follows the group's name, and a transfer asks first.
    const field = settings.getByLabel("Group name");
    assert.equal(await field.inputValue(), "Seven");
    assert.equal(await settings.getByRole("button", { name: "Save name" }).isDisabled(), true);
    await field.fill("Seven up");
    await settings.getByRole("button", { name: "Save name" }).click();
    await waitText(page, ".group-list-item strong", "Seven up");
    await settings.getByRole("button", { name: "Make Alex owner" }).click();
    assert.equal(await text(page, ".group-confirm p"), "Make Alex the owner? You will become a regular member.");
    await page.locator(".group-confirm").getByRole("button", { name: "Confirm" }).click();
    await page.locator(".group-confirm").waitFor({ state: "detached" });
    await waitText(page, ".group-member-state", "Owner");
    assert.equal(await settings.getByRole("button", { name: "Delete group" }).count(), 0, "a member has no owner controls");
    await settings.getByRole("button", { name: "Leave group" }).click();
    assert.equal(await text(page, ".group-confirm p"), "Leave this group? You will lose access to its messages.");
  } finally {
    await ui.close();
  }
});

test("a failed send keeps the draft and its nonce for the retry; an edited text takes a new one", async () => {
  const ui = await surface({ groups: [{ id: G1, name: "Crew", ownerId: me, members: [[me, "member"], [friends[0].userId, "member"]] }] });
  const { page } = ui;
  try {
    const input = page.getByLabel("Group message", { exact: true });
    await input.waitFor();
    assert.equal(await input.getAttribute("placeholder"), "Message Crew");
    const sendButton = page.getByRole("button", { name: "Send group message" });
    assert.equal(await sendButton.isDisabled(), true, "a blank draft cannot be sent");
    await page.evaluate(() => window.__groups.fail("social_group_send", { code: "P0001", message: "Sending is paused." }, 2));
    await input.fill("hello crew");
    await sendButton.click();
    await waitText(page, ".group-error", "Sending is paused.");
    assert.equal(await input.inputValue(), "hello crew");
    await page.getByRole("button", { name: "Send group message" }).click();
    await page.waitForFunction(() => window.__groups.calls("social_group_send").length === 2 && !document.querySelector(".group-send").disabled);
    await input.fill("hello crew!");
    await sendButton.click();
    await page.waitForFunction(() => document.querySelectorAll(".group-bubble.is-mine").length === 1);
    assert.equal(await input.inputValue(), "", "a sent draft is emptied");
    assert.equal(await text(page, ".group-bubble.is-mine .group-sender"), "You");
    const nonces = (await page.evaluate(() => window.__groups.calls("social_group_send"))).map((c) => c.p_nonce);
    assert.equal(nonces[0], nonces[1], "the retry of the same text reuses the nonce");
    assert.notEqual(nonces[2], nonces[1], "an edited text is a new message");
    assert.match(nonces[0], /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    // The error line: Dismiss clears it, Retry loads again.
    await page.evaluate(() => window.__groups.fail("social_group_details", { code: "P0001", message: "Busy server." }, 1));
    await ui.clock.runFor(3500);
    await waitText(page, ".group-error", "Busy server.");
    await page.getByRole("button", { name: "Retry" }).click();
    await waitText(page, ".group-bubble.is-mine .group-body", "hello crew!");
    assert.equal(await page.locator(".group-error").count(), 0);
  } finally {
    await ui.close();
  }
});

test("older pages keep the first visible message in place and end without the button", async () => {
  const ui = await surface({ groups: [{ id: G1, name: "History", ownerId: friends[0].userId, senders: [friends[0].userId, me],
    members: [[me, "member"], [friends[0].userId, "member"]], messages: 250 }] });
  const { page } = ui;
  try {
    await page.waitForFunction(() => document.querySelectorAll(".group-bubble").length === 100);
    const list = page.locator(".group-messages");
    assert.equal(await list.evaluate((l) => Math.round(l.scrollHeight - l.scrollTop - l.clientHeight)), 0, "the list starts at the bottom");
    for (const held of [200, 250]) {
      // The bubbles of the last page rise into place; a rect is read once they stand still.
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));
      await list.evaluate((l) => { l.scrollTop = 0; l.dispatchEvent(new Event("scroll")); });
      const first = await page.locator(".group-bubble").first().getAttribute("data-message");
      const top = () => page.evaluate((id) => document.querySelector(`[data-message="${id}"]`).getBoundingClientRect().top, first);
      const before = await top();
      await page.getByRole("button", { name: "Load older messages" }).click();
      await page.waitForFunction((n) => document.querySelectorAll(".group-bubble").length === n, held);
      assert.ok(Math.abs((await top()) - before) < 1, `the view stays on the same message at ${held}`);
    }
    assert.equal(await page.getByRole("button", { name: "Load older messages" }).count(), 0);
    // The newest page is full again at the next poll; the history's end holds.
    await ui.clock.runFor(3500);
    await page.evaluate(() => window.__groups.idle());
    const bodies = await page.locator(".group-body").allInnerTexts();
    assert.deepEqual(bodies, Array.from({ length: 250 }, (_, i) => `Message ${i + 1}`));
    assert.equal(await page.getByRole("button", { name: "Load older messages" }).count(), 0);
    // Read far up, a new message does not pull the view down; at the bottom it does.
    const readingAt = await list.evaluate((l) => l.scrollTop);
    await page.evaluate((g) => window.__groups.post(g, "aaaaaaaa-0000-4000-8000-000000000010", "new one"), G1);
    await ui.clock.runFor(3500);
    await page.waitForFunction(() => document.querySelectorAll(".group-bubble").length === 251);
    assert.equal(await list.evaluate((l) => l.scrollTop), readingAt);
    await list.evaluate((l) => { l.scrollTop = l.scrollHeight - l.clientHeight - 60; l.dispatchEvent(new Event("scroll")); });
    await page.evaluate((g) => window.__groups.post(g, "aaaaaaaa-0000-4000-8000-000000000010", "newer"), G1);
    await ui.clock.runFor(3500);
    await page.waitForFunction(() => document.querySelectorAll(".group-bubble").length === 252);
    assert.equal(await list.evaluate((l) => Math.round(l.scrollHeight - l.scrollTop - l.clientHeight)), 0, "within 72 px it follows");
  } finally {
    await ui.close();
  }
});

test("senders: a deleted one with a blocked kept name is masked, one's own are You", async () => {
  const ui = await surface({ groups: [{ id: G1, name: "Crew", ownerId: me, members: [[me, "member"], [friends[0].userId, "member"]] }] });
  const { page } = ui;
  try {
    await page.evaluate(({ g, me }) => {
      window.__groups.post(g, null, "from the past", "Puddle_9");
      window.__groups.post(g, me, "<img src=x onerror=alert(1)>");
    }, { g: G1, me });
    await ui.clock.runFor(3500);
    await page.waitForFunction(() => document.querySelectorAll(".group-bubble").length === 2);
    assert.deepEqual(await page.locator(".group-sender").allInnerTexts(), ["Playerdeleted", "You"]);
    assert.equal(await page.locator(".group-bubble img").count(), 0);
    assert.equal(await text(page, ".group-bubble.is-mine .group-body"), "<img src=x onerror=alert(1)>");
  } finally {
    await ui.close();
  }
});

test("leaving clears the selection and the snapshot selects the first remaining group", async () => {
  const ui = await surface({ groups: [
    { id: G1, name: "First", ownerId: friends[0].userId, members: [[me, "member"], [friends[0].userId, "member"]] },
    { id: G2, name: "Second", ownerId: friends[1].userId, members: [[me, "member"], [friends[1].userId, "member"]] },
  ] });
  const { page } = ui;
  try {
    await waitText(page, ".group-list-item.is-selected", "Second");
    await page.getByRole("button", { name: "Group members and settings" }).click();
    await page.getByRole("button", { name: "Leave group" }).click();
    await page.getByRole("button", { name: "Confirm" }).click();
    await waitText(page, ".group-list-item.is-selected", "First");
    assert.deepEqual(await page.locator(".group-list-item strong").allInnerTexts(), ["First"]);
    await waitText(page, ".group-chat-title", "First");
    // Deleted by its owner elsewhere: gone at the next snapshot, nothing selected.
    await page.evaluate((g) => window.__groups.backend.groups.delete(g), G1);
    await ui.clock.runFor(8000);
    await waitText(page, ".group-chat-placeholder", "Select a group");
  } finally {
    await ui.close();
  }
});

test("an answer for a group no longer selected is dropped; invitations are reported and answered", async () => {
  const ui = await surface({ groups: [
    { id: G1, name: "Slow", ownerId: friends[0].userId, members: [[me, "member"], [friends[0].userId, "member"]], messages: 3 },
    { id: G2, name: "Fast", ownerId: friends[1].userId, members: [[me, "member"], [friends[1].userId, "member"]] },
    { id: uuid(99), name: "Raid", ownerId: friends[2].userId, members: [[me, "invited"], [friends[2].userId, "member"]] },
  ] });
  const { page } = ui;
  try {
    await waitText(page, ".group-chat-title", "Fast");
    assert.deepEqual(await page.evaluate(() => window.__groups.reported), [1]);
    assert.equal(await text(page, ".group-invitation-text span"), "From Robin");
    await page.evaluate(() => window.__groups.hold("social_group_messages_page"));
    await page.getByRole("button", { name: /Slow/ }).click();
    await page.getByRole("button", { name: /Fast/ }).click();
    await page.evaluate(() => window.__groups.release("social_group_messages_page"));
    await ui.clock.runFor(3500);
    await page.waitForFunction(() => window.__groups.calls("social_group_messages_page").length >= 4);
    await page.evaluate(() => window.__groups.idle());
    assert.equal(await page.locator(".group-bubble").count(), 0, "the slow group's messages never show in the other");
    await page.getByRole("button", { name: "Accept" }).click();
    await waitText(page, ".group-list-item.is-selected", "Raid");
    assert.deepEqual(await page.evaluate(() => window.__groups.reported), [1, 0]);
    // Unmounted, the surface polls no more.
    await page.evaluate(() => window.__groups.unmount());
    const made = await page.evaluate(() => window.__groups.backend.calls.length);
    await ui.clock.runFor(20_000);
    assert.equal(await page.evaluate(() => window.__groups.backend.calls.length), made);
  } finally {
    await ui.close();
  }
});

test("a server without the group procedures asks for the update on every action", async () => {
  const ui = await surface({ groups: [{ id: G1, name: "Crew", ownerId: me, members: [[me, "member"]] }] });
  const { page } = ui;
  const update = "Groups need the latest Orvel server update.";
  try {
    await page.getByLabel("Group message", { exact: true }).waitFor();
    await page.evaluate(() => {
      for (const name of ["social_groups_snapshot", "social_group_create", "social_group_details", "social_group_messages_page",
        "social_group_send", "social_group_invite", "social_group_respond", "social_group_manage"]) {
        window.__groups.fail(name, { code: "PGRST202", message: `Could not find the function public.${name}` });
      }
    });
    const dismiss = () => page.getByRole("button", { name: "Dismiss group error" }).click();
    await page.getByLabel("Group message", { exact: true }).fill("hi");
    await page.getByRole("button", { name: "Send group message" }).click();
    await waitText(page, ".group-error", update);
    await dismiss();
    await page.getByRole("button", { name: "Group members and settings" }).click();
    await page.getByLabel("Group name").fill("Crew two");
    await page.getByRole("button", { name: "Save name" }).click();
    await waitText(page, ".group-error", update);
    await dismiss();
    await page.getByRole("button", { name: "Create a group" }).click();
    await page.getByPlaceholder("Your group name").fill("Another");
    await page.getByRole("button", { name: "Create & invite" }).click();
    await waitText(page, ".group-error", update);
    await dismiss();
    await ui.clock.runFor(8000);
    await waitText(page, ".group-error", update);
    // The failed conversation load empties the conversation.
    await waitText(page, ".group-chat-placeholder", "Loading conversation…");
  } finally {
    await ui.close();
  }
});

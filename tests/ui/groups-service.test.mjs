// The groups service over its sources: the argument checks refuse before anything is sent, the
// procedures get their arguments, the errors are mapped, the answers are cleaned, and the message
// merge orders by time whatever the precision of the seconds.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { buildBlocklist, parseWordsFile } from "../../account/name-policy.js";
import {
  createGroupsService, mergeMessages, pendingSendFor, readSnapshot, groupTexts,
} from "../../account/groups-service.js";

const blocklist = buildBlocklist(parseWordsFile(readFileSync(new URL("../support/test-blocked-words.txt", import.meta.url), "utf8")));
const account = { id: "11111111-2222-4333-8444-555555555555", username: "Steve" };
const G = "0f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b";
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

// A scripted client and session check that record what reaches them.
function rig(answer = () => ({ data: null, error: null })) {
  const calls = [];
  const service = createGroupsService({
    blocklist,
    prepare: async (who) => { calls.push(["prepare", who.id]); },
    client: () => ({ rpc: async (name, args) => { calls.push([name, args]); return answer(name, args); } }),
  });
  return { service, calls };
}

test("bad arguments are refused before the session check or any procedure", async () => {
  const nine = Array.from({ length: 9 }, (_, i) => uuid(i + 1));
  const cases = [
    ["an id of 35 characters", (s) => s.details(account, G.slice(1)), groupTexts.badId],
    ["an id of 37 characters", (s) => s.details(account, G + "a"), groupTexts.badId],
    ["a page's message id that is not one", (s) => s.messages(account, G, "last"), groupTexts.badId],
    ["a nonce that is not a UUID", (s) => s.send(account, G, "hi", "nonce-1"), groupTexts.badId],
    ["a user id inside the list", (s) => s.create(account, "Crew", [uuid(1), "x"]), groupTexts.badId],
    ["a user list that is not a list", (s) => s.invite(account, G, uuid(1)), groupTexts.badId],
    ["a manage user that is not an id", (s) => s.manage(account, G, "remove", "nobody"), groupTexts.badId],
    ["two letters with spaces around", (s) => s.create(account, "  ab  ", []), groupTexts.badName],
    ["49 characters", (s) => s.create(account, "n".repeat(49), []), groupTexts.badName],
    ["a tab inside the name", (s) => s.create(account, "The\tCrew", []), groupTexts.badName],
    ["a rename without a name", (s) => s.manage(account, G, "rename", null, undefined), groupTexts.badName],
    ["ten users", (s) => s.create(account, "Crew", [...nine, uuid(10)]), groupTexts.tooMany],
    ["ten invitees", (s) => s.invite(account, G, [...nine, uuid(10)]), groupTexts.tooMany],
    ["a body of spaces", (s) => s.send(account, G, "   \t ", uuid(1)), groupTexts.badBody],
    ["a body of 2,001 characters", (s) => s.send(account, G, "x".repeat(2001), uuid(1)), groupTexts.badBody],
    ["nobody to invite", (s) => s.invite(account, G, []), groupTexts.noInvitee],
    ["an action the server has not", (s) => s.manage(account, G, "ban", uuid(1)), groupTexts.badAction],
  ];
  for (const [what, run, message] of cases) {
    const { service, calls } = rig();
    await assert.rejects(run(service), { message }, what);
    assert.deepEqual(calls, [], what);
  }
});

test("good arguments reach the procedures as the server takes them", async () => {
  const nine = Array.from({ length: 9 }, (_, i) => uuid(i + 1));
  const upper = G.toUpperCase();
  const cases = [
    ["upper-case ids pass as written", (s) => s.details(account, upper), ["social_group_details", { p_group: upper }]],
    ["nine with a duplicate in another case are eight", (s) => s.create(account, "  The Crew  ", [...nine.slice(0, 8), nine[3].toUpperCase()]),
      ["social_group_create", { p_name: "The Crew", p_users: nine.slice(0, 8) }]],
    ["nine friends are allowed", (s) => s.invite(account, G, nine), ["social_group_invite", { p_group: G, p_users: nine }]],
    ["48 characters with an emoji count as characters", (s) => s.create(account, "🙂".repeat(48), []),
      ["social_group_create", { p_name: "🙂".repeat(48), p_users: [] }]],
    ["the newest page", (s) => s.messages(account, G), ["social_group_messages_page", { p_group: G, p_before: null }]],
    ["an older page", (s) => s.messages(account, G, uuid(7)), ["social_group_messages_page", { p_group: G, p_before: uuid(7) }]],
    ["a trimmed body of 2,000", (s) => s.send(account, G, ` ${"y".repeat(2000)} `, uuid(2)),
      ["social_group_send", { p_group: G, p_body: "y".repeat(2000), p_nonce: uuid(2) }]],
    ["a decline", (s) => s.respond(account, G, false), ["social_group_respond", { p_group: G, p_accept: false }]],
    ["a rename carries the checked name", (s) => s.manage(account, G, "rename", null, " New name "),
      ["social_group_manage", { p_group: G, p_action: "rename", p_user: null, p_name: "New name" }]],
    ["other actions carry no name", (s) => s.manage(account, G, "transfer", uuid(3), "ignored"),
      ["social_group_manage", { p_group: G, p_action: "transfer", p_user: uuid(3), p_name: null }]],
  ];
  for (const [what, run, call] of cases) {
    const { service, calls } = rig((name) => ({ data: name === "social_group_create" ? G : name.endsWith("page") ? [] : { group: { id: G }, members: [] }, error: null }));
    await run(service);
    assert.deepEqual(calls, [["prepare", account.id], call], what);
  }
});

test("errors: missing procedures ask for the update, others show the server's sentence or the fallback", async () => {
  const cases = [
    [{ code: "PGRST202", message: "Could not find the function public.social_groups_snapshot in the schema cache" }, groupTexts.outdated],
    [{ code: "42P01", message: "relation does not exist" }, groupTexts.outdated],
    [{ code: "P0001", message: "A group has room for 10 people, invitations included." }, "A group has room for 10 people, invitations included."],
    [{ code: "P0001", message: "  " }, groupTexts.failed],
    [{ code: "P0001" }, groupTexts.failed],
  ];
  for (const [error, message] of cases) {
    const { service } = rig(() => ({ data: null, error }));
    await assert.rejects(service.snapshot(account), { message }, JSON.stringify(error));
  }
  // A client that throws is mapped the same way; a session check's own failure passes unchanged.
  const thrown = createGroupsService({ blocklist, prepare: async () => {}, client: () => ({ rpc: async () => { throw { code: "PGRST202" }; } }) });
  await assert.rejects(thrown.snapshot(account), { message: groupTexts.outdated });
  const refused = new Error("Your Orvel session ended. Sign in again.");
  const gated = createGroupsService({ blocklist, prepare: async () => { throw refused; }, client: () => assert.fail("called") });
  await assert.rejects(gated.snapshot(account), (error) => error === refused);
  // A create that answers with something other than an id is not a new group.
  const { service } = rig(() => ({ data: "<b>id</b>", error: null }));
  await assert.rejects(service.create(account, "Crew", []), { message: groupTexts.failed });
});

test("answers are cleaned: names through the policy, deleted senders masked, damaged rows dropped", async () => {
  const deleted = "soggybread";
  const page = [
    { id: uuid(1), senderId: null, senderName: deleted, body: "gone", createdAt: "2026-01-01T10:00:00.000000Z" },
    { id: uuid(2), senderId: uuid(9), senderName: "Puddle_7", body: "<img src=x onerror=alert(1)>", createdAt: "2026-01-01T10:00:01.000000Z" },
    { id: uuid(3), senderId: null, senderName: "Alex", body: "line\u0000break", createdAt: "2026-01-01T10:00:02.000000Z" },
    { id: "not-an-id", senderId: null, senderName: "x", body: "dropped", createdAt: "" },
    "junk", null,
    ...Array.from({ length: 120 }, (_, i) => ({ id: uuid(100 + i), senderId: uuid(9), senderName: "Alex", body: "b", createdAt: "t" })),
  ];
  const details = { group: { id: G, name: "Crew\u0007", ownerId: uuid(9), memberCount: -1, reservedCount: 3 },
    members: [{ userId: uuid(9), name: "Walrus", state: "member" }, { userId: uuid(8), name: "Ann", state: "owner?" }, { name: "no id" }] };
  const { service } = rig((name) => ({ data: name === "social_group_details" ? details : page, error: null }));
  const messages = await service.messages(account, G);
  assert.equal(messages.length, 100 - 3);
  assert.deepEqual(messages.slice(0, 3).map((m) => [m.senderName, m.body]), [
    ["Playerdeleted", "gone"], ["Player0000000000", "<img src=x onerror=alert(1)>"], ["Alex", "line break"]]);
  assert.deepEqual(await service.details(account, G), {
    group: { id: G, name: "Crew", ownerId: uuid(9), memberCount: 0, reservedCount: 3 },
    members: [{ userId: uuid(9), name: "Player0000000000", state: "member" }, { userId: uuid(8), name: "Ann", state: "member" }],
  });
  assert.deepEqual(readSnapshot("{damaged"), { groups: [], invitations: [] });
  assert.deepEqual(readSnapshot({ groups: [{ id: G, name: 5, memberCount: 2.5, reservedCount: "3", ownerId: "me" }, { id: 1 }],
    invitations: [{ id: uuid(4), name: "Raid night", ownerName: "Ann\nB" }] }), {
    groups: [{ id: G, name: "", memberCount: 0, reservedCount: 0, ownerId: null }],
    invitations: [{ id: uuid(4), name: "Raid night", ownerName: "Ann B" }],
  });
});

test("merging orders by time then id, whole and fractional seconds alike, the later list winning", () => {
  const m = (n, createdAt, body = `m${n}`) => ({ id: uuid(n), senderId: null, senderName: "A", body, createdAt });
  const cases = [
    ["whole after fractional of the same second",
      [m(1, "2026-01-01T10:00:05.100000Z")], [m(2, "2026-01-01T10:00:05.000000Z"), m(3, "2026-01-01T10:00:06.000000Z")], [2, 1, 3]],
    ["equal times by id", [m(9, "2026-01-01T10:00:00.000000Z")], [m(4, "2026-01-01T10:00:00.000000Z")], [4, 9]],
    ["a microsecond apart across a minute",
      [m(5, "2026-01-01T10:00:59.999999Z")], [m(6, "2026-01-01T10:01:00.000000Z"), m(7, "2026-01-01T09:59:59.999999Z")], [7, 5, 6]],
    ["a page overlapping the held list, none twice",
      [m(1, "2026-01-01T10:00:01.000000Z"), m(2, "2026-01-01T10:00:02.000000Z")],
      [m(3, "2026-01-01T10:00:03.000000Z"), m(2, "2026-01-01T10:00:02.000000Z")], [1, 2, 3]],
    ["a held message whose time changed moves, once",
      [m(1, "2026-01-01T10:00:01.000000Z"), m(2, "2026-01-01T10:00:02.000000Z")], [m(1, "2026-01-01T10:00:09.000000Z")], [2, 1]],
    ["newer messages after the held ones, given out of order",
      [m(1, "2026-01-01T10:00:01.000000Z")], [m(5, "2026-01-01T10:00:05.000000Z"), m(4, "2026-01-01T10:00:04.500000Z")], [1, 4, 5]],
    ["into an empty list", [], [m(2, "2026-01-01T10:00:02.000000Z"), m(1, "2026-01-01T10:00:01.000000Z")], [1, 2]],
  ];
  for (const [what, held, page, order] of cases) {
    assert.deepEqual(mergeMessages(held, page).map((x) => x.id), order.map(uuid), what);
  }
  const held = [m(1, "2026-01-01T10:00:01.000000Z"), m(2, "2026-01-01T10:00:02.000000Z")];
  // Nothing new keeps the held list itself; a changed copy of a held message replaces it.
  assert.equal(mergeMessages(held, [{ ...held[1] }, { ...held[0] }]), held);
  assert.equal(mergeMessages(held, []), held);
  const edited = mergeMessages(held, [m(2, "2026-01-01T10:00:02.000000Z", "edited")]);
  assert.notEqual(edited, held);
  assert.deepEqual(edited.map((x) => x.body), ["m1", "edited"]);
});

test("a retry of the same text keeps its nonce, an edited text takes a new one", () => {
  let n = 0;
  const fresh = () => uuid(++n);
  const steps = [
    ["first send", "hello", uuid(1)],
    ["retry of the same text", "hello", uuid(1)],
    ["edited first", "hello!", uuid(2)],
    ["retry of the edited text", "hello!", uuid(2)],
    ["back to the old text is a new message", "hello", uuid(3)],
  ];
  let pending = null;
  for (const [what, body, nonce] of steps) {
    pending = pendingSendFor(pending, body, fresh);
    assert.deepEqual(pending, { body, nonce }, what);
  }
});

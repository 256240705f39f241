// The Socials' requests over their sources, against a client that records every query: the
// columns, filters, order and limits each operation sends, and what it makes of the answers.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installSocialClient } from "../../account/social-client.js";
import { resetSocialCaches, setSocialClock } from "../../account/social-session.js";
import { createSocialService, tooLongText, invalidProfileText, profileGoneText, mutualMissingText } from "../../account/social-service.js";

const me = "0f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b";
const uid = (n) => `${String(n).padStart(8, "0")}-3d4e-4f50-8a6b-7c8d9e0f1a2b`;
const account = { id: me, username: "Ada_01", email: "ada@example.test" };
const origin = "https://project.example.test";
globalThis.localStorage = { getItem: () => null, setItem() {}, removeItem() {} };
const now = Date.parse("2026-12-27T12:00:00Z");
setSocialClock(() => now);

let queries;
let answer; // (query) => {data, error}
function builder(query) {
  const chain = {};
  for (const method of ["select", "eq", "neq", "in", "ilike", "order", "limit", "maybeSingle", "insert"]) {
    chain[method] = (...args) => (query.steps.push([method, ...args]), chain);
  }
  chain.then = (resolve, reject) => {
    queries.push(query);
    return Promise.resolve().then(() => answer(query)).then(resolve, reject);
  };
  return chain;
}
installSocialClient({
  supabaseUrl: origin, supabaseKey: "k",
  auth: { getSession: async () => ({ data: { session: { user: { id: me, email: "ada@example.test", email_confirmed_at: "x" } } }, error: null }) },
  from: (table) => builder({ table, steps: [] }),
  rpc: (name, args) => builder({ rpc: name, args, steps: [] }),
});
const service = createSocialService({ blocklist: [], projectOrigin: origin, collator: new Intl.Collator("en") });
// The requests after the session check's own-row read and sync.
const own = () => queries.filter((q) => !(q.table === "social_profiles" && q.steps[0][1] === "minecraft_id") && q.rpc !== "social_sync_profile");
const profileRow = (n, name = `p${n}`) => ({ user_id: uid(n), minecraft_id: `o${n}`, minecraft_name: name, last_seen: null });

beforeEach(() => {
  queries = [];
  resetSocialCaches();
  answer = () => ({ data: null, error: null });
});

test("the snapshot reads both lists newest first, then the distinct other people once, retrying without avatar_url", async () => {
  answer = (q) => {
    if (q.table === "friendships") return { data: [{ id: "f1", member_a: me, member_b: uid(2), created_at: "t" }], error: null };
    if (q.table === "friend_requests") {
      return { data: [{ id: "r1", sender_id: uid(2), receiver_id: me, created_at: "t" }, { id: "r2", sender_id: me, receiver_id: uid(3), created_at: "t" }], error: null };
    }
    if (q.table === "social_profiles" && q.steps[0][1].includes("avatar_url")) {
      return { data: null, error: { message: "column social_profiles.avatar_url does not exist", code: "42703" } };
    }
    if (q.table === "social_profiles" && q.steps[0][1].startsWith("user_id")) return { data: [profileRow(2), profileRow(3)], error: null };
    return { data: null, error: null };
  };
  const snapshot = await service.loadSocialSnapshot(account);
  const [friendships, requests, first, retry, ...rest] = own();
  assert.deepEqual(friendships.steps, [["select", "id,member_a,member_b,created_at"], ["order", "created_at", { ascending: false }]]);
  assert.deepEqual(requests.steps, [["select", "id,sender_id,receiver_id,created_at"], ["order", "created_at", { ascending: false }]]);
  assert.deepEqual(first.steps, [["select", "user_id,minecraft_id,minecraft_name,avatar_url,last_seen"], ["in", "user_id", [uid(2), uid(3)]]]);
  assert.deepEqual(retry.steps, [["select", "user_id,minecraft_id,minecraft_name,last_seen"], ["in", "user_id", [uid(2), uid(3)]]]);
  assert.deepEqual(rest, []);
  assert.deepEqual(snapshot.friends.map((f) => f.friendshipId), ["f1"]);
  assert.deepEqual(snapshot.requests.map((r) => r.direction), ["incoming", "outgoing"]);

  // Nobody else: no profile read at all.
  queries = [];
  answer = () => ({ data: [], error: null });
  assert.deepEqual(await service.loadSocialSnapshot(account), { currentUserId: me, friends: [], requests: [] });
  assert.deepEqual(own().map((q) => q.table), ["friendships", "friend_requests"]);
});

test("search: nothing below two characters, the cleaned query, the own row dropped, the table fallback of 8", async () => {
  assert.deepEqual(await service.searchSocialPlayers(account, " a "), []);
  assert.equal(queries.length, 0, "no session check, no sync, no search");

  answer = (q) => {
    if (q.rpc === "social_search_players") return { data: [{ ...profileRow(0), user_id: me }, profileRow(2, "abby")], error: null };
    if (q.table === "social_profiles" && q.steps[1]?.[0] === "in") return { data: [{ ...profileRow(2, "abigail"), avatar_url: "u" }], error: null };
    return { data: null, error: null };
  };
  const found = await service.searchSocialPlayers(account, "ab!");
  assert.deepEqual(own()[0].args, { p_query: "ab" });
  assert.deepEqual(own()[1].steps[1], ["in", "user_id", [uid(2)]]);
  assert.deepEqual(found.map((p) => [p.orvelName, p.avatarUrl]), [["abigail", "u"]], "built from the full profile");

  for (const missing of [{ code: "PGRST202", message: "Could not find the function" }, { message: "function social_search_players(text) does not exist", code: "42883" }]) {
    queries = [];
    answer = (q) => {
      if (q.rpc === "social_search_players") return { data: null, error: missing };
      if (q.steps.some((s) => s[0] === "ilike")) return { data: Array.from({ length: 12 }, (_, i) => profileRow(i + 10, `a_b${i}`)), error: null };
      return { data: [], error: null };
    };
    const players = await service.searchSocialPlayers(account, "a_b");
    const fallback = own().find((q) => q.steps.some((s) => s[0] === "ilike"));
    assert.deepEqual(fallback.steps, [
      ["select", "user_id,minecraft_id,minecraft_name,last_seen"], ["ilike", "minecraft_name", "a\\_b%"], ["neq", "user_id", me], ["limit", 8],
    ]);
    assert.equal(players.length, 8, "a server answering more than asked is still cut to 8");
  }

  // Another failure of the procedure is the error rule's text.
  answer = (q) => (q.rpc === "social_search_players" ? { data: null, error: { message: "x", status: 429 } } : { data: null, error: null });
  await assert.rejects(service.searchSocialPlayers(account, "abc"), /cooling down/);
  // A procedure raising PT429 answers with HTTP 429; only the answer's status tells so.
  answer = (q) => (q.rpc === "social_search_players" ? { data: null, error: { message: "hold on", code: "PT429" }, status: 429 } : { data: null, error: null });
  await assert.rejects(service.searchSocialPlayers(account, "abc"), /cooling down.*about 1 minute\.$/);
});

test("friend requests and messages send exactly their arguments; 500 characters pass, 501 do not", async () => {
  await service.sendSocialFriendRequest(account, "  Grace  ");
  await service.respondToSocialFriendRequest(account, "r1", true);
  await service.respondToSocialFriendRequest(account, "r2", false);
  await service.cancelSocialFriendRequest(account, "r3");
  assert.deepEqual(own().map((q) => [q.rpc, q.args]), [
    ["social_send_friend_request", { p_minecraft_name: "Grace" }],
    ["social_respond_friend_request", { p_request_id: "r1", p_accept: true }],
    ["social_respond_friend_request", { p_request_id: "r2", p_accept: false }],
    ["social_cancel_friend_request", { p_request_id: "r3" }],
  ]);

  queries = [];
  await service.sendSocialMessage(account, "f1", "   ");
  assert.equal(queries.length, 0);
  await service.sendSocialMessage(account, "f1", ` ${"é".repeat(500)} `);
  assert.deepEqual(own()[0].steps, [["insert", { friendship_id: "f1", sender_id: me, body: "é".repeat(500) }]]);
  queries = [];
  await assert.rejects(service.sendSocialMessage(account, "f1", "😀".repeat(501)), (e) => e.message === tooLongText);
  assert.equal(queries.length, 0);

  answer = (q) => (q.table === "social_messages" ? { data: [{ id: "m2", body: "b", sender_id: me }, { id: "m1", body: null, sender_id: uid(2) }], error: null } : { data: null, error: null });
  queries = [];
  const messages = await service.loadSocialMessages(account, "f1");
  assert.deepEqual(own()[0].steps, [
    ["select", "id,friendship_id,sender_id,body,attachment_kind,attachment_path,attachment_name,attachment_mime,attachment_size,created_at"],
    ["eq", "friendship_id", "f1"], ["order", "created_at", { ascending: false }], ["limit", 100],
  ]);
  assert.deepEqual(messages.map((m) => [m.id, m.mine, m.body]), [["m1", false, ""], ["m2", true, "b"]]);

  answer = (q) => (q.rpc === "social_send_friend_request" ? { data: null, error: { message: "No Orvel player has this name.", code: "P0001" } } : { data: null, error: null });
  await assert.rejects(service.sendSocialFriendRequest(account, "nobody"), (e) => e.message === "No Orvel player has this name.");
});

test("the profile view's reads keep their own texts; a missing details table is tolerated", async () => {
  await assert.rejects(service.profiles.load(account, { userId: "x" }), (e) => e.message === invalidProfileText);
  await assert.rejects(service.profiles.mutual(account, "x"), (e) => e.message === invalidProfileText);
  assert.equal(queries.length, 0);

  const detailsAnswer = { data: { bio: "hi", pronouns: null, quote: "q", banner_path: null }, error: null };
  let details = detailsAnswer;
  let profile = { data: { created_at: "2026-01-01T00:00:00Z" }, error: null };
  answer = (q) => (q.table === "social_profile_details" ? details : q.table === "social_profiles" && q.steps[0][1] === "created_at" ? profile : { data: null, error: null });
  const d = await service.profiles.load(account, { userId: uid(2) });
  assert.equal(d.bio, "hi");
  assert.deepEqual(own().map((q) => q.steps), [
    [["select", "created_at"], ["eq", "user_id", uid(2)], ["limit", 1], ["maybeSingle"]],
    [["select", "bio,pronouns,quote,banner_color,banner_path"], ["eq", "user_id", uid(2)], ["limit", 1], ["maybeSingle"]],
  ]);
  details = { data: null, error: { code: "PGRST205", message: "Could not find the table 'public.social_profile_details' in the schema cache" } };
  assert.equal((await service.profiles.load(account, { userId: uid(2) })).customizationAvailable, false);
  details = { data: null, error: { code: "42501", message: "permission denied" } };
  await assert.rejects(service.profiles.load(account, { userId: uid(2) }), (e) => e.message === "permission denied");
  details = detailsAnswer;
  profile = { data: null, error: null };
  await assert.rejects(service.profiles.load(account, { userId: uid(2) }), (e) => e.message === profileGoneText);
  // Not through the error rule: a rate-limit text stays as it is.
  profile = { data: null, error: { message: "too many requests" } };
  await assert.rejects(service.profiles.load(account, { userId: uid(2) }), (e) => e.message === "too many requests");

  let mutual = { data: [profileRow(4), { user_id: "bad" }], error: null };
  answer = (q) => (q.rpc === "social_mutual_friends" ? mutual : { data: null, error: null });
  queries = [];
  assert.deepEqual((await service.profiles.mutual(account, uid(3))).map((p) => p.userId), [uid(4)]);
  assert.deepEqual(own()[0].args, { p_target: uid(3) });
  mutual = { data: null, error: { code: "PGRST202", message: "Could not find the function public.social_mutual_friends" } };
  await assert.rejects(service.profiles.mutual(account, uid(3)), (e) => e.message === mutualMissingText);
  mutual = { data: null, error: { code: "P0001", message: "This Orvel profile is no longer available." } };
  await assert.rejects(service.profiles.mutual(account, uid(3)), (e) => e.message === "This Orvel profile is no longer available.");
});

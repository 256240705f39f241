// The Socials' pure rules over their sources: the error rule, the players, messages and snapshot
// built from rows, the profile detail's sanitising, the image rule and the search's cleaning.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { buildBlocklist, parseWordsFile } from "../../account/name-policy.js";
import {
  socialErrorText, isRateLimit, emptyErrorText, socialMissingText, giftsMissingText, storageMissingText, fallbackText,
  isMissingSchema,
} from "../../account/social-errors.js";
import {
  buildPlayer, buildMessages, buildSnapshot, buildDetail, imageUrl, cleanQuery, prefixPattern, otherIds, sameMessages,
  incomingCount, playerInitials,
} from "../../account/social-records.js";

const blocklist = buildBlocklist(parseWordsFile(readFileSync(new URL("../support/test-blocked-words.txt", import.meta.url), "utf8")));
const origin = "https://project.example.test";
const me = "0f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b";
const uid = (n) => `${String(n).padStart(8, "0")}-3d4e-4f50-8a6b-7c8d9e0f1a2b`;
const now = Date.parse("2026-12-27T12:00:00Z");
const ago = (s) => new Date(now - s * 1000).toISOString();

test("the error rule: cooldown shapes, the table's rows in order, and plain values", () => {
  const cooling = /^Orvel Social is cooling down after too many sign-in attempts\. Orvel will retry automatically in about (\d+) minutes?\.$/;
  const looped = { message: "x" };
  looped.cause = looped;
  const rateLimits = [
    "Rate limit exceeded", "HTTP 429: Too Many Requests", { status: 429 }, { code: 429 }, { code: "429" },
    { message: "email rate limit exceeded" }, { cause: { status: 429 } }, { error: { code: "429" } },
    { originalError: { error: { message: "too many requests" } } }, new Error("x", { cause: { status: 429 } }),
  ];
  for (const shape of rateLimits) {
    assert.ok(isRateLimit(shape), JSON.stringify(shape));
    assert.match(socialErrorText(shape, 0, now), cooling);
  }
  assert.equal(isRateLimit(looped), false, "a cause pointing at itself ends");
  assert.equal(isRateLimit({ status: "429" }), false);
  // Minutes left: rounded up, at least one, the plural after one.
  assert.match(socialErrorText({ status: 429 }, now + 61_000, now), /about 2 minutes\.$/);
  assert.match(socialErrorText({ status: 429 }, now + 60_000, now), /about 1 minute\.$/);
  // Empty errors read as the cooldown only while one runs.
  for (const empty of [new Error(" {} "), "{}", {}]) {
    assert.match(socialErrorText(empty, now + 120_000, now), /about 2 minutes\.$/);
  }
  assert.equal(socialErrorText(new Error("{}"), 0, now), emptyErrorText);
  assert.equal(socialErrorText("{}", 0, now), emptyErrorText);
  assert.equal(socialErrorText({}, 0, now), fallbackText);
  assert.equal(socialErrorText(Object.create(null), 0, now), fallbackText);

  const rows = [
    [{ message: "   " }, emptyErrorText],
    [{ message: "function orvel_gift_send does not exist", code: "42P01" }, giftsMissingText],
    [{ message: "orvel_wallet missing", code: "PGRST202" }, giftsMissingText],
    [{ message: "orvel_wallet missing", code: "XX000" }, "orvel_wallet missing"],
    [{ message: 'relation "public.social_profiles" does not exist', code: "42P01" }, socialMissingText],
    [{ message: "Could not find the function public.social_sync_profile(p_minecraft_id) in the schema cache", code: "PGRST202" },
      socialMissingText],
    [{ message: "column social_messages.attachment_kind does not exist", code: "42703" }, socialMissingText],
    [{ message: "social_profiles: permission denied", code: "42501" }, "social_profiles: permission denied"],
    [{ message: "Bucket not found" }, storageMissingText],
    [{ message: "upload to chat-attachments failed" }, storageMissingText],
    [{ message: "  No Orvel player has this name.  ", code: "P0001" }, "No Orvel player has this name."],
    [new Error("<b>markup</b> stays text"), "<b>markup</b> stays text"],
    ["  plain words ", "plain words"],
    ["   ", fallbackText],
    [null, fallbackText],
    [undefined, fallbackText],
    [42, fallbackText],
    [{ message: 12 }, fallbackText],
    [{ get message() { throw new Error("hostile"); } }, fallbackText],
  ];
  for (const [i, [failure, text]] of rows.entries()) assert.equal(socialErrorText(failure, 0, now), text, `row ${i}`);
  assert.equal(socialErrorText("x".repeat(100_000), 0, now).length, 4096);

  for (const missing of [{ code: "42P01" }, { code: "PGRST205" }, { code: "PGRST202" },
    { message: "Could not find the table in the Schema Cache" }, { message: "relation does not exist" }]) {
    assert.ok(isMissingSchema(missing), JSON.stringify(missing));
  }
  assert.equal(isMissingSchema({ code: "42501", message: "permission denied" }), false);
});

test("players: the name policy, the online window, the avatar only when given, rows that name nobody", () => {
  const row = (over) => ({ user_id: uid(1), minecraft_id: "orvel:1", minecraft_name: "Grace", last_seen: ago(89), ...over });
  const p = buildPlayer(row({ avatar_url: `${origin}/storage/v1/object/public/profile-images/x.png` }), { blocklist, now });
  assert.deepEqual(p, {
    userId: uid(1), orvelId: "orvel:1", orvelName: "Grace", lastSeen: ago(89), online: true,
    avatarUrl: `${origin}/storage/v1/object/public/profile-images/x.png`,
  });
  const online = (lastSeen) => buildPlayer(row({ last_seen: lastSeen }), { blocklist, now }).online;
  assert.equal(online(ago(89)), true);
  assert.equal(online(ago(91)), false);
  assert.equal(online(ago(90)), false);
  for (const bad of [null, "yesterday", 12, "x".repeat(100)]) assert.equal(online(bad), false);
  assert.equal("avatarUrl" in buildPlayer(row({ avatar_url: "" }), { blocklist, now }), false);
  assert.equal(buildPlayer(row({ minecraft_name: "badger_9" }), { blocklist, now }).orvelName, "Player000000013d");
  assert.equal(buildPlayer(row({ minecraft_name: "a\u0000b\nc" }), { blocklist, now }).orvelName, "abc");
  assert.equal(buildPlayer(row({ minecraft_name: null }), { blocklist, now }).orvelName, "Player000000013d");
  for (const bad of [null, "x", { user_id: "not-a-uuid" }, { user_id: 7 }]) assert.equal(buildPlayer(bad, { blocklist, now }), null);
  assert.equal(playerInitials("grace"), "GR");
  assert.equal(playerInitials("😀x"), "😀X");
});

test("the snapshot: the other member of each friendship, request directions, people without a profile dropped", () => {
  const players = new Map([2, 3, 4, 5].map((n) => [uid(n), buildPlayer({
    user_id: uid(n), minecraft_id: `o${n}`, minecraft_name: ["", "", "zed", "Ada", "émile", "bob"][n],
    last_seen: n === 4 ? ago(10) : ago(500),
  }, { blocklist, now })]));
  const friendships = [
    { id: "f1", member_a: me, member_b: uid(2), created_at: ago(1) },
    { id: "f2", member_a: uid(3), member_b: me, created_at: ago(2) },
    { id: "f3", member_a: me, member_b: uid(9), created_at: ago(3) }, // no profile row
    { id: "f4", member_a: uid(4), member_b: me, created_at: ago(4) },
  ];
  const requests = [
    { id: "r1", sender_id: uid(5), receiver_id: me, created_at: ago(1) },
    { id: "r2", sender_id: me, receiver_id: uid(2), created_at: ago(2) },
    { id: "r3", sender_id: uid(8), receiver_id: me, created_at: ago(3) }, // no profile row
  ];
  assert.deepEqual(otherIds(me, friendships, requests), [uid(2), uid(3), uid(9), uid(4), uid(5), uid(8)]);
  const snapshot = buildSnapshot(me, friendships, requests, players, new Intl.Collator("en"));
  assert.deepEqual(snapshot.friends.map((f) => [f.orvelName, f.friendshipId]), [["émile", "f4"], ["Ada", "f2"], ["zed", "f1"]]);
  assert.deepEqual(snapshot.requests.map((r) => [r.id, r.direction, r.player.orvelName]), [["r1", "incoming", "bob"], ["r2", "outgoing", "zed"]]);
  assert.equal(incomingCount(snapshot), 1);
  assert.deepEqual(buildSnapshot(me, "nonsense", [null, 5], players, new Intl.Collator("en")), { currentUserId: me, friends: [], requests: [] });
});

test("messages: oldest first, the attachment only when whole, stale modpack rows gone, null bodies empty", () => {
  const base = (n, over = {}) => ({ id: `m${n}`, friendship_id: "f", sender_id: n % 2 ? me : uid(2), body: `b${n}`, created_at: ago(n), ...over });
  const file = { attachment_kind: "file", attachment_path: "a/chat-v2/x", attachment_name: "<b>notes</b>.txt", attachment_mime: "text/plain", attachment_size: 12 };
  const rows = [
    base(1, { ...file }),
    base(2, { attachment_kind: "modpack", attachment_path: "old/pack.zip", attachment_name: "p", attachment_mime: "m", attachment_size: 1 }),
    base(3, { attachment_kind: "modpack", attachment_path: "u/chat-v2/pack.zip", attachment_name: "pack", attachment_mime: "application/zip", attachment_size: "2048" }),
    base(4, { ...file, attachment_mime: "" }),
    base(5, { ...file, attachment_size: null }),
    base(6, { ...file, attachment_kind: "video" }),
    base(7, { body: null, created_at: "not a time" }),
    base(8, { attachment_kind: "modpack", attachment_path: null }),
    null, { id: 9 },
  ];
  const messages = buildMessages(rows, me);
  assert.deepEqual(messages.map((m) => m.id), ["m7", "m6", "m5", "m4", "m3", "m1"]);
  assert.deepEqual(messages.at(-1).attachment, { kind: "file", path: "a/chat-v2/x", name: "<b>notes</b>.txt", mime: "text/plain", size: 12, url: "" });
  assert.equal(messages.at(-2).attachment.size, 2048);
  assert.deepEqual(messages.slice(1, 4).map((m) => m.attachment), [null, null, null]);
  assert.equal(messages[0].body, "");
  assert.equal(messages[0].createdAt, "not a time");
  assert.deepEqual(messages.map((m) => m.mine), [true, false, true, false, true, true]);
  assert.ok(sameMessages(messages, buildMessages(rows, me)));
  assert.equal(sameMessages(messages, buildMessages([{ ...rows[0], body: "edited" }, ...rows.slice(1)], me)), false);
  assert.equal(sameMessages(messages, messages.slice(1)), false);
});

test("profile details: line ends, control characters, lengths, pronouns on one line, banner paths", () => {
  const banner = "0F8A1B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B/banner-1f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b.WEBP";
  const d = buildDetail({
    bio: "<img src=x onerror=alert(1)>\r\nline\rnext\u0000\u0007\t\u000b\u001f\u007f" + "é".repeat(600),
    pronouns: "they\r\nthem\n", quote: 42, banner_path: banner,
  }, { created_at: "2026-01-02T03:04:05Z" }, origin);
  assert.ok(d.bio.startsWith("<img src=x onerror=alert(1)>\nline\nnext\téé"), d.bio.slice(0, 50));
  assert.equal(Array.from(d.bio).length, 500);
  assert.equal(d.pronouns, "they them ");
  assert.equal(d.quote, "");
  assert.equal(d.bannerPath, banner);
  assert.equal(d.bannerUrl, `${origin}/storage/v1/object/public/profile-images/${banner}`);
  assert.equal(d.memberSince, "2026-01-02T03:04:05Z");
  assert.equal(d.customizationAvailable, true);
  assert.equal(buildDetail({ pronouns: "x".repeat(61), quote: "q".repeat(181) }, {}, origin).pronouns.length, 60);
  for (const bad of [
    "../0f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b/banner-1f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b.png",
    "0f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b/banner-1f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b.gif",
    "0f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b/avatar-1f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b.png",
    "0f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b/banner-1f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b.png?x",
    null, 12,
  ]) assert.equal(buildDetail({ banner_path: bad }, {}, origin).bannerPath, null, String(bad));
  assert.deepEqual(buildDetail(null, null, origin, false), {
    bio: "", pronouns: "", quote: "", bannerPath: null, bannerUrl: null, memberSince: "", customizationAvailable: false,
  });
});

test("the image rule: the project's own profile bucket only", () => {
  const ok = [
    `${origin}/storage/v1/object/public/profile-images/${me}/avatar.png`,
    `${origin}/storage/v1/object/sign/profile-images/${me}/avatar.png?token=t`,
    `${origin}/storage/v1/object/public/profile-images/a.png#frag`,
  ];
  for (const url of ok) assert.equal(imageUrl(url, origin), new URL(url).href, url);
  const bad = [
    "https://elsewhere.example.test/storage/v1/object/public/profile-images/a.png",
    "https://user:pw@project.example.test/storage/v1/object/public/profile-images/a.png",
    "https://user@project.example.test/storage/v1/object/public/profile-images/a.png",
    `${origin}/storage/v1/object/public/chat-attachments/a.png`,
    `${origin}/storage/v1/object/authenticated/profile-images/a.png`,
    `${origin}/storage/v1/object/public/profile-images/../chat-attachments/a.png`,
    `${origin}/storage/v1/object/public/profile-images/%2e%2e/chat-attachments/a.png`,
    "http://project.example.test/storage/v1/object/public/profile-images/a.png",
    "https://project.example.test:444/storage/v1/object/public/profile-images/a.png",
    "/storage/v1/object/public/profile-images/a.png", "javascript:alert(1)", "", null, 7,
  ];
  for (const url of bad) assert.equal(imageUrl(url, origin), null, String(url));
});

test("search cleaning and the fallback's literal underscore", () => {
  const cases = [[" a ", "a"], ["ab!", "ab"], ["  Ada_01  ", "Ada_01"], ["a b-c.d", "abcd"], ["x".repeat(40), "x".repeat(16)],
    ["<img>", "img"], ["é%_*", "_"], [null, ""]];
  for (const [query, cleaned] of cases) assert.equal(cleanQuery(query), cleaned, String(query));
  assert.equal(prefixPattern("a_b"), "a\\_b%");
  assert.equal(prefixPattern("ab"), "ab%");
});

// The account bundle's pure rules, over its sources: the name policy with the test words file, the
// account derived from a backend user, the picture rule, the stored-session reader and the error text.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import {
  buildBlocklist, parseWordsFile, blockedCategory, checkChosenName, displayName, normalizeName,
} from "../../account/name-policy.js";
import { deriveAccount, pictureUrl, resendCountdown, isEmailShape, codeDigits } from "../../account/account-rules.js";
import { parseSaved, isSessionGone } from "../../account/keeper.js";
import { failureText } from "../../account/controller.js";
import { readCapped } from "../../account/transport.js";
import { nameVerdicts } from "../support/name-verdicts.mjs";

const wordsFile = new URL("../support/test-blocked-words.txt", import.meta.url);
const blocklist = buildBlocklist(parseWordsFile(readFileSync(wordsFile, "utf8")));
const id = "0f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b";


test("block-list verdicts, in category order, on both forms of a name", () => {
  for (const [name, verdict] of nameVerdicts) assert.equal(blockedCategory(blocklist, name), verdict, name);
  assert.equal(normalizeName("Ab_0134578926"), "aboieastbg26");
  // A hostile length costs no more than a capped name.
  assert.equal(blockedCategory(blocklist, "b".repeat(100_000) + "x"), null);
  assert.throws(() => parseWordsFile("racial-slurs badger"), /without a tab/);
  assert.throws(() => parseWordsFile("other\tbadger"), /unknown words category/);
});

test("a chosen name: its shape first, then the block-list; a shown name masks a blocked one", () => {
  for (const bad of ["ab", "a".repeat(17), "has space", "naïve", "semi;colon"]) {
    assert.throws(() => checkChosenName(blocklist, bad), { message: "Orvel names must be 3–16 characters and use only letters, numbers, or underscores." }, bad);
  }
  assert.throws(() => checkChosenName(blocklist, "Badger_99"), { message: "This Orvel name is not allowed. Please choose a different name." });
  assert.equal(checkChosenName(blocklist, "  Steve_2 "), "Steve_2");
  assert.equal(displayName(blocklist, "Badger_99", id), "Player0f8a1b2c3d");
  assert.equal(displayName(blocklist, "<b>Steve</b>", id), "<b>Steve</b>");
});

test("the account derived from a backend user", () => {
  const user = (over) => ({ id, email: "steve.m@example.test", email_confirmed_at: "2026-01-01T00:00:00Z", user_metadata: {}, ...over });
  const cases = [
    ["metadata name", user({ user_metadata: { orvel_username: "Steve_M" } }), "Steve_M"],
    ["metadata name cleaned and cut", user({ user_metadata: { orvel_username: "<Ste ve>-the-great-builder" } }), "Stevethegreatbui"],
    ["e-mail local part", user(), "stevem"],
    ["non-string metadata falls to the e-mail", user({ user_metadata: { orvel_username: 42 } }), "stevem"],
    ["too short after cleaning", user({ email: "a.b@example.test" }), "Orvel0f8a1b"],
    ["blocked name masked", user({ user_metadata: { orvel_username: "Badger" } }), "Player0f8a1b2c3d"],
  ];
  for (const [what, input, username] of cases) assert.equal(deriveAccount(blocklist, input)?.username, username, what);
  for (const [what, input] of [
    ["anonymous", user({ is_anonymous: true })],
    ["no e-mail", user({ email: "" })],
    ["unconfirmed", user({ email_confirmed_at: null })],
    ["not a user", null],
  ]) assert.equal(deriveAccount(blocklist, input), null, what);
  assert.deepEqual(deriveAccount(blocklist, user({ user_metadata: { avatar_url: "  https://x/y  " } })),
    { id, username: "stevem", email: "steve.m@example.test", avatarUrl: "https://x/y" });
});

test("the picture rule admits only the account's own picture in the project's bucket", () => {
  const origin = "https://orvel-project.invalid";
  const base = `${origin}/storage/v1/object/public/profile-images/${id}/avatar.`;
  const cases = [
    [base + "png", true],
    [base + "webp?v=1735000000", true],
    [base + "jpg", true],
    [base + "gif", false],
    [base + "png#x", false],
    [base + "png?x#", false],
    [`https://other.invalid/storage/v1/object/public/profile-images/${id}/avatar.png`, false],
    [`http://orvel-project.invalid/storage/v1/object/public/profile-images/${id}/avatar.png`, false],
    [`https://user:pw@orvel-project.invalid/storage/v1/object/public/profile-images/${id}/avatar.png`, false],
    [`${origin}/storage/v1/object/public/profile-images/0f8a1b2c-3d4e-4f50-8a6b-000000000000/avatar.png`, false],
    [`${origin}/storage/v1/object/public/profile-images/${id}/x/avatar.png`, false],
    ["not a url", false],
  ];
  for (const [url, shown] of cases) assert.equal(Boolean(pictureUrl({ id, avatarUrl: url }, origin)), shown, url);
  assert.equal(pictureUrl({ id: "not-a-uuid", avatarUrl: base.replace(id, "not-a-uuid") + "png" }, origin), null);
});

test("countdown, e-mail shape and the code field's cleaning", () => {
  assert.equal(resendCountdown(10_500, 10_000), 1);
  assert.equal(resendCountdown(13_000, 10_000), 3);
  assert.equal(resendCountdown(9_000, 10_000), 0);
  assert.equal(resendCountdown(undefined, 10_000), 0);
  for (const [text, ok] of [["a@b.c", true], ["a.b@c.d.e", true], ["a@b", false], ["a@.b", false], ["a b@c.d", false],
    ["@b.c", false], ["a@b.", false], ["a@@b.c", false]]) assert.equal(isEmailShape(text), ok, text);
  assert.equal(codeDigits("1234 5678"), "12345678");
  assert.equal(codeDigits("12-34-56-78-90"), "12345678");
});

test("a stored session text, and which library errors mean the session is gone", () => {
  assert.deepEqual(parseSaved('{"access_token":"a","refresh_token":"r"}'), { access_token: "a", refresh_token: "r" });
  for (const bad of ["not json", "null", "[]", '"text"', '{"access_token":"a"}', '{"access_token":"","refresh_token":"r"}',
    '{"access_token":1,"refresh_token":"r"}', `{"access_token":"${"a".repeat(40_000)}","refresh_token":"r"}`]) {
    assert.throws(() => parseSaved(bad), { message: "Invalid saved session." }, bad.slice(0, 40));
  }
  assert.equal(isSessionGone({ name: "AuthApiError", code: "refresh_token_not_found" }), true);
  assert.equal(isSessionGone({ name: "AuthInvalidJwtError" }), true);
  assert.equal(isSessionGone({ name: "AuthRetryableFetchError", code: undefined }), false);
});

test("a failure's text: its own message unless it says nothing a user can act on", () => {
  const timeout = Object.assign(new Error("late"), { name: "TimeoutError" });
  const abort = new DOMException("stop", "AbortError");
  const cases = [
    [new Error("Invalid email or password."), "Invalid email or password."],
    [new Error("x".repeat(300)), "x".repeat(240)],
    [new Error("line\nbreak"), "line break"],
    [new Error(""), "fallback"],
    [new TypeError("Load failed"), "fallback"],
    [new SyntaxError("Unexpected token"), "fallback"],
    [timeout, "fallback"],
    [abort, "fallback"],
    ["a string", "fallback"],
  ];
  for (const [error, text] of cases) assert.equal(failureText(error, "fallback"), text, String(error));
});

test("a capped read stops past its limit and cancels the stream", async () => {
  // A body that would never end: the reader must stop at the cap and cancel it.
  let cancelled = 0;
  const endless = new ReadableStream({
    pull(controller) { controller.enqueue(new Uint8Array(16_384).fill(0x20)); },
    cancel() { cancelled += 1; },
  });
  await assert.rejects(readCapped(endless, 98_304, "too large"), { message: "too large" });
  assert.equal(cancelled, 1);
  const exact = new ReadableStream({
    start(controller) {
      controller.enqueue(new TextEncoder().encode("[" + "1,".repeat(49_150) + "1]"));
      controller.close();
    },
  });
  assert.equal(JSON.parse(await readCapped(exact, 98_304, "too large")).length, 49_151);
});

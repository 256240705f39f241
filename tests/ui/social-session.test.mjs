// The social session check and the profile sync over their sources, against a scripted client:
// what is cached, what is joined, what a vanished session asks the shell, and the stored cooldown.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installSocialClient } from "../../account/social-client.js";

const id = "0f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b";
const other = "1f8a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b";
const user = (uid = id) => ({ id: uid, email: "ada@example.test", email_confirmed_at: "2026-01-01T00:00:00Z" });
const account = (name = "Ada_01", uid = id) => ({ id: uid, username: name, email: "ada@example.test" });

// localStorage of the page, kept across the "restarts" below (fresh imports of the module).
const stored = new Map();
globalThis.localStorage = {
  getItem: (k) => (stored.has(k) ? stored.get(k) : null),
  setItem: (k, v) => stored.set(k, String(v)),
  removeItem: (k) => stored.delete(k),
};
const shellCalls = [];
let shellAnswer = () => Promise.reject("Command create_social_auth_session not allowed by ACL");
globalThis.window = { __ORVEL_SHELL__: { invoke: (command, args) => (shellCalls.push({ command, args }), shellAnswer()) } };

// One installed client for the whole file whose answers each test scripts.
let script;
const calls = [];
const deferred = () => {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
};
installSocialClient({
  supabaseUrl: "https://project.example.test",
  supabaseKey: "publishable-key",
  auth: {
    getSession: async () => script.session(),
    setSession: async (tokens) => (calls.push({ setSession: tokens }), script.setSession(tokens)),
  },
  from(table) {
    const q = { table, filters: [] };
    const chain = {
      select: (cols) => ((q.select = cols), chain),
      eq: (c, v) => (q.filters.push([c, v]), chain),
      maybeSingle: () => (calls.push(q), script.own(q)),
    };
    return chain;
  },
  rpc: (name, args) => (calls.push({ rpc: name, args }), script.rpc(name, args)),
});

let now = 1_800_000_000_000;
let mod;
async function restart() {
  mod = await import(`../../account/social-session.js?run=${Math.random()}`);
  mod.setSocialClock(() => now);
}

beforeEach(async () => {
  stored.clear();
  calls.length = 0;
  shellCalls.length = 0;
  now = 1_800_000_000_000;
  script = {
    session: () => ({ data: { session: { user: user() } }, error: null }),
    setSession: () => ({ data: { user: null }, error: null }),
    own: () => Promise.resolve({ data: { minecraft_id: "orvel:kept" }, error: null }),
    rpc: () => Promise.resolve({ data: null, error: null }),
  };
  shellAnswer = () => Promise.reject("Command create_social_auth_session not allowed by ACL");
  await restart();
});

const syncs = () => calls.filter((c) => c.rpc === "social_sync_profile");

test("the sync runs once per 45 s for the same user, account and name in any case, and joins one in flight", async () => {
  const gate = deferred();
  script.rpc = () => gate.promise.then(() => ({ data: null, error: null }));
  const both = Promise.all([mod.prepareSocial(account()), mod.prepareSocial(account())]);
  await new Promise((r) => setImmediate(r));
  gate.resolve();
  const [first] = await both;
  assert.equal(first.id, id);
  assert.equal(syncs().length, 1);
  assert.deepEqual(syncs()[0].args, { p_minecraft_id: "orvel:kept", p_minecraft_name: "Ada_01" });
  assert.deepEqual(calls[0].filters, [["user_id", id]]);
  assert.equal(calls[0].select, "minecraft_id");

  now += 44_999;
  await mod.prepareSocial(account("ADA_01"));
  assert.equal(syncs().length, 1, "the same name in another case is the same key");
  await mod.prepareSocial(account("Grace"));
  assert.equal(syncs().length, 2, "another name syncs at once");
  now += 45_000;
  await mod.syncSocialProfile(account("Grace"));
  assert.equal(syncs().length, 3, "after 45 s the same key syncs again");
});

test("without a profile row the sync creates one under orvel:{account id}; a failed sync is forgotten", async () => {
  script.own = () => Promise.resolve({ data: null, error: null });
  let fail = true;
  script.rpc = () => Promise.resolve(fail ? { data: null, error: { message: "boom", code: "XX000" } } : { data: null, error: null });
  await assert.rejects(mod.prepareSocial(account()), (e) => e instanceof Error && e.message === "boom" && e.code === "XX000");
  fail = false;
  await mod.prepareSocial(account());
  assert.equal(syncs().length, 2, "the failure left no key behind");
  assert.equal(syncs()[1].args.p_minecraft_id, `orvel:${id}`);
  // A failing read of the own row fails the sync before the procedure.
  mod.resetSocialCaches();
  script.own = () => Promise.resolve({ data: null, error: new Error("permission denied for table social_profiles") });
  await assert.rejects(mod.prepareSocial(account()), /permission denied/);
  assert.equal(syncs().length, 2);
});

test("the session check: no user, a user without an account, a read error, another account", async () => {
  const cases = [
    [() => ({ data: { session: null }, error: null }), mod.signInText],
    [() => ({ data: { session: { user: { ...user(), email_confirmed_at: null } } }, error: null }), mod.signInText],
    [() => ({ data: { session: { user: { ...user(), is_anonymous: true } } }, error: null }), mod.signInText],
    [() => ({ data: { session: null }, error: Object.assign(new Error("Auth session missing!"), { status: 400 }) }),
      "Auth session missing!"],
  ];
  for (const [session, text] of cases) {
    mod.resetSocialCaches();
    script.session = session;
    await assert.rejects(mod.prepareSocial(account()), (e) => e.message === text, text);
  }
  assert.equal(syncs().length, 0);
  script.session = () => ({ data: { session: { user: user(other) } }, error: null });
  mod.resetSocialCaches();
  await assert.rejects(mod.prepareSocial(account()), (e) => e.message === mod.accountChangedText);
  assert.equal(syncs().length, 0);
});

test("the social user is cached until the caches are cleared; a clear drops a sync that was running", async () => {
  let reads = 0;
  script.session = () => (reads++, { data: { session: { user: user() } }, error: null });
  await mod.prepareSocial(account());
  assert.equal(reads, 2, "the check reads the session, then reads it again to obtain the social user");
  await mod.prepareSocial(account());
  assert.equal(reads, 3, "a cached social user needs one read only");

  mod.resetSocialCaches();
  const gate = deferred();
  script.rpc = () => gate.promise.then(() => ({ data: null, error: null }));
  const running = mod.prepareSocial(account());
  await new Promise((r) => setImmediate(r));
  mod.resetSocialCaches();
  gate.resolve();
  await running;
  script.rpc = () => Promise.resolve({ data: null, error: null });
  await mod.prepareSocial(account());
  assert.equal(syncs().length, 3, "the sync that ended after the clear did not count for the next account");
});

// The session is there for the first read and gone for the second.
function vanishing() {
  let n = 0;
  script.session = () => ({ data: { session: n++ % 2 === 0 ? { user: user() } : null }, error: null });
}

test("a vanished session asks the shell, and its refusal is the failure; the social user is not cached", async () => {
  vanishing();
  await assert.rejects(mod.prepareSocial(account()),
    (e) => e instanceof Error && e.message === "Command create_social_auth_session not allowed by ACL");
  assert.deepEqual(shellCalls, [{
    command: "create_social_auth_session",
    args: { supabaseUrl: "https://project.example.test", apiKey: "publishable-key" },
  }]);
  assert.equal(stored.size, 0, "a refusal is neither a rate limit nor empty: no cooldown");
  // A shell that answers with tokens that give no user.
  shellAnswer = () => Promise.resolve({ accessToken: "a", refreshToken: "r" });
  await assert.rejects(mod.prepareSocial(account()), (e) => e.message === mod.notRestoredText);
  assert.deepEqual(calls.at(-1), { setSession: { access_token: "a", refresh_token: "r" } });
  // Tokens that do give the user.
  script.setSession = () => ({ data: { user: user() }, error: null });
  assert.equal((await mod.prepareSocial(account())).id, id);
});

test("a rate limit while obtaining the social user holds the renewal back for 120 s, across a restart", async () => {
  vanishing();
  shellAnswer = () => Promise.reject({ error: { status: 429, message: "slow down" } });
  await assert.rejects(mod.prepareSocial(account()));
  assert.equal(stored.get(mod.cooldownKey), String(now + 120_000));
  assert.equal(mod.socialCooldown(), now + 120_000);

  await restart();
  now += 60_001;
  await assert.rejects(mod.prepareSocial(account()), (e) => /cooling down.*about 1 minute\.$/.test(e.message) && e.status === 429);
  assert.equal(shellCalls.length, 1, "no renewal while cooling down");
  assert.equal(stored.get(mod.cooldownKey), String(now - 60_001 + 120_000), "a held request does not extend it");

  now += 60_000;
  shellAnswer = () => Promise.reject("{}");
  await assert.rejects(mod.prepareSocial(account()), (e) => e.message === "{}");
  assert.equal(shellCalls.length, 2, "after 120 s the shell is asked again");
  assert.equal(stored.get(mod.cooldownKey), String(now + 120_000), "an empty error starts the cooldown too");

  // A session that is back clears it.
  script.session = () => ({ data: { session: { user: user() } }, error: null });
  await mod.prepareSocial(account());
  assert.equal(stored.has(mod.cooldownKey), false);
  assert.equal(mod.socialCooldown(), 0);
});

test("the stored cooldown is used only as a finite future time in decimal", async () => {
  const cases = [
    [String(now + 5_000), now + 5_000],
    [String(now - 1), 0],
    ["", 0],
    ["soon", 0],
    ["1e99", 0],
    [`${now + 5_000}.5`, 0],
    ["-5", 0],
    ["9".repeat(400), 0],
    ['{"until":1}', 0],
  ];
  for (const [text, expected] of cases) {
    stored.set(mod.cooldownKey, text);
    await restart();
    assert.equal(mod.socialCooldown(), expected, JSON.stringify(text.slice(0, 30)));
  }
});

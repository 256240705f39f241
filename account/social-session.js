// What comes before every Socials request: the social session check (the signed-in user the
// Socials act as, cached) and the profile sync (the user's own profile row, at most every 45 s).
// Failures are thrown as they come; each caller turns them into its own text.
import { deriveAccount } from "./account-rules.js";
import { socialClient } from "./social-client.js";
import { cooldownText, failureOf, isEmptyError, isRateLimit } from "./social-errors.js";

export const cooldownKey = "orvel-social.auth-cooldown.v2";
export const signInText = "Sign in to your Orvel account to use community features.";
export const notRestoredText = "Supabase did not restore the native Social session.";
export const accountChangedText = "The active Orvel account changed. Reopen Socials.";
const cooldownMs = 120_000;
const syncEveryMs = 45_000;
// The stored value is a decimal time in ms; anything longer is not one.
const storedLimit = 20;

let clock = () => Date.now();
// Test seam: the time the cooldown and the sync interval are measured by.
export function setSocialClock(fn) {
  clock = typeof fn === "function" ? fn : () => Date.now();
}
export const socialNow = () => clock();

// ---- Cooldown ------------------------------------------------------------------------------------

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readCooldown() {
  let text = null;
  try {
    text = storage()?.getItem(cooldownKey) ?? null;
  } catch {
    return 0;
  }
  if (typeof text !== "string" || text.length > storedLimit || !/^\d+$/.test(text)) return 0;
  const value = Number(text);
  return Number.isFinite(value) && value > clock() ? value : 0;
}

let cooldown = null;

export function socialCooldown() {
  if (cooldown === null) cooldown = readCooldown();
  return cooldown;
}

function setCooldown(until) {
  cooldown = until > clock() ? until : 0;
  try {
    if (cooldown) storage()?.setItem(cooldownKey, String(cooldown));
    else storage()?.removeItem(cooldownKey);
  } catch {
    // A page without storage keeps the cooldown for this run only.
  }
}

// ---- Caches --------------------------------------------------------------------------------------

// Marks the failure of a request held back by the cooldown, which must not extend it: the
// snapshot poll alone would otherwise keep the Socials cooling down for ever.
const holding = Symbol("cooldown");

let socialUser = null;
let lastSync = null; // {key, at}
let syncing = null; // {key, promise}
// Work that began before a reset must not fill the caches of the next account.
let epoch = 0;

export function resetSocialCaches() {
  socialUser = null;
  lastSync = null;
  syncing = null;
  epoch += 1;
}

// The shell's command call; the page shell installs it as `window.__ORVEL_SHELL__`.
function shellInvoke(command, args) {
  const shell = globalThis.window?.__ORVEL_SHELL__;
  if (!shell || typeof shell.invoke !== "function") return Promise.reject(new Error(`Command ${command} not available`));
  return shell.invoke(command, args);
}

// A refusal or a thrown value that is not an Error still reaches the caller as one, with the
// original kept as its cause so the error rule can look into it.
function asError(failure) {
  if (failure instanceof Error) return failure;
  if (typeof failure === "string") return new Error(failure, { cause: failure });
  const message = failure && typeof failure === "object" && typeof failure.message === "string" ? failure.message : "{}";
  const error = new Error(message, { cause: failure });
  if (failure && typeof failure === "object") {
    if (typeof failure.code === "string" || typeof failure.code === "number") error.code = failure.code;
    if (typeof failure.status === "number") error.status = failure.status;
  }
  return error;
}

async function sessionUser(client) {
  const { data, error } = await client.auth.getSession();
  if (error) throw error;
  return data?.session?.user ?? null;
}

async function obtainSocialUser(client) {
  const user = await sessionUser(client);
  if (user) {
    setCooldown(0);
    return user;
  }
  const until = socialCooldown();
  if (until > clock()) throw Object.assign(new Error(cooldownText(until, clock())), { status: 429, [holding]: true });
  setCooldown(0);
  // The session vanished between two reads. The shell is asked for a fresh one; it holds no such
  // command today, so its refusal is what the user sees.
  const answer = await shellInvoke("create_social_auth_session", {
    supabaseUrl: String(client.supabaseUrl ?? ""), apiKey: String(client.supabaseKey ?? ""),
  });
  const { data, error } = await client.auth.setSession({
    access_token: answer?.accessToken, refresh_token: answer?.refreshToken,
  });
  if (error) throw error;
  if (!data?.user) throw new Error(notRestoredText);
  return data.user;
}

async function checkSession(client) {
  const user = await sessionUser(client);
  if (!user || !deriveAccount([], user)) throw new Error(signInText);
  if (socialUser) return socialUser;
  const started = epoch;
  try {
    const found = await obtainSocialUser(client);
    if (started === epoch) socialUser = found;
    return found;
  } catch (failure) {
    if (started === epoch) socialUser = null;
    if (!failure?.[holding] && (isRateLimit(failure) || isEmptyError(failure))) setCooldown(clock() + cooldownMs);
    throw asError(failure);
  }
}

// ---- Profile sync --------------------------------------------------------------------------------

async function runSync(client, user, account) {
  const own = await client.from("social_profiles").select("minecraft_id").eq("user_id", user.id).maybeSingle();
  if (own.error) throw failureOf(own);
  const id = own.data?.minecraft_id;
  const synced = await client.rpc("social_sync_profile", {
    p_minecraft_id: typeof id === "string" && id !== "" ? id : `orvel:${account.id}`,
    p_minecraft_name: account.username,
  });
  if (synced.error) throw failureOf(synced);
}

async function syncAs(client, user, account) {
  if (!account || user.id !== account.id) throw new Error(accountChangedText);
  const key = `${user.id}:${account.id}:${String(account.username).toLowerCase()}`;
  if (lastSync && lastSync.key === key && clock() - lastSync.at < syncEveryMs) return;
  if (syncing && syncing.key === key) return syncing.promise;
  const started = epoch;
  const promise = (async () => {
    try {
      await runSync(client, user, account);
      if (started === epoch) lastSync = { key, at: clock() };
    } catch (failure) {
      if (started === epoch) lastSync = null;
      throw asError(failure);
    } finally {
      if (started === epoch && syncing?.promise === promise) syncing = null;
    }
  })();
  syncing = { key, promise };
  return promise;
}

function installedClient() {
  const client = socialClient();
  if (!client) throw new Error("Orvel Social is not available.");
  return client;
}

// The profile sync alone. It acts as the cached social user, or checks the session first when
// there is none yet.
export async function syncSocialProfile(account) {
  const client = installedClient();
  const user = socialUser ?? (await checkSession(client));
  await syncAs(client, user, account);
}

// The session check, then the profile sync; the social user on success.
export async function prepareSocial(account) {
  const client = installedClient();
  const user = await checkSession(client);
  await syncAs(client, user, account);
  return user;
}

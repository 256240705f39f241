// Keeps the signed-in session in the back end's protected store, so a restart restores it. The
// store's operations run one after another in call order, so a save never overtakes a clear.

export const invalidSaved = "Invalid saved session.";
export const saveWarning =
  "Windows could not save your sign-in. You may need to sign in again after closing Orvel.";
export const clearFailed = "Could not remove the saved sign-in. Please try again.";
export const clearWarning = "Could not remove the saved sign-in.";

// Errors that mean the stored session no longer exists at the server: the restore ends signed out.
const goneNames = new Set(["AuthSessionMissingError", "AuthInvalidJwtError"]);
const goneCodes = new Set(["bad_jwt", "session_not_found", "session_expired", "user_not_found", "user_banned",
  "refresh_token_not_found", "refresh_token_already_used"]);
export function isSessionGone(error) {
  return Boolean(error) && (goneNames.has(error.name) || goneCodes.has(error.code));
}

// A stored text far beyond two tokens is not one of ours.
const savedLimit = 32_768;

export function parseSaved(text) {
  if (typeof text !== "string" || text.length > savedLimit) throw new Error(invalidSaved);
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(invalidSaved);
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) throw new Error(invalidSaved);
  const { access_token: access, refresh_token: refresh } = value;
  if (typeof access !== "string" || access === "" || typeof refresh !== "string" || refresh === "") {
    throw new Error(invalidSaved);
  }
  return { access_token: access, refresh_token: refresh };
}

// `store` is {load, save(text), clear} over the shell's commands; `client` the main backend client;
// `warn(text or "")` shows or clears the session warning; `deriveAccount(user)` gives the account.
export function createSessionKeeper({ store, client, warn, deriveAccount }) {
  let chain = Promise.resolve();
  let remembered = false;
  let restoring = false;

  const enqueue = (operation) => {
    const run = chain.then(operation);
    chain = run.catch(() => {});
    return run;
  };

  function save(session) {
    const text = JSON.stringify({ access_token: session.access_token, refresh_token: session.refresh_token });
    return enqueue(() => store.save(text)).then(() => warn(""), () => warn(saveWarning));
  }

  function forget() {
    const before = remembered;
    remembered = false;
    restoring = false;
    return enqueue(() => store.clear()).then(() => warn(""), () => {
      remembered = before;
      throw new Error(clearFailed);
    });
  }

  client.auth.onAuthStateChange((event, session) => {
    if (event === "TOKEN_REFRESHED" && session && (remembered || restoring)) save(session);
    else if (event === "SIGNED_OUT" && remembered) forget().catch(() => warn(clearWarning));
  });

  async function rememberVerified() {
    remembered = true;
    const { data } = await client.auth.getSession();
    if (remembered && data?.session) await save(data.session);
  }

  async function signOutLocal() {
    await client.auth.signOut({ scope: "local" }).catch(() => {});
  }

  // The account of the stored session, or null when there is none (any more).
  async function restore() {
    try {
      const text = await enqueue(() => store.load());
      if (text === null || text === undefined) return null;
      const tokens = parseSaved(text);
      restoring = true;
      const { data, error } = await client.auth.setSession(tokens);
      if (error && !isSessionGone(error)) throw error;
      const user = error ? null : data?.user;
      const session = error ? null : data?.session;
      const account = user && user.email_confirmed_at ? deriveAccount(user) : null;
      if (!account || !session) {
        await forget();
        if (session) await signOutLocal();
        return null;
      }
      const allowed = await client.rpc("orvel_session_allowed");
      if (allowed.error) throw allowed.error;
      if (allowed.data !== true) {
        await forget();
        await signOutLocal();
        return null;
      }
      remembered = true;
      await chain;
      return account;
    } finally {
      restoring = false;
    }
  }

  return { save, forget, rememberVerified, restore, isRemembered: () => remembered };
}

// The account settings' changes on the hosted backend. Every change is made with the signed-in
// session after two checks (still the same user, still approved); a check that needs a sign-in of
// its own runs on a short-lived second client that is signed out again at once, so the main
// session is never replaced and never hears of it.
import { deriveAccount, isEmailShape } from "./account-rules.js";
import { checkChosenName } from "./name-policy.js";
import { preparePicture } from "./picture.js";
import { checkAvatarFile, checkEmailCode, checkNewPassword, readUsernameStatus } from "./settings-rules.js";

export const sessionChanged = "Your Orvel session changed. Sign in again to continue.";
export const notApproved = "Verify your Orvel sign-in before making changes.";
export const wrongPassword = "The current password is incorrect.";

// The query builders are thenables only; a throw while sending is taken as the answer's error.
const settle = (query) => Promise.resolve(query).catch((error) => ({ data: null, error }));

// `deps`: {client, makeClient() (a second client: same settings, no auto-refresh), blocklist,
// syncProfile(account), doc, now}.
export function createSettingsService(deps) {
  const { client, makeClient, blocklist, syncProfile, doc } = deps;
  const now = deps.now ?? (() => Date.now());

  async function sameUser(accountId) {
    const { data, error } = await settle(client.auth.getUser());
    const user = error ? null : data?.user;
    const account = user ? deriveAccount(blocklist, user) : null;
    if (!account || user.id !== accountId) throw new Error(sessionChanged);
    return { user, account };
  }

  async function approved(accountId) {
    const checked = await sameUser(accountId);
    const { data, error } = await settle(client.rpc("orvel_session_allowed"));
    if (error || data !== true) throw new Error(notApproved);
    return checked;
  }

  async function withSecondClient(work) {
    const second = makeClient();
    try {
      return await work(second);
    } finally {
      await settle(second.auth.signOut({ scope: "local" }));
    }
  }

  async function passwordCheck(user, password) {
    if (typeof user.email !== "string" || user.email === "" || !password) throw new Error("Enter your current password.");
    await withSecondClient(async (second) => {
      const { data, error } = await settle(second.auth.signInWithPassword({ email: user.email, password }));
      if (error && error.code !== "invalid_credentials") throw error;
      if (error || data?.user?.id !== user.id) throw new Error(wrongPassword);
    });
  }

  const ok = ({ data, error }) => {
    if (error) throw error;
    return data;
  };

  return {
    async readAccount(accountId) {
      return (await sameUser(accountId)).account;
    },

    async usernameStatus(accountId) {
      await approved(accountId);
      return readUsernameStatus(ok(await settle(client.rpc("orvel_account_username_status"))));
    },

    async rename(account, name) {
      const chosen = checkChosenName(blocklist, name);
      await approved(account.id);
      const status = readUsernameStatus(ok(await settle(client.rpc("orvel_change_account_username", { p_name: chosen }))));
      return { account: { ...account, username: status.username }, status };
    },

    async requestEmail(account, address, password) {
      const next = String(address ?? "").trim().toLowerCase();
      if (!isEmailShape(next) || next.length > 254) throw new Error("Enter a valid email address.");
      const { user } = await approved(account.id);
      if (next === String(user.email).toLowerCase()) throw new Error("Enter a different email address.");
      await passwordCheck(user, password);
      const data = ok(await settle(client.auth.updateUser({ email: next })));
      const updated = data?.user;
      if (typeof updated?.email === "string" && updated.email.toLowerCase() === next) {
        const changed = deriveAccount(blocklist, updated);
        if (!changed) throw new Error(sessionChanged);
        return { account: changed };
      }
      return { pending: { current: user.email, next, awaiting: "new" } };
    },

    async confirmEmail(account, pending, code) {
      const token = checkEmailCode(code);
      await approved(account.id);
      const email = pending.awaiting === "new" ? pending.next : pending.current;
      await withSecondClient(async (second) => {
        ok(await settle(second.auth.verifyOtp({ email, token, type: "email_change" })));
      });
      const fresh = (await sameUser(account.id)).account;
      if (fresh.email.toLowerCase() === pending.next) return { account: fresh };
      if (pending.awaiting === "new") return { pending: { ...pending, awaiting: "current" } };
      throw new Error("The email is not confirmed yet. Reopen this panel to check again.");
    },

    async changePassword(account, current, next, repeat, code) {
      checkNewPassword(current, next, repeat);
      const { user } = await approved(account.id);
      await passwordCheck(user, current);
      const attributes = { password: next, current_password: current };
      if (code) attributes.nonce = code;
      const { error } = await settle(client.auth.updateUser(attributes));
      if (error?.code === "reauthentication_needed" && !code) {
        ok(await settle(client.auth.reauthenticate()));
        return "code-required";
      }
      if (error) throw error;
      return "changed";
    },

    async uploadAvatar(account, file) {
      checkAvatarFile(file);
      // The checks and the profile row's read only read, so they run, in their order, while the
      // picture is prepared; a picture that fails still fails first, as it would alone, and what
      // writes (the profile sync, the upload, the updates) waits for both.
      const found = approved(account.id)
        .then(() => settle(client.from("social_profiles").select("user_id").eq("user_id", account.id).maybeSingle()));
      found.catch(() => {});
      const picture = await preparePicture(doc, file);
      const row = ok(await found);
      if (!row) await syncProfile(account, { force: true });
      const path = `${account.id}/avatar.${picture.extension}`;
      const bucket = client.storage.from("profile-images");
      ok(await settle(bucket.upload(path, picture.blob, { contentType: picture.type, cacheControl: "3600", upsert: true })));
      const url = `${bucket.getPublicUrl(path).data.publicUrl}?v=${now()}`;
      const rows = ok(await settle(client.from("social_profiles")
        .update({ avatar_url: url, updated_at: new Date(now()).toISOString() }).eq("user_id", account.id).select("user_id")));
      if (!Array.isArray(rows) || rows.length !== 1) throw new Error("Could not upload your profile picture.");
      ok(await settle(client.auth.updateUser({ data: { avatar_url: url, avatar_path: path } })));
      return { ...account, avatarUrl: url };
    },
  };
}

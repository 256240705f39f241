// The account record the other screens see, derived from the backend's user, and the rules on what
// of it the title bar may show.
import { displayName } from "./name-policy.js";

const uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function isUuid(text) {
  return typeof text === "string" && uuidPattern.test(text);
}

function baseName(user) {
  const meta = user.user_metadata && typeof user.user_metadata === "object" ? user.user_metadata : {};
  let name;
  if (typeof meta.orvel_username === "string") name = meta.orvel_username;
  else if (user.email.indexOf("@") > 0) name = user.email.slice(0, user.email.indexOf("@"));
  else name = "OrvelUser";
  // The metadata is the user's own to write, so its length is bounded before anything else.
  name = name.slice(0, 4096).replace(/[^A-Za-z0-9_]/g, "").slice(0, 16);
  return name.length < 3 ? `Orvel${String(user.id).slice(0, 6)}` : name;
}

// {id, username, email, avatarUrl?} or null for a user who may not hold an Orvel account.
export function deriveAccount(blocklist, user) {
  if (!user || typeof user !== "object" || user.is_anonymous === true) return null;
  if (typeof user.id !== "string" || user.id === "") return null;
  if (typeof user.email !== "string" || user.email === "" || !user.email_confirmed_at) return null;
  const account = { id: user.id, username: displayName(blocklist, baseName(user), user.id), email: user.email };
  const avatar = user.user_metadata?.avatar_url;
  if (typeof avatar === "string" && avatar.trim() !== "") account.avatarUrl = avatar.trim();
  return account;
}

// Only the account's own picture in the project's public bucket is shown, so the title bar never
// loads an address a user wrote into their metadata.
export function pictureUrl(account, projectOrigin) {
  if (!account || !isUuid(account.id) || typeof account.avatarUrl !== "string") return null;
  let url;
  try {
    url = new URL(account.avatarUrl);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.origin !== projectOrigin) return null;
  if (url.username || url.password || url.hash || account.avatarUrl.includes("#")) return null;
  const prefix = `/storage/v1/object/public/profile-images/${account.id}/avatar.`;
  if (!url.pathname.startsWith(prefix)) return null;
  if (!["jpg", "png", "webp"].includes(url.pathname.slice(prefix.length))) return null;
  return url.href;
}

// Whole seconds until a resend is allowed; a challenge without a time allows one at once.
export function resendCountdown(retryAt, now) {
  if (typeof retryAt !== "number" || !Number.isFinite(retryAt)) return 0;
  return Math.max(0, Math.ceil((retryAt - now) / 1000));
}

// Something, an at sign, and a domain holding a dot with text on both sides; no spaces.
export function isEmailShape(text) {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);
}

export function codeDigits(text) {
  return String(text).replace(/\D/g, "").slice(0, 8);
}

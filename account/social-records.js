// The records the Socials show, built from the rows the hosted project returns. Every value here
// comes from other people or from the server, so each is checked for its type and bounded in size;
// the workspace places all of it as text.
import { displayName, maskedName } from "./name-policy.js";
import { isUuid } from "./account-rules.js";

export const onlineWindowMs = 90_000;
const nameLimit = 64;
const bodyLimit = 4000;
const attachmentNameLimit = 255;
// Anything longer than this is cut before the character rules run, so a hostile size costs little.
const rawLimit = 65_536;
export const detailLimits = { bio: 500, pronouns: 60, quote: 180 };
export const messageLimit = 500;
export const searchLimit = 16;
export const fallbackSearchRows = 8;

const text = (value) => (typeof value === "string" ? value : "");
const firstCharacters = (value, n) => {
  const chars = Array.from(value);
  return chars.length > n ? chars.slice(0, n).join("") : value;
};

export function timeOf(value) {
  if (typeof value !== "string" || value.length > 64) return NaN;
  return Date.parse(value);
}

export function isOnline(lastSeen, now) {
  const t = timeOf(lastSeen);
  return Number.isFinite(t) && now - t < onlineWindowMs;
}

// The image rule: only pictures the project's own storage serves from its profile bucket.
export function imageUrl(value, projectOrigin) {
  if (typeof value !== "string" || value === "" || value.length > 2048) return null;
  let url;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.origin !== projectOrigin || url.username || url.password) return null;
  if (!/^\/storage\/v1\/object\/(public|sign)\/profile-images\//.test(url.pathname)) return null;
  return url.href;
}

// A player from a profile row, or null for a row that names nobody.
export function buildPlayer(row, { blocklist, now }) {
  if (!row || typeof row !== "object" || !isUuid(row.user_id)) return null;
  const userId = row.user_id.toLowerCase();
  // eslint-disable-next-line no-control-regex
  const raw = text(row.minecraft_name).slice(0, nameLimit).replace(/[\u0000-\u001f\u007f]/g, "").trim();
  const player = {
    userId,
    orvelId: text(row.minecraft_id).slice(0, 128),
    orvelName: raw === "" ? maskedName(userId) : displayName(blocklist, raw, userId),
    lastSeen: typeof row.last_seen === "string" ? row.last_seen.slice(0, 64) : null,
    online: isOnline(row.last_seen, now),
  };
  if (typeof row.avatar_url === "string" && row.avatar_url !== "") player.avatarUrl = row.avatar_url.slice(0, 2048);
  return player;
}

export const playerInitials = (name) => Array.from(String(name ?? "")).slice(0, 2).join("").toUpperCase();

// Friends online first, then by name as the user's locale sorts names.
export function compareFriends(collator) {
  return (a, b) => (a.online === b.online ? collator.compare(a.orvelName, b.orvelName) : a.online ? -1 : 1);
}

// The snapshot from both lists (newest first) and the profiles of the other people, by user id.
export function buildSnapshot(me, friendships, requests, profiles, collator) {
  const meId = String(me).toLowerCase();
  const other = (a, b) => (String(a).toLowerCase() === meId ? b : a);
  const profileOf = (id) => (typeof id === "string" ? profiles.get(id.toLowerCase()) ?? null : null);
  const friends = [];
  for (const row of Array.isArray(friendships) ? friendships : []) {
    if (!row || typeof row !== "object") continue;
    const player = profileOf(other(row.member_a, row.member_b));
    if (!player || player.userId === meId || typeof row.id !== "string") continue;
    friends.push({ ...player, friendshipId: row.id, friendsSince: text(row.created_at) });
  }
  friends.sort(compareFriends(collator));
  const list = [];
  for (const row of Array.isArray(requests) ? requests : []) {
    if (!row || typeof row !== "object" || typeof row.id !== "string") continue;
    const incoming = String(row.receiver_id).toLowerCase() === meId;
    const player = profileOf(incoming ? row.sender_id : row.receiver_id);
    if (!player || player.userId === meId) continue;
    list.push({ id: row.id, direction: incoming ? "incoming" : "outgoing", player, createdAt: text(row.created_at) });
  }
  return { currentUserId: meId, friends, requests: list };
}

// The distinct ids of everyone in both lists other than the user, in first-seen order.
export function otherIds(me, friendships, requests) {
  const meId = String(me).toLowerCase();
  const ids = new Set();
  const add = (id) => {
    if (isUuid(id) && id.toLowerCase() !== meId) ids.add(id.toLowerCase());
  };
  for (const row of Array.isArray(friendships) ? friendships : []) {
    add(row?.member_a);
    add(row?.member_b);
  }
  for (const row of Array.isArray(requests) ? requests : []) {
    add(row?.sender_id);
    add(row?.receiver_id);
  }
  return [...ids];
}

export const incomingCount = (snapshot) =>
  snapshot ? snapshot.requests.filter((request) => request.direction === "incoming").length : 0;

// ---- Search --------------------------------------------------------------------------------------

export function cleanQuery(query) {
  return String(query ?? "").slice(0, rawLimit).trim().replace(/[^A-Za-z0-9_]/g, "").slice(0, searchLimit);
}

// The fallback's prefix pattern: "_" is the pattern's one-character wildcard and "\" its escape, so
// both are matched literally.
export function prefixPattern(cleaned) {
  return `${cleaned.replace(/[\\_%]/g, "\\$&")}%`;
}

// ---- Messages ------------------------------------------------------------------------------------

const attachmentKinds = new Set(["screenshot", "modpack", "file"]);

export function buildAttachment(row) {
  if (!attachmentKinds.has(row.attachment_kind)) return null;
  const { attachment_path: path, attachment_name: name, attachment_mime: mime, attachment_size: size } = row;
  if (typeof path !== "string" || path === "" || typeof name !== "string" || name === "") return null;
  if (typeof mime !== "string" || mime === "") return null;
  if (size === null || size === undefined || size === "") return null;
  const bytes = typeof size === "number" ? size : typeof size === "string" && /^\d{1,16}$/.test(size) ? Number(size) : NaN;
  if (!Number.isFinite(bytes) || bytes < 0) return null;
  // eslint-disable-next-line no-control-regex
  const shown = name.slice(0, attachmentNameLimit).replace(/[\u0000-\u001f\u007f]/g, " ");
  return { kind: row.attachment_kind, path: path.slice(0, 1024), name: shown, mime: mime.slice(0, 255), size: bytes, url: "" };
}

// A "modpack" row from before the current attachment layout names a file no one can fetch.
const isStaleModpack = (row) =>
  row?.attachment_kind === "modpack" && !(typeof row.attachment_path === "string" && row.attachment_path.includes("/chat-v2/"));

// Rows newest first, as read; messages oldest first.
export function buildMessages(rows, me) {
  const meId = String(me).toLowerCase();
  const messages = [];
  for (const row of Array.isArray(rows) ? rows : []) {
    if (!row || typeof row !== "object" || typeof row.id !== "string" || isStaleModpack(row)) continue;
    const senderId = typeof row.sender_id === "string" ? row.sender_id : null;
    messages.push({
      id: row.id,
      friendshipId: text(row.friendship_id),
      senderId,
      body: text(row.body).slice(0, bodyLimit),
      attachment: buildAttachment(row),
      createdAt: text(row.created_at).slice(0, 64),
      mine: senderId !== null && senderId.toLowerCase() === meId,
    });
  }
  return messages.reverse();
}

// Whether a new list shows the same as the old one, so the old one can stay on screen.
export function sameMessages(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  return a.every((m, i) => m.id === b[i].id && m.body === b[i].body);
}

// ---- Profile detail ------------------------------------------------------------------------------

// eslint-disable-next-line no-control-regex
const controls = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g;

export function cleanDetailText(value, limit, { oneLine = false } = {}) {
  if (typeof value !== "string") return "";
  let out = value.slice(0, rawLimit).replace(/\r\n?/g, "\n").replace(controls, "");
  out = firstCharacters(out, limit);
  return oneLine ? out.replace(/\n/g, " ") : out;
}

const bannerPattern = /^[0-9a-f-]{36}\/banner-[0-9a-f-]{36}\.(png|jpg|webp)$/i;

export function bannerPathOf(value) {
  return typeof value === "string" && bannerPattern.test(value) ? value : null;
}

export function buildDetail(details, profile, projectOrigin, customizationAvailable = true) {
  const row = details && typeof details === "object" ? details : {};
  const bannerPath = bannerPathOf(row.banner_path);
  return {
    bio: cleanDetailText(row.bio, detailLimits.bio),
    pronouns: cleanDetailText(row.pronouns, detailLimits.pronouns, { oneLine: true }),
    quote: cleanDetailText(row.quote, detailLimits.quote),
    bannerPath,
    bannerUrl: bannerPath ? `${projectOrigin}/storage/v1/object/public/profile-images/${bannerPath}` : null,
    memberSince: typeof profile?.created_at === "string" ? profile.created_at.slice(0, 64) : "",
    customizationAvailable,
  };
}

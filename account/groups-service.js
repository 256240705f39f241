// The groups service: every group request checks its arguments before anything is sent, then runs the
// social session check and profile sync, then the procedure; answers are cleaned into the records the
// group surface shows.
import { isUuid } from "./account-rules.js";
import { displayName } from "./name-policy.js";
import { cleanText } from "./text.js";

export const groupTexts = {
  badId: "Invalid group or player ID.",
  badName: "Choose a group name with 3–48 characters.",
  tooMany: "Choose up to 9 friends (10 people including you).",
  badBody: "Write a message with 1–2000 characters.",
  noInvitee: "Choose a friend to invite.",
  outdated: "Groups need the latest Orvel server update.",
  failed: "The group request could not be completed.",
  badAction: "Unknown group action.",
};

export const groupPlaces = 10;
export const maxChosen = 9;
export const pageSize = 100;
export const nameLimits = { min: 3, max: 48 };
export const bodyLimit = 2000;
export const manageActions = ["rename", "transfer", "remove", "leave", "delete"];

const fail = (text) => {
  throw new Error(text);
};
// The server counts characters, not UTF-16 units, so an emoji is one of the 48 here as well.
const characters = (text) => [...text].length;
// eslint-disable-next-line no-control-regex
const controlCharacter = /[\u0000-\u001f\u007f]/;

export function checkId(id) {
  if (!isUuid(id)) fail(groupTexts.badId);
  return id;
}

export function checkGroupName(name) {
  const trimmed = typeof name === "string" ? name.trim() : "";
  const length = characters(trimmed);
  if (length < nameLimits.min || length > nameLimits.max || controlCharacter.test(trimmed)) fail(groupTexts.badName);
  return trimmed;
}

// Ids compare without case, so the same friend written twice in two cases is one choice.
export function checkUsers(users) {
  if (!Array.isArray(users)) fail(groupTexts.badId);
  const seen = new Set();
  const unique = [];
  for (const user of users) {
    checkId(user);
    const key = user.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    unique.push(user);
  }
  if (unique.length > maxChosen) fail(groupTexts.tooMany);
  return unique;
}

export function checkBody(body) {
  const trimmed = typeof body === "string" ? body.trim() : "";
  const length = characters(trimmed);
  if (length < 1 || length > bodyLimit) fail(groupTexts.badBody);
  return trimmed;
}

// An answer's error as the sentence the surface shows.
export function groupError(error) {
  const code = error && typeof error === "object" ? error.code : undefined;
  if (code === "PGRST202" || code === "42P01") return new Error(groupTexts.outdated);
  const message = error && typeof error === "object" ? cleanText(error.message, 240) : "";
  return new Error(message || groupTexts.failed);
}

// Every list from the server is bounded before it is used; a group holds ten people, and a page
// never holds more than a page.
const listLimit = 500;
const asList = (value, limit = listLimit) => (Array.isArray(value) ? value.slice(0, limit) : []);
const asCount = (value) => (Number.isInteger(value) && value >= 0 && value <= 1000 ? value : 0);
const idOf = (value) => (isUuid(value) ? value : null);

export function readSnapshot(data) {
  const record = data && typeof data === "object" ? data : {};
  const groups = [];
  for (const item of asList(record.groups)) {
    const id = idOf(item?.id);
    if (!id) continue;
    groups.push({
      id, name: cleanText(item.name, nameLimits.max), memberCount: asCount(item.memberCount),
      reservedCount: asCount(item.reservedCount), ownerId: idOf(item.ownerId),
    });
  }
  const invitations = [];
  for (const item of asList(record.invitations)) {
    const id = idOf(item?.id);
    if (!id) continue;
    invitations.push({ id, name: cleanText(item.name, nameLimits.max), ownerName: cleanText(item.ownerName, 64) });
  }
  return { groups, invitations };
}

export function readDetails(blocklist, data) {
  const group = data?.group;
  const id = idOf(group?.id);
  if (!id) fail(groupTexts.failed);
  const members = [];
  for (const item of asList(data.members, groupPlaces * 4)) {
    const userId = idOf(item?.userId);
    if (!userId) continue;
    members.push({
      userId, name: displayName(blocklist, cleanText(item.name, 64), userId),
      state: item.state === "invited" ? "invited" : "member",
    });
  }
  return {
    group: {
      id, name: cleanText(group.name, nameLimits.max), ownerId: idOf(group.ownerId),
      memberCount: asCount(group.memberCount), reservedCount: asCount(group.reservedCount),
    },
    members,
  };
}

export function readMessages(blocklist, data) {
  const messages = [];
  for (const item of asList(data, pageSize)) {
    const id = idOf(item?.id);
    if (!id) continue;
    const senderId = idOf(item.senderId);
    messages.push({
      id, senderId, senderName: displayName(blocklist, cleanText(item.senderName, 64), senderId ?? "deleted"),
      body: cleanText(item.body, bodyLimit),
      createdAt: typeof item.createdAt === "string" ? item.createdAt.slice(0, 40) : "",
    });
  }
  return messages;
}

// The locale's text comparison, made once: a collator compares as `localeCompare` does, without
// setting up the locale on every call.
const collator = new Intl.Collator();
export const compareText = collator.compare;
export function compareMessages(a, b) {
  return compareText(a.createdAt, b.createdAt) || compareText(a.id, b.id);
}

const sameMessage = (a, b) =>
  a.senderId === b.senderId && a.senderName === b.senderName && a.body === b.body && a.createdAt === b.createdAt;

// Where `message` sits in `held` (kept in time order), and the held message of the same id there.
function heldAt(held, message) {
  let low = 0;
  let high = held.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (compareMessages(held[mid], message) < 0) low = mid + 1;
    else high = mid;
  }
  return low < held.length && held[low].id === message.id ? held[low] : null;
}

// Two lists combined by id, the later one winning, in time order. A page that brings nothing new
// gives back the held list itself, so a quiet poll renders nothing; one that brings only newer
// messages is appended. Either way a poll costs the page's size, not the history's, but for the
// copy of the list.
export function mergeMessages(held, page) {
  if (page.length === 0) return held;
  const fresh = [];
  for (const message of page) {
    const old = heldAt(held, message);
    if (!old || !sameMessage(old, message)) fresh.push(message);
  }
  if (fresh.length === 0) return held;
  fresh.sort(compareMessages);
  const last = held[held.length - 1];
  const unique = new Set(fresh.map((message) => message.id)).size === fresh.length;
  if (unique && (!last || compareMessages(last, fresh[0]) < 0)) {
    const ids = new Set(held.map((message) => message.id));
    if (!fresh.some((message) => ids.has(message.id))) return held.concat(fresh);
  }
  const byId = new Map();
  for (const message of held) byId.set(message.id, message);
  for (const message of page) byId.set(message.id, message);
  return [...byId.values()].sort(compareMessages);
}

// `deps`: {client (the backend client), prepare (account → Promise: the session check and the
// profile sync), blocklist}.
export function createGroupsService({ client, prepare, blocklist }) {
  async function call(account, name, args) {
    await prepare(account);
    let answer;
    try {
      answer = await client().rpc(name, args);
    } catch (error) {
      throw groupError(error);
    }
    if (answer?.error) throw groupError(answer.error);
    return answer?.data;
  }

  return {
    async snapshot(account) {
      return readSnapshot(await call(account, "social_groups_snapshot", {}));
    },
    async create(account, name, users) {
      const p_name = checkGroupName(name);
      const p_users = checkUsers(users);
      const id = await call(account, "social_group_create", { p_name, p_users });
      if (!isUuid(id)) fail(groupTexts.failed);
      return id;
    },
    async details(account, group) {
      checkId(group);
      return readDetails(blocklist, await call(account, "social_group_details", { p_group: group }));
    },
    async messages(account, group, before) {
      checkId(group);
      if (before != null) checkId(before);
      return readMessages(blocklist, await call(account, "social_group_messages_page",
        { p_group: group, p_before: before ?? null }));
    },
    async send(account, group, body, nonce) {
      checkId(group);
      const p_body = checkBody(body);
      checkId(nonce);
      await call(account, "social_group_send", { p_group: group, p_body, p_nonce: nonce });
    },
    async invite(account, group, users) {
      checkId(group);
      const p_users = checkUsers(users);
      if (p_users.length === 0) fail(groupTexts.noInvitee);
      await call(account, "social_group_invite", { p_group: group, p_users });
    },
    async respond(account, group, accept) {
      checkId(group);
      if (typeof accept !== "boolean") fail(groupTexts.failed);
      await call(account, "social_group_respond", { p_group: group, p_accept: accept });
    },
    async manage(account, group, action, user, name) {
      checkId(group);
      if (!manageActions.includes(action)) fail(groupTexts.badAction);
      if (user != null) checkId(user);
      const p_name = action === "rename" ? checkGroupName(name) : null;
      await call(account, "social_group_manage", { p_group: group, p_action: action, p_user: user ?? null, p_name });
    },
  };
}

// The one service the surface uses, installed by the bundle's entry with the shared client.
let installed = null;
export function installGroupsService(service) {
  installed = service;
}
export function groupsService() {
  if (!installed) throw new Error(groupTexts.failed);
  return installed;
}

// The record a send carries: a retry of the same text keeps its nonce, so the server adds it once.
export function pendingSendFor(pending, body, makeNonce) {
  if (pending && pending.body === body) return pending;
  return { body, nonce: makeNonce() };
}

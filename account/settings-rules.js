// The account settings' pure rules: how a failure reads in the dialog, the username status the
// server must answer with, and the local checks of codes and passwords.
import { cleanText } from "./text.js";

const codeTexts = [
  [["23505"], "That username is already taken."],
  [["user_already_exists", "email_exists"], "That email address is already in use."],
  [["PGRST202", "42883"], "Username changes are not enabled on this server yet."],
  [["otp_expired"], "That code has expired or was already used. Request a new one."],
  [["reauthentication_not_valid"], "That security code is invalid or expired."],
  [["over_email_send_rate_limit", "over_request_rate_limit"], "Please wait a minute and try again."],
  [["42501"], "This change is not available in your current session. Sign in again and retry."],
  [["23514"], "That username is not allowed. Choose a different one."],
];

// The first matching rule. Only errors this dialog raised itself (plain `Error`s) speak for
// themselves; a client library's message is technical and stays behind the action's fallback.
export function settingsErrorText(error, fallback) {
  const code = error && typeof error === "object" && typeof error.code === "string" ? error.code : "";
  for (const [codes, text] of codeTexts) if (codes.includes(code)) return text;
  const message = error && typeof error === "object" && typeof error.message === "string" ? error.message : "";
  if (code === "P0001" && message.includes("every 7 days")) {
    const text = cleanText(message, 240);
    if (text) return text;
  }
  if (error instanceof Error && Object.getPrototypeOf(error) === Error.prototype && message.length < 150) {
    const text = cleanText(message, 150);
    if (text) return text;
  }
  return fallback;
}

export const statusUnreadable = "Username availability could not be loaded.";

// {username, nextChangeAt} with nextChangeAt null or a date text that parses.
export function readUsernameStatus(data) {
  const record = Array.isArray(data) && data.length === 1 ? data[0] : data;
  if (!record || typeof record !== "object" || Array.isArray(record)) throw new Error(statusUnreadable);
  const { username, nextChangeAt } = record;
  if (typeof username !== "string" || !/^[A-Za-z0-9_]{3,16}$/.test(username)) throw new Error(statusUnreadable);
  if (nextChangeAt === null || nextChangeAt === undefined) return { username, nextChangeAt: null };
  if (typeof nextChangeAt !== "string" || nextChangeAt.length > 64 || Number.isNaN(Date.parse(nextChangeAt))) {
    throw new Error(statusUnreadable);
  }
  return { username, nextChangeAt };
}

export function isLocked(status, now) {
  return Boolean(status?.nextChangeAt) && Date.parse(status.nextChangeAt) > now;
}

export function formatChangeTime(nextChangeAt) {
  return new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" })
    .format(new Date(Date.parse(nextChangeAt)));
}

export function codeInput(text) {
  return String(text).replace(/\D/g, "").slice(0, 8);
}

export function checkEmailCode(code) {
  const trimmed = String(code ?? "").trim();
  if (!/^\d{8}$/.test(trimmed)) throw new Error("Enter the eight-digit code.");
  return trimmed;
}

export function checkNewPassword(current, next, repeat) {
  if (next.length < 8 || next === current) throw new Error("Choose a different password with at least 8 characters.");
  if (next !== repeat) throw new Error("The new passwords do not match.");
}

export const avatarTypes = { "image/png": "png", "image/jpeg": "jpg", "image/webp": "webp" };
export const avatarMaxBytes = 5 * 1024 * 1024;
export const avatarMaxPixels = 16_777_216;
export const avatarRefused = "Choose a PNG, JPEG or WebP under 5 MB.";
export const avatarTooLarge = "Choose a smaller image.";

export function checkAvatarFile(file) {
  const extension = avatarTypes[file?.type];
  if (!extension || !(file.size > 0) || file.size > avatarMaxBytes) throw new Error(avatarRefused);
  return extension;
}

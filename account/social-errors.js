// The one text every Socials failure is shown as, and the two shapes of failure that hold the
// Socials back for a while: a rate limit and an empty error.

export const fallbackText = "Orvel Social could not complete this request.";
export const emptyErrorText =
  "Orvel Social returned an empty error. Check that supabase/social.sql was run completely.";
export const giftsMissingText = "Orvel Gifts is not installed in Supabase yet. Run the updated supabase/social.sql once.";
export const socialMissingText = "Orvel Social is not installed in Supabase yet. Run supabase/social.sql once.";
export const storageMissingText =
  "Chat storage is not ready yet. Run the updated supabase/social.sql once, then try the upload again.";

const rateWords = /rate limit|too many requests/i;
// Messages come from the server or from whatever threw; nothing longer is worth reading.
const messageLimit = 4096;

// A property read that never throws: a failure may be any object, getters included.
function field(value, key) {
  try {
    return value[key];
  } catch {
    return undefined;
  }
}

function messageOf(value) {
  const message = field(value, "message");
  return typeof message === "string" ? message.slice(0, messageLimit) : null;
}

// Each object is looked at once, so a failure whose cause points back at itself ends.
export function isRateLimit(value, seen = new Set()) {
  if (typeof value === "string") return rateWords.test(value.slice(0, messageLimit));
  if (!value || typeof value !== "object" || seen.has(value)) return false;
  seen.add(value);
  const status = field(value, "status");
  const code = field(value, "code");
  if (status === 429 || code === 429 || code === "429") return true;
  const message = messageOf(value);
  if (message !== null && rateWords.test(message)) return true;
  return ["cause", "error", "originalError"].some((key) => isRateLimit(field(value, key), seen));
}

export function isEmptyError(value) {
  if (typeof value === "string") return value.trim() === "{}";
  if (value instanceof Error) return value.message.trim() === "{}";
  if (!value || typeof value !== "object") return false;
  try {
    return Reflect.ownKeys(value).length === 0;
  } catch {
    return false;
  }
}

export function cooldownText(cooldownUntil, now) {
  const left = Number.isFinite(cooldownUntil) ? (cooldownUntil - now) / 60_000 : 0;
  const n = Math.max(1, Math.ceil(left));
  return "Orvel Social is cooling down after too many sign-in attempts. Orvel will retry automatically in about " +
    `${n} minute${n === 1 ? "" : "s"}.`;
}

function messageRow(message, code) {
  const m = message.toLowerCase();
  if (message === "" || message === "{}") return emptyErrorText;
  if ((code === "42P01" || code === "PGRST202") && (m.includes("orvel_gift") || m.includes("orvel_wallet"))) {
    return giftsMissingText;
  }
  if (["social_profiles", "social_sync_profile", "attachment_kind"].some((word) => m.includes(word)) &&
      (["42P01", "42703", "PGRST202", "PGRST204"].includes(code) || m.includes("does not exist") ||
       m.includes("could not find"))) {
    return socialMissingText;
  }
  if (m.includes("chat-attachments") || m.includes("bucket not found")) return storageMissingText;
  return message;
}

// `cooldownUntil` is the stored cooldown (0 when none), `now` the clock's time, both in ms.
export function socialErrorText(failure, cooldownUntil, now) {
  if (isRateLimit(failure) || (isEmptyError(failure) && cooldownUntil > now)) {
    return cooldownText(cooldownUntil, now);
  }
  if (failure && typeof failure === "object") {
    const message = messageOf(failure);
    if (message !== null) {
      const code = field(failure, "code");
      return messageRow(message.trim(), typeof code === "string" ? code : "");
    }
  }
  if (typeof failure === "string" && failure.trim() !== "") {
    // "{}" on its own tells the user nothing; it reads as the empty error it is.
    return failure.trim() === "{}" ? emptyErrorText : failure.trim().slice(0, messageLimit);
  }
  return fallbackText;
}

// A missing table or procedure, as the profile view tolerates it.
export function isMissingSchema(failure) {
  if (!failure || typeof failure !== "object") return false;
  const code = field(failure, "code");
  if (["42P01", "PGRST205", "PGRST202"].includes(code)) return true;
  const m = (messageOf(failure) ?? "").toLowerCase();
  return m.includes("schema cache") || m.includes("does not exist");
}

// The query builder's failure with the answer's HTTP status on it, so a 429 reads as the rate
// limit it is whatever the error's own fields say.
export function failureOf(result) {
  const { error, status } = result;
  if (error && typeof error === "object" && error.status === undefined && Number.isInteger(status)) {
    try {
      error.status = status;
    } catch {
      // A frozen error keeps its own fields.
    }
  }
  return error;
}

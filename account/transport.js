// Every request to the hosted project: no redirect is followed (a redirect could carry the apikey
// and tokens elsewhere), nothing comes from or goes to the HTTP cache, and no cookie is sent.
export const requestRules = { redirect: "error", cache: "no-store", credentials: "omit" };

export function guardedFetch(fetchImpl) {
  return (input, init = {}) => fetchImpl(input, { ...init, ...requestRules });
}

export class TimeoutError extends Error {
  constructor() {
    super("The request timed out.");
    this.name = "TimeoutError";
  }
}

// Runs `work(signal)` with an abort after `ms`; the abort is reported as a time-out.
export async function withTimeout(ms, work) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new TimeoutError()), ms);
  try {
    return await work(controller.signal);
  } catch (error) {
    if (controller.signal.aborted) throw new TimeoutError();
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

export const publicLimit = 98_304;
export const publicUnavailable = "Public launcher service unavailable.";
export const publicTooLarge = "Public launcher response exceeds its limit.";

// Reads a body as UTF-8 up to `limit` bytes; the stream is cancelled on every way out.
export async function readCapped(body, limit, tooLarge) {
  const reader = body.getReader();
  const decoder = new TextDecoder("utf-8");
  let size = 0;
  let text = "";
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      if (size > limit) throw new Error(tooLarge);
      text += decoder.decode(value, { stream: true });
    }
    return text + decoder.decode();
  } finally {
    reader.cancel().catch(() => {});
  }
}

// One of the project's public procedures, which need no sign-in.
export function publicQuery(fetchImpl, origin, key, name) {
  return withTimeout(6000, async (signal) => {
    const response = await fetchImpl(`${origin}/rest/v1/rpc/${name}`, {
      method: "POST",
      headers: { apikey: key, "Content-Type": "application/json" },
      body: "{}",
      signal,
      ...requestRules,
    });
    if (!response.ok || !response.body) {
      response.body?.cancel().catch(() => {});
      throw new Error(publicUnavailable);
    }
    return JSON.parse(await readCapped(response.body, publicLimit, publicTooLarge));
  });
}

export const signInUnavailable = "Orvel sign-in is unavailable.";
// The sign-in function answers with a small JSON record; a larger answer is not one.
const loginLimit = 65_536;

// The hosted sign-in function: request, resend or verify.
export function callLogin(fetchImpl, origin, key, body) {
  return withTimeout(30_000, async (signal) => {
    const response = await fetchImpl(`${origin}/functions/v1/orvel-login`, {
      method: "POST",
      headers: { apikey: key, "Content-Type": "application/json" },
      body: JSON.stringify(body),
      signal,
      ...requestRules,
    });
    const text = response.body ? await readCapped(response.body, loginLimit, signInUnavailable) : "";
    const answer = JSON.parse(text);
    if (!response.ok) {
      throw new Error(answer && typeof answer.error === "string" && answer.error.trim() ? answer.error : signInUnavailable);
    }
    return answer;
  });
}

// Whether the sign-in function answers at all: any 2xx to OPTIONS.
export async function probeLogin(fetchImpl, origin) {
  try {
    return await withTimeout(6000, async (signal) => {
      const response = await fetchImpl(`${origin}/functions/v1/orvel-login`, {
        method: "OPTIONS", signal, ...requestRules,
      });
      response.body?.cancel().catch(() => {});
      return response.ok;
    });
  } catch {
    return false;
  }
}

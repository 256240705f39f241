// Text from outside the page (the hosted backend, the stored session) is shown only after this:
// control characters become spaces, the ends are trimmed and the length is capped.
export function cleanText(value, limit) {
  if (typeof value !== "string") return "";
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u001f\u007f]/g, " ").trim().slice(0, limit);
}

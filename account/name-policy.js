// The display-name policy: the check of a chosen name, the block-list and the masked form in which a
// blocked name is shown. The words come from the build's words file, the same file the server loads
// for its rename rule, and the two must reach the same verdict on every name.

export const categoryIds = ["racial-slurs", "homophobic-slurs", "nazi-glorification", "explicit-abuse"];

const lookAlikes = { 0: "o", 1: "i", 3: "e", 4: "a", 5: "s", 7: "t", 8: "b", 9: "g" };

// Names from the server have no length bound of their own; no real name is this long, and the cap
// keeps the letter-run expressions cheap.
const matchLimit = 64;

export const nameRuleMessage =
  "Orvel names must be 3–16 characters and use only letters, numbers, or underscores.";
export const nameBlockedMessage = "This Orvel name is not allowed. Please choose a different name.";

export function normalizeName(name) {
  return String(name).toLowerCase().replace(/[01345789]/g, (d) => lookAlikes[d] ?? d).replace(/_/g, "");
}

// A word in the file may be written with repeated letters or look-alike digits; its expression is
// its folded letters, each of which may repeat.
function wordPattern(word) {
  const letters = normalizeName(word).replace(/(.)\1+/g, "$1");
  if (!/^[a-z0-9]+$/.test(letters)) return null;
  return letters.split("").map((c) => `${c}+`).join("");
}

// `entries` is the words file as [category, word] pairs (lines "category<TAB>word", "#" comments).
export function parseWordsFile(text) {
  const entries = [];
  for (const line of String(text).split(/\r?\n/)) {
    if (line === "" || line.startsWith("#")) continue;
    const tab = line.indexOf("\t");
    if (tab < 0) throw new Error(`words file line without a tab: ${line}`);
    const category = line.slice(0, tab);
    if (!categoryIds.includes(category)) throw new Error(`unknown words category: ${category}`);
    entries.push([category, line.slice(tab + 1)]);
  }
  return entries;
}

// One expression per category, in the fixed category order; a category without words never matches.
export function buildBlocklist(entries) {
  return categoryIds.map((id) => {
    const alternatives = entries.filter(([category]) => category === id).map(([, word]) => wordPattern(word))
      .filter(Boolean);
    return { id, expression: alternatives.length ? new RegExp(alternatives.join("|")) : null };
  });
}

// The id of the first category that matches the name or the name without its trailing digits.
export function blockedCategory(blocklist, name) {
  const raw = String(name ?? "").slice(0, matchLimit);
  const forms = [normalizeName(raw), normalizeName(raw.replace(/[0-9]+$/, ""))].filter((form) => form !== "");
  for (const { id, expression } of blocklist) {
    if (expression && forms.some((form) => expression.test(form))) return id;
  }
  return null;
}

// The check a chosen name must pass before it is sent; the trimmed name on success.
export function checkChosenName(blocklist, name) {
  const trimmed = String(name ?? "").trim();
  if (!/^[A-Za-z0-9_]{3,16}$/.test(trimmed)) throw new Error(nameRuleMessage);
  if (blockedCategory(blocklist, trimmed)) throw new Error(nameBlockedMessage);
  return trimmed;
}

export function maskedName(id) {
  return `Player${String(id ?? "").replace(/-/g, "").slice(0, 10)}`;
}

// How a name from the backend is shown.
export function displayName(blocklist, name, id) {
  return blockedCategory(blocklist, name) ? maskedName(id) : String(name ?? "");
}

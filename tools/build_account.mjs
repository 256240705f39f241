// Builds the account bundle: one classic script for the shell's web view, its settings compiled in.
//   node tools/build_account.mjs <entry> <out.js> <project origin> <publishable key> <words file>
import { readFileSync } from "node:fs";
import { build } from "esbuild";
import { parseWordsFile } from "../account/name-policy.js";

const [entry, out, origin, key, wordsFile] = process.argv.slice(2);
if (!wordsFile) {
  console.error("usage: build_account.mjs <entry> <out.js> <project origin> <publishable key> <words file>");
  process.exit(2);
}
const fail = (message) => {
  console.error(`build_account: ${message}`);
  process.exit(1);
};
if (!/^https:\/\/[a-z0-9.-]+(:[0-9]{1,5})?$/.test(origin)) fail(`the project origin is not an https origin: ${origin}`);
if (!/^sb_publishable_[A-Za-z0-9_-]{31}$/.test(key)) fail("the publishable key is not sb_publishable_ and 31 base64url characters");
let words;
try {
  words = parseWordsFile(readFileSync(wordsFile, "utf8"));
} catch (error) {
  fail(`${wordsFile}: ${error.message}`);
}
for (const [, word] of words) if (!/^[A-Za-z0-9]+$/.test(word)) fail(`${wordsFile}: a word holds other than letters and digits: ${word}`);

await build({
  entryPoints: [entry],
  outfile: out,
  bundle: true,
  format: "iife",
  platform: "browser",
  target: ["safari18"],
  minify: true,
  legalComments: "eof",
  charset: "utf8",
  jsx: "automatic",
  logLevel: "warning",
  define: {
    "process.env.NODE_ENV": '"production"',
    __ORVEL_BACKEND_ORIGIN__: JSON.stringify(origin),
    __ORVEL_BACKEND_KEY__: JSON.stringify(key),
    __ORVEL_NAME_BLOCKLIST__: JSON.stringify(words),
  },
}).catch(() => process.exit(1));

// Reads a URL corpus and prints, as one JSON array, what the WHATWG URL implementation built into
// Node makes of each line. Used by the C++ tests as the reference to agree with.
//
// Corpus format: one case per line; blank lines and lines starting with "#" are skipped. A line is
// an input, optionally followed by a TAB and a base URL. Each field is read as the body of a JSON
// string, so "\t", "\n", "\u00e9" and "\\" (a single backslash) are escapes; a raw '"' is allowed.
// A leading "!" marks a case where we knowingly refuse what Node accepts; it is reported as
// "divergent" and left out of the input.
"use strict";
const fs = require("fs");

function field(text) {
  return JSON.parse('"' + text.replace(/(\\*)"/g, (m, bs) => (bs.length % 2 ? m : bs + '\\"')) + '"');
}

const lines = fs.readFileSync(process.argv[2], "utf8").split("\n");
const out = [];
lines.forEach((line, index) => {
  if (line === "" || line.startsWith("#")) return;
  const divergent = line.startsWith("!");
  if (divergent) line = line.slice(1);
  const tab = line.indexOf("\t");
  const input = field(tab < 0 ? line : line.slice(0, tab));
  const base = tab < 0 ? null : field(line.slice(tab + 1));
  const entry = { line: index + 1, input, base, divergent };
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    Object.assign(entry, {
      ok: true,
      href: u.href,
      protocol: u.protocol,
      username: u.username,
      password: u.password,
      hostname: u.hostname,
      port: u.port,
      pathname: u.pathname,
      search: u.search,
      hash: u.hash,
      origin: u.origin,
    });
  } catch (e) {
    entry.ok = false;
  }
  out.push(entry);
});
process.stdout.write(JSON.stringify(out));

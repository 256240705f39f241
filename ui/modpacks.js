// Addresses of a Minecraft modpack and of one file installed in it. The hash is outside input: it is
// matched against its exact shape first, so a hostile length or a broken escape costs nothing and
// gives null, and a file name must still be a plain name inside its folder once it is decoded.

const detailPrefix = "#modpacks/";
// The colon of an id arrives encoded; a bare one is not an address this page ever builds.
const packIdPattern = /^(?:local|existing)%3A[A-Za-z0-9_-]{1,100}$/i;
const contentShape = /^#modpacks\/([^/]{1,120})\/content\/([^/]{1,16})\/([^/?#]{1,2048})$/;
const contentKinds = new Set(["mods", "resourcepacks", "shaders", "datapacks", "worlds"]);
const fileNameLimit = 255;
// Control characters, a separator of either platform, a drive colon, or half of a surrogate pair
// (which the bridge could not carry as text) would let the name point somewhere else.
const badFileCharacters = /[\u0000-\u001f\\/:]|[\uD800-\uDFFF]/u;

function packIdFrom(part) {
  return packIdPattern.test(part) ? decodeURIComponent(part) : null;
}

export function detailIdFromHash(hash) {
  if (typeof hash !== "string" || !hash.startsWith(detailPrefix)) return null;
  return packIdFrom(hash.slice(detailPrefix.length));
}

export function packContentFromHash(hash) {
  if (typeof hash !== "string") return null;
  const match = contentShape.exec(hash);
  if (!match) return null;
  const id = packIdFrom(match[1]);
  const kind = match[2].toLowerCase();
  if (id === null || !contentKinds.has(kind)) return null;
  let fileName;
  try {
    fileName = decodeURIComponent(match[3]);
  } catch {
    return null;
  }
  if (fileName.length < 1 || fileName.length > fileNameLimit) return null;
  if (fileName === "." || fileName === ".." || badFileCharacters.test(fileName)) return null;
  return { id, kind, fileName };
}

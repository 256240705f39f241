// The address of a catalog project. Project ids are case-sensitive, so the match is too; the hash is
// outside input and only its exact shape is taken.

const projectRoute = /^#mods\/project\/(?:(resourcepack|shader|datapack|mod)\/)?([A-Za-z0-9]{8})$/;

export function modRouteFromHash(hash) {
  if (typeof hash !== "string") return null;
  const match = projectRoute.exec(hash);
  return match ? { kind: match[1] ?? "mod", id: match[2] } : null;
}

export function modIdFromHash(hash) {
  return modRouteFromHash(hash)?.id ?? null;
}

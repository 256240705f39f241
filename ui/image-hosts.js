// The remote picture hosts of the page, in one place: every screen's picture rules take their
// origins from here. The page policy's img-src admits exactly these hosts, and both come from the
// same build settings: the asset packer writes each setting into its line below when it stores this
// module, and stops the build if a line is missing, doubled or reshaped. The values here are the
// defaults, which is what a page served straight from the source folder sees.
export const modrinthCdnOrigin = "https://cdn.modrinth.com";
export const curseForgeMediaOrigin = "https://media.forgecdn.net";
export const thunderstoreCdnOrigin1 = "https://gcdn.thunderstore.io";
export const thunderstoreCdnOrigin2 = "https://ccdn.thunderstore.io";
export const nexusStaticOrigin = "https://staticdelivery.nexusmods.com";

// All five, in the policy's order.
export const imageHostOrigins = Object.freeze([
  modrinthCdnOrigin,
  curseForgeMediaOrigin,
  nexusStaticOrigin,
  thunderstoreCdnOrigin1,
  thunderstoreCdnOrigin2,
]);

// The picture-address filters and the compatibility rules every Minecraft screen shares, checked as
// plain functions: importing the module touches no page, so Node alone runs them.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  modIcon, installedIcon, versionFitsPack, canSwitchInstalledMod, isProjectId, modLoaders, categoryWords,
} from "../../ui/mods.js";

test("only plain catalog CDN addresses under /data/ give a picture, in their normalised form", () => {
  const cases = [
    ["https://cdn.modrinth.com/data/AANobbMI/icon.png", "https://cdn.modrinth.com/data/AANobbMI/icon.png"],
    // The default port and a harmless dot segment normalise away; the result is what the image loads.
    ["https://CDN.modrinth.com:443/data/AANobbMI/./icon.png", "https://cdn.modrinth.com/data/AANobbMI/icon.png"],
    ["https://cdn.modrinth.com/data/AANobbMI/icon.png?x=1", ""],
    ["https://cdn.modrinth.com/data/AANobbMI/icon.png?", ""],
    ["https://cdn.modrinth.com/data/AANobbMI/icon.png#top", ""],
    ["https://cdn.modrinth.com/data/AANobbMI/icon.png#", ""],
    ["https://user:secret@cdn.modrinth.com/data/AANobbMI/icon.png", ""],
    ["https://user@cdn.modrinth.com/data/AANobbMI/icon.png", ""],
    ["https://cdn.modrinth.com:8443/data/AANobbMI/icon.png", ""],
    ["http://cdn.modrinth.com/data/AANobbMI/icon.png", ""],
    ["https://cdn.modrinth.com/user/AANobbMI/icon.png", ""],
    // A climb out of /data/ is judged after normalisation, not on the raw text.
    ["https://cdn.modrinth.com/data/../user/icon.png", ""],
    ["https://cdn.modrinth.com/database/icon.png", ""],
    ["https://cdn.modrinth.com.evil.example/data/x.png", ""],
    ["https://media.forgecdn.net/avatars/1/2/icon.png", ""],
    ["//cdn.modrinth.com/data/x.png", ""],
    ["javascript:alert(1)", ""],
    ["not a url", ""],
    ["", ""],
    [null, ""],
    [42, ""],
    [`https://cdn.modrinth.com/data/${"a".repeat(5000)}.png`, ""],
  ];
  for (const [raw, expected] of cases) assert.equal(modIcon(raw), expected, String(raw));
});

test("installed files also accept CurseForge avatars, which catalog results never show", () => {
  const cases = [
    ["https://media.forgecdn.net/avatars/123/456/icon.png", "https://media.forgecdn.net/avatars/123/456/icon.png", ""],
    ["https://cdn.modrinth.com/data/AANobbMI/icon.png", "https://cdn.modrinth.com/data/AANobbMI/icon.png",
      "https://cdn.modrinth.com/data/AANobbMI/icon.png"],
    ["https://media.forgecdn.net/files/123/icon.png", "", ""],
    ["https://media.forgecdn.net/avatars/1/icon.png?size=64", "", ""],
    ["https://media.forgecdn.net:8443/avatars/1/icon.png", "", ""],
    ["http://media.forgecdn.net/avatars/1/icon.png", "", ""],
    ["https://a:b@media.forgecdn.net/avatars/1/icon.png", "", ""],
  ];
  for (const [raw, installed, catalog] of cases) {
    assert.equal(installedIcon(raw), installed, `installed ${raw}`);
    assert.equal(modIcon(raw), catalog, `catalog ${raw}`);
  }
});

test("a release fits a modpack only on its exact game version and an allowed loader of the category", () => {
  const fabric = { gameVersion: "1.20.1", loader: "Fabric" };
  const vanilla = { gameVersion: "1.20.1", loader: "Vanilla" };
  const release = (loaders, gameVersions = ["1.20.1"]) => ({ loaders, gameVersions });
  const cases = [
    [release(["fabric"]), fabric, "mod", true],
    [release(["forge", "fabric"]), fabric, "mod", true],
    [release(["quilt"]), fabric, "mod", false],
    [release(["Fabric"]), fabric, "mod", false],
    [release(["fabric"], ["1.20"]), fabric, "mod", false],
    [release(["fabric"], ["1.20.1-pre1"]), fabric, "mod", false],
    [release(["fabric"], [" 1.20.1"]), fabric, "mod", false],
    // A Vanilla modpack takes no mod at all, but every other category for its version.
    [release(["fabric", "vanilla", "minecraft"]), vanilla, "mod", false],
    [release(["minecraft"]), vanilla, "resourcepack", true],
    [release(["iris"]), vanilla, "shader", true],
    [release(["optifine"]), vanilla, "shader", true],
    [release(["canvas"]), vanilla, "shader", true],
    [release(["vanilla"]), vanilla, "shader", true],
    [release(["datapack"]), vanilla, "datapack", true],
    [release(["minecraft"]), vanilla, "datapack", false],
    [release(["fabric"]), fabric, "modpack", false],
    [release(["fabric"]), { loader: "Fabric", gameVersion: "" }, "mod", false],
    [release(["fabric"]), { loader: "Fabric" }, "mod", false],
    [{ loaders: ["fabric"] }, fabric, "mod", false],
    [{ gameVersions: ["1.20.1"] }, fabric, "mod", false],
    [null, fabric, "mod", false],
    [release(["fabric"]), null, "mod", false],
  ];
  for (const [r, pack, category, expected] of cases) {
    assert.equal(versionFitsPack(r, pack, category), expected, JSON.stringify([r, pack, category]));
  }
});

test("an installed mod offers another version only when its catalog ids and the modpack allow it", () => {
  const pack = { gameVersion: "1.20.1", loader: "Fabric" };
  const mod = { kind: "mods", disabled: false, projectId: "AANobbMI", releaseId: "abcd1234" };
  const cases = [
    [pack, mod, true],
    [{ ...pack, loader: "NeoForge" }, mod, true],
    [{ ...pack, loader: "Vanilla" }, mod, false],
    [{ ...pack, gameVersion: "" }, mod, false],
    [pack, { ...mod, disabled: true }, false],
    [pack, { ...mod, kind: "resourcepacks" }, false],
    [pack, { ...mod, releaseId: null }, false],
    [pack, { ...mod, releaseId: "abcd123" }, false],
    [pack, { ...mod, projectId: "AANobbM!" }, false],
    [pack, { ...mod, projectId: "AANobbMIX" }, false],
  ];
  for (const [p, entry, expected] of cases) assert.equal(canSwitchInstalledMod(p, entry), expected, JSON.stringify([p, entry]));
});

test("the project-id test, the loaders and the category words", () => {
  const ids = [["AANobbMI", true], ["abcd1234", true], ["ABCD123", false], ["abcd-123", false], ["ａbcd1234", false], [12345678, false]];
  for (const [id, expected] of ids) assert.equal(isProjectId(id), expected, String(id));
  assert.deepEqual(modLoaders, ["fabric", "forge", "neoforge", "quilt", "liteloader"]);
  assert.deepEqual(JSON.parse(JSON.stringify(categoryWords)), {
    mod: { singular: "mod", plural: "mods" },
    resourcepack: { singular: "texture pack", plural: "texture packs" },
    shader: { singular: "shader pack", plural: "shader packs" },
    datapack: { singular: "data pack", plural: "data packs" },
  });
});

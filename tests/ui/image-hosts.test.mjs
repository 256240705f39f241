// The page's one list of remote picture hosts: every screen's picture rules take their origins from
// it, and the source folder's values are the build's default host settings, which the policy's
// img-src is made from. (The built page, with other settings, is checked against its own policy by
// the shell tests.)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { launchBrowser, openPage } from "./harness.mjs";

let browser;
let ui;
before(async () => {
  browser = await launchBrowser();
  ui = await openPage(browser, {});
});
after(async () => {
  await ui?.close();
  await browser?.close();
});

// Module constant, build setting.
const settings = [
  ["modrinthCdnOrigin", "ORVEL_MODRINTH_CDN_HOST"],
  ["curseForgeMediaOrigin", "ORVEL_CURSEFORGE_MEDIA_HOST"],
  ["thunderstoreCdnOrigin1", "ORVEL_THUNDERSTORE_CDN_HOST_1"],
  ["thunderstoreCdnOrigin2", "ORVEL_THUNDERSTORE_CDN_HOST_2"],
  ["nexusStaticOrigin", "ORVEL_NEXUS_STATIC_HOST"],
];

test("the source folder's picture hosts are the build's defaults, each one in the policy's img-src", async () => {
  const root = new URL("../../", import.meta.url);
  const cmake = await readFile(new URL("CMakeLists.txt", root), "utf8");
  const config = await readFile(new URL("manifest/orvel.conf.json.in", root), "utf8");
  const imgSrc = /\["img-src",([^\]]*)\]/.exec(config)?.[1] ?? "";
  const hosts = await ui.page.evaluate(() => import("/image-hosts.js").then((m) => ({ ...m })));
  for (const [name, setting] of settings) {
    const defaults = [...cmake.matchAll(new RegExp(`set\\(${setting} "([^"]+)"`, "g"))].map((m) => m[1]);
    assert.ok(defaults.length > 0, setting);
    for (const value of defaults) assert.equal(hosts[name], `https://${value}`, setting);
    assert.ok(imgSrc.includes(`"https://@${setting}@"`), `img-src names ${setting}`);
  }
  assert.deepEqual([...hosts.imageHostOrigins].sort(), settings.map(([name]) => hosts[name]).sort());
  assert.equal(new Set(hosts.imageHostOrigins).size, 5);
});

test("every screen's picture origins are the one list's, and no module can change the list", async () => {
  const seen = await ui.page.evaluate(async () => {
    const [hosts, mods, lethal, rdr2] = await Promise.all(
      ["/image-hosts.js", "/mods.js", "/lethal-company.js", "/rdr2.js"].map((path) => import(path)));
    let pushed = true;
    try {
      hosts.imageHostOrigins.push("https://elsewhere.test");
    } catch {
      pushed = false;
    }
    return {
      hosts: { ...hosts },
      screens: [mods.catalogCdnOrigin, mods.curseForgeMediaOrigin, ...lethal.thunderstoreCdnOrigins, rdr2.nexusStaticOrigin],
      lethalFrozen: Object.isFrozen(lethal.thunderstoreCdnOrigins),
      pushed,
      frozen: Object.isFrozen(hosts.imageHostOrigins),
    };
  });
  const { hosts } = seen;
  assert.deepEqual(seen.screens, [hosts.modrinthCdnOrigin, hosts.curseForgeMediaOrigin, hosts.thunderstoreCdnOrigin1,
    hosts.thunderstoreCdnOrigin2, hosts.nexusStaticOrigin]);
  assert.deepEqual([...seen.screens].sort(), [...hosts.imageHostOrigins].sort());
  assert.equal(seen.pushed, false);
  assert.equal(seen.frozen, true);
  assert.equal(seen.lethalFrozen, true);
});

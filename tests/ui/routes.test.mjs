// The address grammar: the games table, the route parsers the router combines, and what a typed,
// linked or hostile hash gives each of them.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage } from "./harness.mjs";

let browser;
let ui;
before(async () => {
  browser = await launchBrowser();
  ui = await openPage(browser, {});
  await ui.page.evaluate(async () => {
    const [routes, modpacks, mods] = await Promise.all([import("/game-routes.js"), import("/modpacks.js"), import("/mods.js")]);
    window.routes = { ...routes, ...modpacks, ...mods };
    // What each parser makes of a hash once the switched-off workspace's addresses are rewritten, as
    // the router takes it.
    window.claims = (hash) => {
      const r = window.routes;
      const available = r.availableGameHash(hash);
      return {
        available,
        steam: r.steamGameRouteFromHash(available),
        rdr2: r.rdr2RouteFromHash(available),
        content: r.packContentFromHash(available),
        detail: r.detailIdFromHash(available),
        mod: r.modRouteFromHash(available),
        modId: r.modIdFromHash(available),
      };
    };
  });
});
after(async () => {
  await ui?.close();
  await browser?.close();
});

const claimsOf = (hashes) => ui.page.evaluate((hashes) => hashes.map((h) => window.claims(h)), hashes);
const call = (name, inputs) => ui.page.evaluate(({ name, inputs }) => inputs.map((i) => window.routes[name](i)), { name, inputs });

const hexPack = "0123456789abcdef0123456789abcdef";
const hexEntry = "fedcba9876543210fedcba9876543210";
const steam = (game, route, fields = {}) => ({ game, route, pack: null, parent: null, fullName: null, ...fields });
const rdr2 = (route, fields = {}) => ({ route, pack: null, parent: null, profile: null, entry: null, nexus: null, ...fields });
const content = (fileName, kind = "mods", id = "local:pack_1") => ({ id, kind, fileName });
const inPack = (file, kind = "mods") => `#modpacks/local%3Apack_1/content/${kind}/${file}`;

test("importing the route modules does nothing and gives the expected names", async () => {
  const fresh = await openPage(browser, {});
  const result = await fresh.page.evaluate(async () => {
    const touched = [];
    const watch = (owner, name) => {
      const original = owner[name];
      owner[name] = function (...args) {
        touched.push(name);
        return original.apply(this, args);
      };
    };
    for (const name of ["addEventListener"]) watch(EventTarget.prototype, name);
    for (const name of ["getItem", "setItem", "removeItem"]) watch(Storage.prototype, name);
    for (const name of ["pushState", "replaceState"]) watch(History.prototype, name);
    for (const name of ["setTimeout", "setInterval", "requestAnimationFrame", "fetch"]) watch(window, name);
    const changes = [];
    new MutationObserver((records) => changes.push(...records)).observe(document, { subtree: true, childList: true, attributes: true });
    const before = { href: location.href, markup: document.documentElement.outerHTML };
    const modules = await Promise.all(["/game-routes.js", "/modpacks.js", "/mods.js"].map((m) => import(m)));
    await new Promise((resolve) => queueMicrotask(resolve));
    return {
      touched,
      changes: changes.length,
      same: location.href === before.href && document.documentElement.outerHTML === before.markup,
      exports: modules.map((m) => Object.keys(m).sort()),
    };
  });
  assert.deepEqual(result.touched, []);
  assert.equal(result.changes, 0);
  assert.equal(result.same, true);
  assert.deepEqual(result.exports, [
    ["availableGameHash", "gameNav", "rdr2Enabled", "rdr2RouteFromHash", "steamGameRouteFromHash", "steamWorkspaceForRoute",
      "steamWorkspaces", "workspaceNav"],
    ["detailIdFromHash", "mountModpacks", "packContentFromHash"],
    ["addQuickAction", "applyImage", "canSwitchInstalledMod", "catalogCdnOrigin", "categoryWords", "curseForgeMediaOrigin",
      "formatDownloads", "installedIcon", "isProjectId", "modIcon", "modIdFromHash", "modLoaders", "modRouteFromHash",
      "mountMods", "paintQuickAction", "projectRow", "projectVersionRow", "versionFitsPack"],
  ]);
  await fresh.close();
});

test("the games table and the rail targets are fixed and cannot be changed by a module", async () => {
  const tables = await ui.page.evaluate(() => {
    const { steamWorkspaces, gameNav, rdr2Enabled } = window.routes;
    const frozen = (value) => Object.isFrozen(value) && Object.values(value).every((v) => typeof v !== "object" || frozen(v));
    try {
      steamWorkspaces[0].prefix = "xx";
      gameNav.minecraft.mods = "#elsewhere";
    } catch {
      // a strict caller is refused loudly; either way nothing changes
    }
    const refused = steamWorkspaces[0].prefix === "lc" && gameNav.minecraft.mods === "#mods";
    return { steamWorkspaces, gameNav, rdr2Enabled, frozen: frozen(steamWorkspaces) && frozen(gameNav), refused };
  });
  assert.equal(tables.rdr2Enabled, false);
  assert.deepEqual(tables.steamWorkspaces, [
    { key: "lethal-company", prefix: "lc", name: "Lethal Company" },
    { key: "repo", prefix: "repo", name: "R.E.P.O." },
    { key: "peak", prefix: "peak", name: "PEAK" },
    { key: "content-warning", prefix: "cw", name: "Content Warning" },
  ]);
  const rail = (game, modpacks, mods, settings) => ({ game, library: "#library", modpacks, mods, "game-settings": settings });
  assert.deepEqual(tables.gameNav, {
    minecraft: rail("#game", "#modpacks", "#mods", "#game-settings"),
    rdr2: rail("#rdr2", "#rdr2/modpacks", "#rdr2/mods", "#rdr2/settings"),
    "lethal-company": rail("#lethal-company", "#lethal-company/modpacks", "#lethal-company/mods", "#lethal-company/settings"),
    repo: rail("#repo", "#repo/modpacks", "#repo/mods", "#repo/settings"),
    peak: rail("#peak", "#peak/modpacks", "#peak/mods", "#peak/settings"),
    "content-warning": rail("#content-warning", "#content-warning/modpacks", "#content-warning/mods", "#content-warning/settings"),
  });
  assert.deepEqual([tables.frozen, tables.refused], [true, true]);
});

// Each row: the hash, which parser claims it (none: the router shows the Minecraft home or a start
// page and leaves the address), and the hash the router continues with when it is rewritten.
const routeTable = [
  // plain pages and the fallback belong to the router itself
  ["", null],
  ["#", null],
  ["#library", null],
  ["#mods", null],
  ["#game-settings", null],
  ["#nowhere", null],
  // the switched-off workspace lands on the library, whatever follows
  ["#rdr2", null, "#library"],
  ["#rdr2/mods", null, "#library"],
  ["#rdr2/", null, "#library"],
  [`#rdr2/modpacks/${hexPack}/mods/${hexEntry}`, null, "#library"],
  ["#rdr2/../../etc", null, "#library"],
  ["#rdr2x", null],
  ["#RDR2/mods", null],
  // Steam workspaces
  ["#repo", ["steam", steam("repo", "repo-home")]],
  ["#repo/", null],
  ["#repo//mods", null],
  ["#Repo", null],
  ["#cw", null],
  ["#peak/settings", ["steam", steam("peak", "peak-settings")]],
  ["#peak/settings/", null],
  ["#content-warning/mods", ["steam", steam("content-warning", "cw-mods")]],
  ["#content-warning/mods/", null],
  [`#lethal-company/modpacks/${hexPack}`, ["steam", steam("lethal-company", "lc-pack", { pack: hexPack })]],
  [`#lethal-company/modpacks/${hexPack.toUpperCase()}`, null],
  [`#lethal-company/modpacks/${hexPack.slice(1)}`, null],
  [`#lethal-company/modpacks/${hexPack}0`, null],
  [`#peak/modpacks/${hexPack}/mods/Author-Some_Mod`,
    ["steam", steam("peak", "peak-project", { parent: hexPack, fullName: "Author-Some_Mod" })]],
  [`#peak/modpacks/${hexPack}/mods/`, null],
  [`#peak/modpacks/${hexPack}/mods/Author.Mod`, null],
  [`#repo/mods/${"a".repeat(160)}`, ["steam", steam("repo", "repo-project", { fullName: "a".repeat(160) })]],
  [`#repo/mods/${"a".repeat(161)}`, null],
  ["#repo/mods/Author%2DMod", null],
  ["#repo/mods/<b>x</b>", null],
  // a Minecraft modpack
  ["#modpacks/local%3Apack_1", ["detail", "local:pack_1"]],
  ["#modpacks/existing%3aMy-Pack", ["detail", "existing:My-Pack"]],
  ["#modpacks/LOCAL%3Apack_1", ["detail", "LOCAL:pack_1"]],
  [`#modpacks/local%3A${"x".repeat(100)}`, ["detail", `local:${"x".repeat(100)}`]],
  [`#modpacks/local%3A${"x".repeat(101)}`, null],
  ["#modpacks/local:pack_1", null],
  ["#modpacks/local%3A", null],
  ["#modpacks/local%253Apack_1", null],
  ["#modpacks/remote%3Apack_1", null],
  ["#modpacks/local%3Apack.1", null],
  ["#modpacks/local%3Apack_1/", null],
  ["#modpacks/local%3Apack_1?x", null],
  ["#MODPACKS/local%3Apack_1", null],
  // a file installed in a modpack
  [inPack("Fabric%20API%200.92.jar"), ["content", content("Fabric API 0.92.jar")]],
  [inPack("sodium.jar", "MODS"), ["content", content("sodium.jar")]],
  [inPack("My%20World", "Worlds"), ["content", content("My World", "worlds")]],
  ["#modpacks/EXISTING%3aabc/content/shaders/x.zip", ["content", content("x.zip", "shaders", "EXISTING:abc")]],
  [inPack("shot.png", "screenshots"), null],
  [inPack("x.jar", "shaderpacks"), null],
  [inPack(encodeURIComponent("<img src=x onerror=alert(1)>.jar")), ["content", content("<img src=x onerror=alert(1)>.jar")]],
  [inPack("100%25%20legit%3F%23.jar"), ["content", content("100% legit?#.jar")]],
  [inPack("%F0%9F%98%80.zip"), ["content", content("\u{1F600}.zip")]],
  [inPack(".."), null],
  [inPack("%2E%2E"), null],
  [inPack("%2e"), null],
  [inPack("..."), ["content", content("...")]],
  [inPack("a:b.jar"), null],
  [inPack("C%3A"), null],
  [inPack("..%5C..%5Cevil.jar"), null],
  [inPack("..%2F..%2Fevil.jar"), null],
  [inPack("a%00.jar"), null],
  [inPack("a%1F.jar"), null],
  [inPack("a%0A.jar"), null],
  [inPack(""), null],
  [inPack("x.jar/"), null],
  [`#modpacks/local:pack_1/content/mods/x.jar`, null],
  [`#modpacks/local%3A${"x".repeat(101)}/content/mods/x.jar`, null],
  ["#modpacks/local%3Apack_1/Content/mods/x.jar", null],
  // bad escapes: a truncated one, a stray percent, an overlong form, half a surrogate pair
  [inPack("%E0%A4%A"), null],
  [inPack("100%.jar"), null],
  [inPack("%C0%AE%C0%AE"), null],
  [inPack("%ED%A0%80.jar"), null],
  // the decoded name and the address each have a length limit
  [inPack("a".repeat(255)), ["content", content("a".repeat(255))]],
  [inPack("a".repeat(256)), null],
  [inPack("%E4%B8%80".repeat(227)), ["content", content("\u4e00".repeat(227))]],
  [inPack("%E4%B8%80".repeat(228)), null],
  // a catalog project
  ["#mods/project/AbCd1234", ["mod", { kind: "mod", id: "AbCd1234" }]],
  ["#mods/project/mod/AbCd1234", ["mod", { kind: "mod", id: "AbCd1234" }]],
  ["#mods/project/shader/0000aaaa", ["mod", { kind: "shader", id: "0000aaaa" }]],
  ["#mods/project/resourcepack/ZZZZZZZZ", ["mod", { kind: "resourcepack", id: "ZZZZZZZZ" }]],
  ["#mods/project/datapack/12345678", ["mod", { kind: "datapack", id: "12345678" }]],
  ["#mods/project/MOD/AbCd1234", null],
  ["#mods/project/shaders/AbCd1234", null],
  ["#mods/project/AbCd123", null],
  ["#mods/project/AbCd12345", null],
  ["#mods/project/AbCd-234", null],
  ["#mods/project/AbCd\u0661\u0662\u0663\u0664", null],
  ["#mods/project/", null],
  ["#Mods/project/AbCd1234", null],
];

test("the route table: which parser claims a hash, and what every other one says", async () => {
  const results = await claimsOf(routeTable.map(([hash]) => hash));
  routeTable.forEach(([hash, claim, rewritten], i) => {
    const [by, value] = claim ?? [];
    const expected = {
      available: rewritten ?? hash,
      steam: null, rdr2: null, content: null, detail: null, mod: null, modId: null,
      ...(by ? { [by]: value } : {}),
      ...(by === "mod" ? { modId: value.id } : {}),
    };
    assert.deepEqual(results[i], expected, JSON.stringify(hash));
  });
});

test("a hostile size or a value that is no text gives no route and no failure", async () => {
  const huge = "a".repeat(1_000_000);
  const hashes = [
    `#modpacks/local%3A${huge}`,
    `#modpacks/local%3Apack_1/content/mods/${huge}`,
    `#modpacks/local%3Apack_1/content/mods/${"%".repeat(2048)}`,
    `#lethal-company/mods/${huge}`,
    `#lethal-company/modpacks/${hexPack}/mods/${huge}`,
    `#${huge}`,
    `#mods/project/${huge}`,
    `#rdr2/mods/nexus/${"9".repeat(100_000)}`,
  ];
  for (const result of await claimsOf(hashes)) {
    assert.deepEqual([result.steam, result.content, result.detail, result.mod], [null, null, null, null]);
  }
  const values = await ui.page.evaluate(() => {
    const r = window.routes;
    const parsers = ["steamGameRouteFromHash", "rdr2RouteFromHash", "packContentFromHash", "detailIdFromHash",
      "modRouteFromHash", "modIdFromHash", "steamWorkspaceForRoute"];
    const odd = [undefined, null, 42, {}, ["#repo"], { toString: () => "#repo" }];
    return {
      parsed: parsers.flatMap((name) => odd.map((v) => r[name](v))),
      available: odd.map((v) => r.availableGameHash(v) === v),
      nav: [r.workspaceNav(undefined), r.workspaceNav("game")],
      // only a script can hand over half a surrogate pair; the address bar turns it into U+FFFD
      halfPair: r.packContentFromHash("#modpacks/local%3Aa/content/mods/\uD800.jar"),
    };
  });
  assert.ok(values.parsed.every((v) => v === null));
  assert.ok(values.available.every(Boolean));
  assert.deepEqual(values.nav, [undefined, "game"]);
  assert.equal(values.halfPair, null);
});

test("addresses built the view's way and typed ones come back through the real address bar", async () => {
  const names = ["Fancy Mod ü 1.2.jar", "100% [beta] #2?.jar", "<img src=x onerror=alert(1)>.zip", "水.zip", "a'b\"c.jar"];
  const results = await ui.page.evaluate((names) => {
    const r = window.routes;
    const through = (hash) => {
      location.hash = hash;
      return location.hash;
    };
    const built = names.map((name) => {
      const hash = through(`#modpacks/${encodeURIComponent("existing:Pack_2")}/content/resourcepacks/${encodeURIComponent(name)}`);
      return r.packContentFromHash(hash);
    });
    const typed = {
      content: r.packContentFromHash(through("#modpacks/local%3apack/content/mods/Fancy Mod ü.jar")),
      detail: r.detailIdFromHash(through("#modpacks/existing%3aX")),
      steam: r.steamGameRouteFromHash(through("#peak/modpacks")),
    };
    history.replaceState(null, "", location.pathname);
    return { built, typed };
  }, names);
  assert.deepEqual(results.built, names.map((fileName) => ({ id: "existing:Pack_2", kind: "resourcepacks", fileName })));
  assert.deepEqual(results.typed, {
    content: { id: "local:pack", kind: "mods", fileName: "Fancy Mod ü.jar" },
    detail: "existing:X",
    steam: steam("peak", "peak-modpacks"),
  });
});

test("RDR2 addresses are parsed for the day the workspace is switched on", async () => {
  const cases = [
    ["#rdr2", rdr2("rdr2-home")],
    ["#rdr2/modpacks", rdr2("rdr2-modpacks")],
    ["#rdr2/mods", rdr2("rdr2-mods")],
    ["#rdr2/settings", rdr2("rdr2-settings")],
    [`#rdr2/modpacks/${hexPack}`, rdr2("rdr2-pack", { pack: hexPack })],
    [`#rdr2/modpacks/${hexPack}/mods/${hexEntry}`, rdr2("rdr2-mod-detail", { parent: hexPack, profile: hexPack, entry: hexEntry })],
    [`#rdr2/mods/${hexPack}/${hexEntry}`, rdr2("rdr2-mod-detail", { profile: hexPack, entry: hexEntry })],
    ["#rdr2/mods/nexus/1", rdr2("rdr2-mod-detail", { nexus: 1 })],
    ["#rdr2/mods/nexus/4294967295", rdr2("rdr2-mod-detail", { nexus: 4294967295 })],
    ["#rdr2/mods/nexus/4294967296", null],
    ["#rdr2/mods/nexus/9999999999", null],
    ["#rdr2/mods/nexus/12345678901", null],
    ["#rdr2/mods/nexus/0", null],
    ["#rdr2/mods/nexus/012", null],
    ["#rdr2/mods/nexus/1e3", null],
    ["#rdr2/mods/nexus/", null],
    [`#rdr2/modpacks/${hexPack.toUpperCase()}`, null],
    [`#rdr2/modpacks/${hexPack}/mods/`, null],
    [`#rdr2/mods/${hexPack}`, null],
    ["#rdr2/", null],
    ["#rdr2/modpacks/", null],
    ["#rdr2/settings/", null],
  ];
  const results = await call("rdr2RouteFromHash", cases.map(([hash]) => hash));
  cases.forEach(([hash, expected], i) => assert.deepEqual(results[i], expected, hash));
});

test("every route belongs to one rail entry and at most one workspace", async () => {
  const cases = [
    ["game", "game", null], ["library", "library", null], ["modpacks", "modpacks", null],
    ["modpack-detail", "modpacks", null], ["pack-content-detail", "modpacks", null], ["mods", "mods", null],
    ["mod-detail", "mods", null], ["game-settings", "game-settings", null],
    ["rdr2-home", "game", null], ["rdr2-modpacks", "modpacks", null], ["rdr2-pack", "modpacks", null],
    ["rdr2-mods", "mods", null], ["rdr2-mod-detail", "mods", null], ["rdr2-settings", "game-settings", null],
    ...["lc", "repo", "peak", "cw"].flatMap((p) => [
      [`${p}-home`, "game", p], [`${p}-modpacks`, "modpacks", p], [`${p}-pack`, "modpacks", p],
      [`${p}-mods`, "mods", p], [`${p}-project`, "mods", p], [`${p}-settings`, "game-settings", p],
    ]),
    ["lc", "lc", null], ["lcx-home", "lcx-home", null], ["LC-home", "LC-home", null], ["peak-", "peak-", "peak"],
  ];
  const names = cases.map(([route]) => route);
  const [nav, workspaces] = await Promise.all([call("workspaceNav", names), call("steamWorkspaceForRoute", names)]);
  cases.forEach(([route, entry, prefix], i) => {
    assert.equal(nav[i], entry, route);
    assert.equal(workspaces[i]?.prefix ?? null, prefix, route);
  });
});

test("each game's rail targets lead to routes that mark the same rail entry", async () => {
  const mismatches = await ui.page.evaluate(() => {
    const r = window.routes;
    const wrong = [];
    for (const [game, targets] of Object.entries(r.gameNav)) {
      for (const [entry, hash] of Object.entries(targets)) {
        if (game === "minecraft" || entry === "library") continue;
        const route = game === "rdr2" ? r.rdr2RouteFromHash(hash) : r.steamGameRouteFromHash(hash);
        const owner = game === "rdr2" ? "rdr2" : route?.game;
        if (!route || owner !== game || r.workspaceNav(route.route) !== entry) wrong.push(`${game} ${entry} ${hash}`);
      }
    }
    return wrong;
  });
  assert.deepEqual(mismatches, []);
});

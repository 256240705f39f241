// The preferences record: what a stored text gives, and how the store writes and tells.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage } from "./harness.mjs";

let browser;
let ui;
before(async () => {
  browser = await launchBrowser();
  ui = await openPage(browser, {});
  await ui.page.evaluate(async () => { window.prefs = await import("/launcher-preferences.js"); });
});
after(async () => {
  await ui?.close();
  await browser?.close();
});

const defaults = {
  startPage: "game", lastPage: "game", rememberWindow: false, windowSize: null, accent: "neutral", ambient: true,
  compactLists: false, reduceMotion: false, unreadBadge: true, localFailures: true, updateMode: "notify",
};

// Loads a record from a storage holding `text` under the key (undefined: nothing stored).
const loaded = (text) => ui.page.evaluate((text) => {
  const storage = { getItem: (key) => (key === window.prefs.preferencesKey && text !== null ? text : null), setItem() {} };
  return window.prefs.createLauncherPreferences(storage).get();
}, text ?? null);

test("a stored text gives the defaults, or loses only its bad fields", async () => {
  const padded = (json, length) => json + " ".repeat(length - json.length);
  const cases = [
    ["nothing stored", undefined, {}],
    ["empty", "", {}],
    ["damaged JSON", '{"accent":"ice"', {}],
    ["not an object", '["ice"]', {}],
    ["null", "null", {}],
    ["4,095 characters are read", padded('{"accent":"ice"}', 4095), { accent: "ice" }],
    ["4,096 characters are ignored whole", padded('{"accent":"ice"}', 4096), {}],
    ["wrong types", '{"ambient":"false","unreadBadge":0,"accent":"ICE","updateMode":["auto"],"lastPage":null}', {}],
    ["HTML-looking values", '{"startPage":"<img src=x onerror=alert(1)>","accent":"<b>amber</b>"}', {}],
    ["good and bad mixed", '{"accent":"violet","ambient":"yes","updateMode":"off","startPage":"nowhere"}',
      { accent: "violet", updateMode: "off" }],
    ["an old start page moves to last", '{"startPage":"mods","lastPage":"library"}', { startPage: "last", lastPage: "mods" }],
    ["last with a last page", '{"startPage":"last","lastPage":"game-settings"}', { startPage: "last", lastPage: "game-settings" }],
    ["a size without remembering", '{"rememberWindow":false,"windowSize":{"width":1000,"height":700}}', {}],
    ["a size remembered", '{"rememberWindow":true,"windowSize":{"width":1000,"height":700}}',
      { rememberWindow: true, windowSize: { width: 1000, height: 700 } }],
    ["too narrow", '{"rememberWindow":true,"windowSize":{"width":739,"height":700}}', { rememberWindow: true }],
    ["not whole", '{"rememberWindow":true,"windowSize":{"width":1000.5,"height":700}}', { rememberWindow: true }],
    ["too tall", '{"rememberWindow":true,"windowSize":{"width":1000,"height":2401}}', { rememberWindow: true }],
    ["numbers as texts", '{"rememberWindow":true,"windowSize":{"width":"1000","height":"700"}}', { rememberWindow: true }],
  ];
  for (const [name, text, changes] of cases) {
    assert.deepEqual(await loaded(text), { ...defaults, ...changes }, name);
  }
});

test("a storage that throws on reading gives the defaults", async () => {
  const record = await ui.page.evaluate(() => window.prefs.createLauncherPreferences({
    getItem() { throw new Error("denied"); }, setItem() { throw new Error("denied"); },
  }).get());
  assert.deepEqual(record, defaults);
});

test("set writes the compact record, tells the listeners in order, and skips unchanged values", async () => {
  const result = await ui.page.evaluate(() => {
    const writes = [];
    const heard = [];
    const store = window.prefs.createLauncherPreferences({ getItem: () => null, setItem: (k, v) => writes.push([k, v]) });
    store.subscribe((r) => heard.push(`a:${r.accent}`));
    const stop = store.subscribe((r) => heard.push(`b:${r.accent}`));
    const first = store.set({ accent: "amber", lastPage: "mods" });
    const same = store.set({ accent: "amber" });
    stop();
    const mutated = store.get();
    mutated.accent = "ice";
    const reset = store.reset();
    return { first, same, writes, heard, afterMutation: store.get().accent, reset };
  });
  assert.equal(result.first, true);
  assert.equal(result.same, true);
  assert.deepEqual(result.writes, [
    ["orvel.launcher.preferences.v1", '{"startPage":"game","lastPage":"mods","rememberWindow":false,"windowSize":null,"accent":"amber","ambient":true,"compactLists":false,"reduceMotion":false,"unreadBadge":true,"localFailures":true,"updateMode":"notify"}'],
    ["orvel.launcher.preferences.v1", JSON.stringify(defaults)],
  ]);
  assert.deepEqual(result.heard, ["a:neutral", "b:neutral", "a:amber", "b:amber", "a:neutral"]);
  assert.equal(result.afterMutation, "neutral", "get hands out copies");
  assert.equal(result.reset, true);
});

test("without a working storage the new values hold for the session and set says so", async () => {
  const result = await ui.page.evaluate(() => {
    const none = window.prefs.createLauncherPreferences();
    const failing = window.prefs.createLauncherPreferences({ getItem: () => null, setItem() { throw new Error("full"); } });
    return {
      unchanged: none.set({ accent: "neutral" }),
      changed: none.set({ accent: "ice" }),
      kept: none.get().accent,
      failing: failing.set({ reduceMotion: true }),
      failingKept: failing.get().reduceMotion,
    };
  });
  assert.deepEqual(result, { unchanged: true, changed: false, kept: "ice", failing: false, failingKept: true });
});

test("the start page and the root's appearance attributes follow the record", async () => {
  const result = await ui.page.evaluate(() => {
    const { startupPage, applyLauncherAppearance, defaults, windowPresets, startPages } = window.prefs;
    const root = document.createElement("div");
    const attributes = () => [...root.attributes].map((a) => `${a.name}=${a.value}`).sort();
    applyLauncherAppearance(root, { ...defaults, accent: "ice", reduceMotion: true, ambient: false, compactLists: true });
    const on = attributes();
    applyLauncherAppearance(root, defaults);
    return {
      on, off: attributes(),
      pages: [startupPage({ ...defaults, startPage: "last", lastPage: "mods" }), startupPage({ ...defaults, startPage: "library", lastPage: "mods" })],
      frozen: [Object.isFrozen(defaults), Object.isFrozen(windowPresets), windowPresets.wide.width, startPages.join()],
    };
  });
  assert.deepEqual(result.on, ["data-compact-lists=", "data-hide-ambient=", "data-launcher-accent=ice", "data-static-motion="]);
  assert.deepEqual(result.off, ["data-launcher-accent=neutral"]);
  assert.deepEqual(result.pages, ["mods", "library"]);
  assert.deepEqual(result.frozen, [true, true, 1440, "game,library,modpacks,mods,game-settings"]);
});

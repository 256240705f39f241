// The account bundle as the build makes it: one classic script that adds exactly one global,
// refuses the account entry points off the shell's own origin, and stays within its byte budget.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, openPage } from "./harness.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const folder = mkdtempSync(path.join(os.tmpdir(), "orvel-account-bundle-"));
const bundleFile = path.join(folder, "account.js");
execFileSync(process.execPath, [path.join(root, "tools/build_account.mjs"), path.join(root, "account/main.js"), bundleFile,
  "https://orvel-project.invalid", "sb_publishable_OrvelProjectNotCreatedYet000000",
  path.join(root, "tests/support/test-blocked-words.txt")], { stdio: "inherit" });
const bundle = readFileSync(bundleFile);

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => {
  await browser?.close();
  rmSync(folder, { recursive: true, force: true });
});

test("the built bundle defines one global and keeps the account to the shell's origin", async () => {
  // A budget against accidental weight (a whole icon set, a second copy of a library): the
  // libraries alone are about 400 KB, the account, Socials, groups and settings screens the rest.
  assert.ok(bundle.length <= 524_288, `account.js is ${bundle.length} bytes`);
  const ui = await openPage(browser, { markup: "<p>page</p>", files: { "/account.js": { body: bundle } } });
  try {
    const result = await ui.page.evaluate(async () => {
      const before = new Set(Object.getOwnPropertyNames(window));
      await new Promise((resolve, reject) => {
        const script = document.createElement("script");
        script.src = "/account.js";
        script.onload = resolve;
        script.onerror = reject;
        document.head.append(script);
      });
      const added = Object.getOwnPropertyNames(window).filter((name) => !before.has(name));
      const api = window.__ORVEL_DESIGN_ACCOUNT__;
      const refusals = [];
      for (const name of ["restorePreviewAccount", "openPreviewAccount", "openPreviewSocials"]) {
        try {
          api[name]();
          refusals.push(null);
        } catch (error) {
          refusals.push(error.message);
        }
      }
      return { added, functions: Object.keys(api).sort(), frozen: Object.isFrozen(api), refusals };
    });
    assert.deepEqual(result.added, ["__ORVEL_DESIGN_ACCOUNT__"]);
    assert.deepEqual(result.functions, ["getPublicLauncherBulletins", "getPublicLauncherStatus", "openPreviewAccount",
      "openPreviewSocials", "restorePreviewAccount"]);
    assert.equal(result.frozen, true);
    assert.deepEqual(result.refusals, Array(3).fill("Open the Orvel Windows app to sign in."));
  } finally {
    await ui.close();
  }
});

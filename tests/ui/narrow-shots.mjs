// Not a test: pictures of the page in headless Chromium with the inbox open and with the settings
// dialog, at the narrow widths the real window cannot reach (scripts/screenshots.sh runs it).
//   node tests/ui/narrow-shots.mjs <out-dir>
import path from "node:path";
import { launchBrowser, openPage } from "./harness.mjs";

const out = path.resolve(process.argv[2] ?? "build/screenshots");
const now = Date.parse("2026-03-01T12:00:00Z");
const inbox = JSON.stringify([
  { id: "n1", title: "Minecraft launch or game failed", tone: "error", kind: "failure", createdAt: now - 60000, read: false,
    message: "The game exited with code 1 before its window opened. See the launch console for the full log." },
  { id: "n2", title: "Updated to Orvel 0.1.77", message: "Your local data was kept.", tone: "success", kind: "update",
    createdAt: now - 3600000, read: false },
  { id: "n3", title: "Launcher maintenance", message: "", tone: "info", kind: "maintenance", createdAt: now - 86400000, read: true },
]);

const browser = await launchBrowser();
try {
  for (const width of [700, 360]) {
    const ui = await openPage(browser, {
      entry: true, viewport: { width, height: 720 }, reducedMotion: "reduce", clock: new Date(now),
      storage: { "orvel.launcher.notifications.v1": inbox },
    });
    const { page, clock } = ui;
    await page.reload();
    await clock.runFor(500);
    await page.click("#launcher-notifications-trigger");
    // The keyboard's ring on the first row, as a keyboard user sees it.
    await page.keyboard.press("Tab");
    await clock.runFor(300);
    await page.screenshot({ path: path.join(out, `chromium-inbox-${width}.png`) });
    await page.keyboard.press("Escape");
    await page.evaluate(() => { window.location.hash = "#library"; });
    await page.click("#launcher-settings-trigger");
    await clock.runFor(500);
    await page.screenshot({ path: path.join(out, `chromium-settings-${width}.png`) });
    await ui.context.close();
  }
} finally {
  await browser.close();
}

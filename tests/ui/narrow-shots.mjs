// Not a test: pictures of the page in headless Chromium with the inbox open and with the settings
// dialog, at the narrow widths the real window cannot reach (scripts/screenshots.sh runs it).
//   node tests/ui/narrow-shots.mjs <out-dir>
import path from "node:path";
import { launchBrowser, openPage, shippedElement } from "./harness.mjs";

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
  // The server dialog at the narrowest width, on the page's markup and style sheets with scripted
  // answers: the setup form, then a server online with its console open.
  const ui = await openPage(browser, {
    markup: `${await shippedElement("pack-host")}${await shippedElement("minecraft-host-dialog")}`,
    styles: ["/preview.css", "/minecraft-host.css"], viewport: { width: 360, height: 720 }, reducedMotion: "reduce",
  });
  const { page } = ui;
  await page.evaluate(async () => {
    const { mountMinecraftHost } = await import("/minecraft-host.js");
    window.host = mountMinecraftHost({ invoke: window.__harness.services.invoke });
    window.host.update({ id: "local:woven", name: "Woven" }, { packId: "local:woven", runId: "r1", status: "running" });
  });
  const online = {
    packId: "local:woven", sessionId: "s1", world: "Alpha", phase: "running", detail: "Server is ready on your local network.",
    address: "192.168.77.2:25565", canStop: true,
    lines: Array.from({ length: 24 }, (_, i) => `[12:00:${String(i).padStart(2, "0")}] [Server thread/INFO]: Preparing spawn area: ${i * 4}%`),
  };
  await ui.answer("minecraft_host_overview", "resolve", { worlds: ["Alpha", "beta"], maxRam: 10, reason: null, current: null });
  await page.click("#pack-host");
  await page.click("#minecraft-host-accept");
  await page.screenshot({ path: path.join(out, "chromium-host-setup-360.png") });
  await ui.answer("start_minecraft_host", "resolve", online);
  await page.click("#minecraft-host-start");
  await page.click("#minecraft-host-console-toggle");
  await page.screenshot({ path: path.join(out, "chromium-host-online-360.png") });
  await ui.context.close();
} finally {
  await browser.close();
}

// The local server panel on the page's markup with a scripted back end: the draw rules, the memory
// slider, stale answers, the poll's skip rules over Playwright's clock, start, stop, copy, the
// console's follow rule and the close-blocked notice.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, shippedElement, origin } from "./harness.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const markup = `
  ${await shippedElement("pack-host")}
  <dialog id="other-dialog"><p>Another dialog</p></dialog>
  ${await shippedElement("minecraft-host-dialog")}
`;
const styles = ["/preview.css", "/minecraft-host.css", "/__harness__/fixtures.css"];

const packA = { id: "local:alpha", name: "Alpha" };
const packB = { id: "local:beta", name: "Beta" };
const running = { packId: packA.id, runId: "r1", status: "running" };
const session = (pack, phase, { sessionId = 1, ...extra } = {}) => ({
  packId: pack.id, sessionId: `s-${pack.id}-${sessionId}`, world: "World One", phase,
  detail: { preparing: "Checking the world and preparing Minecraft…", running: "Server is ready on your local network.",
    stopping: "Saving and stopping the server…", stopped: "Server stopped. Your world has been saved.",
    failed: "Port 25570 could not be opened on this PC. Choose another port." }[phase],
  address: phase === "running" ? "192.168.77.2:25565" : null,
  canStop: phase === "running", lines: [], ...extra,
});
const overview = (extra = {}) => ({ worlds: ["World One", "World Two"], maxRam: 10, reason: null, current: null, ...extra });

async function mount({ desktop = true } = {}) {
  const ui = await openPage(browser, { markup, styles });
  ui.page.setDefaultTimeout(5000);
  await ui.page.evaluate(async (desktop) => {
    window.listeners = {};
    window.__ORVEL_SHELL__ = {
      listen(name, handler) {
        window.listeners[name] = handler;
        return Promise.resolve(() => {});
      },
    };
    const { mountMinecraftHost } = await import("/minecraft-host.js");
    const services = window.__harness.services;
    window.host = mountMinecraftHost({ invoke: desktop ? services.invoke : undefined, notify: services.notify });
  }, desktop);
  return ui;
}

const settle = (page) => page.evaluate(async () => { for (let i = 0; i < 20; i += 1) await Promise.resolve(); });
const update = (ui, pack, run) => ui.page.evaluate(([pack, run]) => window.host.update(pack, run), [pack, run]);

async function callsOf(ui, command, count = 1) {
  await ui.page.waitForFunction(({ command, count }) =>
    window.__harness.calls.filter((c) => c.command === command).length >= count, { command, count }, { polling: 10 });
  return (await ui.calls()).filter((c) => c.command === command);
}
const countOf = async (ui, command) => (await ui.calls()).filter((c) => c.command === command).length;
async function answerLast(ui, command, value, how = "resolve") {
  const calls = await callsOf(ui, command);
  const open = calls.filter((c) => !c.settled);
  assert.ok(open.length, `an unanswered ${command}`);
  if (how === "resolve") await ui.resolve(open[open.length - 1].id, value);
  else await ui.reject(open[open.length - 1].id, value);
  await settle(ui.page);
}

// Opens the dialog from the trigger and answers its overview.
async function openWith(ui, answer) {
  const before = await countOf(ui, "minecraft_host_overview");
  await ui.page.click("#pack-host");
  await callsOf(ui, "minecraft_host_overview", before + 1);
  await answerLast(ui, "minecraft_host_overview", answer);
}

function state(page) {
  return page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const shown = (id) => !el(id).hidden;
    return {
      trigger: shown("pack-host") ? el("pack-host").lastElementChild.textContent : null,
      live: el("pack-host").hasAttribute("data-live"),
      open: el("minecraft-host-dialog").open,
      phase: el("minecraft-host-dialog").dataset.phase ?? null,
      pack: el("minecraft-host-pack").textContent,
      title: el("minecraft-host-title").textContent,
      form: shown("minecraft-host-form"),
      panel: shown("minecraft-host-state") ? el("minecraft-host-state-title").textContent : null,
      world: el("minecraft-host-world-name").textContent,
      address: shown("minecraft-host-address-row") ? el("minecraft-host-address").textContent : null,
      join: shown("minecraft-host-join"),
      footer: el("minecraft-host-message").textContent,
      red: el("minecraft-host-message").hasAttribute("data-error"),
      start: el("minecraft-host-start").disabled ? "disabled" : "enabled",
      worldSelect: el("minecraft-host-world").disabled,
      stop: shown("minecraft-host-stop") ? (el("minecraft-host-stop").disabled ? "disabled" : "enabled") : null,
      back: shown("minecraft-host-back"),
    };
  });
}
const check = (page, on = true) => page.evaluate((on) => {
  const box = document.getElementById("minecraft-host-accept");
  if (box.checked !== on) box.click();
}, on);

test("the draw rules over the shown modpack, its run, the session and the overview", async () => {
  const ui = await mount();
  const { page } = ui;
  // No run, no session: nothing to offer.
  await update(ui, packA, null);
  assert.equal((await state(page)).trigger, null);
  await update(ui, packA, { ...running, status: "preparing" });
  assert.equal((await state(page)).trigger, null);

  const cases = [
    {
      name: "setup with worlds", answer: overview(),
      want: { trigger: "Host server", live: false, phase: "setup", title: "Host a server", form: true, panel: null, footer: "", start: "disabled", worldSelect: false, stop: null, back: false },
      eula: { start: "enabled" },
    },
    {
      name: "another modpack hosting", answer: overview({ current: session(packB, "running") }),
      want: { trigger: "Host server", form: false, panel: null, footer: "A different modpack is already hosting.", red: false, start: "disabled" },
      eula: { start: "disabled" },
    },
    {
      name: "another modpack's finished session", answer: overview({ current: session(packB, "stopped") }),
      want: { form: true, panel: null, footer: "" }, eula: { start: "enabled" },
    },
    {
      name: "the back end's reason", answer: overview({ maxRam: 1, reason: "Not enough RAM for both Minecraft and the server. Lower the client RAM in Game Settings." }),
      want: { form: false, footer: "Not enough RAM for both Minecraft and the server. Lower the client RAM in Game Settings.", start: "disabled" },
      eula: { start: "disabled" },
    },
    {
      name: "no worlds", answer: overview({ worlds: [] }),
      want: { form: true, footer: "No worlds found. Create a world in this modpack first.", start: "disabled", worldSelect: true },
      eula: { start: "disabled" },
    },
    {
      name: "own session preparing", answer: overview({ current: session(packA, "preparing") }),
      want: { trigger: "Manage server", live: true, phase: "preparing", title: "Orvel Host", form: false, panel: "Starting server", address: null, join: false, footer: "Checking the world and preparing Minecraft…", red: false, stop: "disabled", back: false },
    },
    {
      name: "own session running", answer: overview({ current: session(packA, "running") }),
      want: { trigger: "Manage server", live: true, panel: "Server online", world: "World One", address: "192.168.77.2:25565", join: true, footer: "Server is ready on your local network.", stop: "enabled", back: false },
    },
    {
      name: "own session running without an address", answer: overview({ current: session(packA, "running", { address: null }) }),
      want: { panel: "Server online", address: null, join: false, stop: "enabled" },
    },
    {
      name: "own session stopping", answer: overview({ current: session(packA, "stopping") }),
      want: { live: true, panel: "Saving world", stop: "disabled", back: false },
    },
    {
      name: "own session stopped", answer: overview({ current: session(packA, "stopped") }),
      want: { trigger: "Host server", live: false, phase: "stopped", title: "Orvel Host", form: false, panel: "Server stopped", stop: null, back: true, red: false },
    },
    {
      name: "own session failed", answer: overview({ current: session(packA, "failed") }),
      want: { panel: "Server couldn’t start", footer: "Port 25570 could not be opened on this PC. Choose another port.", red: true, stop: null, back: true },
    },
    {
      name: "a session phase the panel does not know", answer: overview({ current: session(packA, "rebooting") }),
      want: { panel: "Server", stop: null, back: true },
    },
  ];
  let n = 0;
  for (const { name, answer, want, eula } of cases) {
    // A modpack change closes the dialog and forgets the overview; each case starts clean.
    n += 1;
    const pack = { ...packA, name: `Alpha ${n}` };
    await update(ui, { id: `local:case-${n}` }, null);
    const mapped = JSON.parse(JSON.stringify(answer).replaceAll(packA.id, pack.id));
    await update(ui, pack, { ...running, packId: pack.id });
    await openWith(ui, mapped);
    const got = await state(page);
    for (const [key, value] of Object.entries(want)) assert.deepEqual(got[key], value, `${name}: ${key}`);
    assert.equal(got.pack, pack.name, `${name}: the modpack line`);
    if (eula) {
      await check(page);
      const checked = await state(page);
      for (const [key, value] of Object.entries(eula)) assert.deepEqual(checked[key], value, `${name}, EULA accepted: ${key}`);
    }
  }

  // The trigger stays while this modpack's server lives on after its game closed.
  await page.evaluate(() => document.getElementById("minecraft-host-dialog").close());
  await update(ui, packA, null);
  await page.evaluate(() => window.host.update(null, null));
  await update(ui, packA, running);
  await openWith(ui, overview({ current: session(packA, "running") }));
  await page.evaluate(() => document.getElementById("minecraft-host-dialog").close());
  await update(ui, packA, { ...running, status: "exited" });
  assert.deepEqual(Object.values(await state(page)).slice(0, 2), ["Manage server", true]);

  // A busy start disables what it depends on.
  await update(ui, packB, { ...running, packId: packB.id });
  await openWith(ui, overview());
  await check(page);
  await page.click("#minecraft-host-start");
  await callsOf(ui, "start_minecraft_host");
  const busy = await page.evaluate(() => ["minecraft-host-start", "minecraft-host-world", "minecraft-host-memory", "minecraft-host-players", "minecraft-host-port"]
    .map((id) => document.getElementById(id).disabled));
  assert.deepEqual(busy, [true, true, true, true, true]);
  await ui.close();
});

test("the memory slider follows maxRam, its fill set through the style variable", async () => {
  const ui = await mount();
  const { page } = ui;
  const rows = [
    // maxRam, max, value, disabled, fill
    [0, "2", "2", true, "0"],
    [1, "2", "2", true, "0"],
    [3, "3", "3", false, "1"],
    [10, "10", "4", false, "0.25"],
    [16, "16", "4", false, String(2 / 14)],
  ];
  for (const [maxRam, max, value, disabled, fill] of rows) {
    const pack = { id: `local:ram-${maxRam}`, name: `RAM ${maxRam}` };
    await update(ui, pack, { ...running, packId: pack.id });
    await openWith(ui, overview({ maxRam }));
    const got = await page.evaluate(() => {
      const memory = document.getElementById("minecraft-host-memory");
      return [memory.max, memory.value, memory.disabled, memory.style.getPropertyValue("--host-slider-progress"),
        document.getElementById("minecraft-host-memory-value").textContent, memory.getAttribute("aria-valuetext")];
    });
    assert.deepEqual(got, [max, value, disabled, fill, `${value} GB`, `${value} GB`], `maxRam ${maxRam}`);
  }
  // Arrow keys move the slider and its texts.
  await page.focus("#minecraft-host-memory");
  await page.keyboard.press("ArrowRight");
  await page.focus("#minecraft-host-players");
  await page.keyboard.press("ArrowLeft");
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById("minecraft-host-memory-value").textContent,
    document.getElementById("minecraft-host-players-value").textContent,
    document.getElementById("minecraft-host-players").style.getPropertyValue("--host-slider-progress"),
  ]), ["5 GB", "7", String(5 / 98)]);
  await ui.close();
});

test("worlds and console lines with markup are text; 2,048 worlds; damaged answers count as none", async () => {
  const ui = await mount();
  const { page } = ui;
  await update(ui, packA, running);
  const hostile = "<img src=x onerror=\"window.hacked=1\">\u001b[31mred";
  const many = Array.from({ length: 2050 }, (_, i) => `World ${String(i).padStart(4, "0")}`);
  await openWith(ui, overview({ worlds: [hostile, ...many] }));
  const options = await page.evaluate(() => [...document.getElementById("minecraft-host-world").options].map((o) => o.value));
  assert.equal(options.length, 2048);
  assert.equal(options[0], hostile);
  assert.equal(await page.evaluate(() => document.querySelectorAll("#minecraft-host-dialog img").length), 0);

  // A session answer in a shape the panel does not draw is no session.
  await check(page);
  await page.click("#minecraft-host-start");
  await answerLast(ui, "start_minecraft_host", { ...session(packA, "running"), world: hostile,
    lines: ["<b>bold</b>", 42, "x".repeat(5000)] });
  await page.click("#minecraft-host-console-toggle");
  const drawn = await page.evaluate(() => ({
    world: document.getElementById("minecraft-host-world-name").textContent,
    console: document.getElementById("minecraft-host-console").textContent,
    nodes: document.getElementById("minecraft-host-console").children.length,
    hacked: window.hacked ?? null,
  }));
  assert.equal(drawn.world, hostile);
  assert.equal(drawn.console, `<b>bold</b>\n\n${"x".repeat(1400)}`);
  assert.deepEqual([drawn.nodes, drawn.hacked], [0, null]);

  await page.clock.runFor(1250);
  await answerLast(ui, "minecraft_host_status", { packId: packA.id, phase: "running" });
  assert.equal((await state(page)).form, true, "a status without a session id is no session");
  await ui.close();
});

test("revision drops an overview answered after a modpack change and a poll answered after a start began", async () => {
  const ui = await mount();
  const { page } = ui;
  await update(ui, packA, running);
  await page.click("#pack-host");
  const [first] = await callsOf(ui, "minecraft_host_overview");
  // The modpack changes while the overview is on its way: the dialog closes, the answer is dropped.
  await update(ui, packB, { ...running, packId: packB.id });
  assert.equal((await state(page)).open, false);
  await ui.resolve(first.id, overview({ current: session(packA, "running") }));
  await settle(page);
  assert.deepEqual([(await state(page)).trigger, (await state(page)).live], ["Host server", false]);
  await page.click("#pack-host");
  await answerLast(ui, "minecraft_host_overview", overview());
  assert.equal((await state(page)).form, true);

  // A poll goes out, then a start begins before the poll is answered.
  await page.clock.runFor(1250);
  const [poll] = await callsOf(ui, "minecraft_host_status");
  await check(page);
  await page.click("#minecraft-host-start");
  await ui.resolve(poll.id, null);
  await settle(page);
  await answerLast(ui, "start_minecraft_host", session(packB, "preparing"));
  const after = await state(page);
  assert.deepEqual([after.panel, after.footer], ["Starting server", "Checking the world and preparing Minecraft…"]);
  // Nor does the poll in flight at the start come back as the status later.
  await page.clock.runFor(1250);
  await answerLast(ui, "minecraft_host_status", session(packB, "running"));
  assert.equal((await state(page)).panel, "Server online");
  await ui.close();
});

test("the poll's skip rules over a minute of clock", async () => {
  const ui = await mount();
  const { page } = ui;
  const minute = async () => {
    const before = await countOf(ui, "minecraft_host_status");
    for (let i = 0; i < 48; i += 1) {
      await page.clock.runFor(1250);
      await settle(page);
    }
    return (await countOf(ui, "minecraft_host_status")) - before;
  };
  await ui.answer("minecraft_host_status", "resolve", null);
  // Dialog closed, no live session known, the game not running: no poll.
  await update(ui, packA, null);
  assert.equal(await minute(), 0);
  // The game runs: a poll every tick.
  await update(ui, packA, running);
  assert.equal(await minute(), 48);
  // A live session of another modpack keeps the polls going after the game closed.
  await ui.answer("minecraft_host_status", "resolve", session(packB, "running"));
  await page.clock.runFor(1250);
  await settle(page);
  await update(ui, packA, null);
  assert.equal(await minute(), 48);
  // Once it ended, nothing is polled any more.
  await ui.answer("minecraft_host_status", "resolve", session(packB, "stopped"));
  await page.clock.runFor(1250);
  await settle(page);
  assert.equal(await minute(), 0);
  await ui.close();

  // One request at a time: a status that never answers holds every later tick; a start in flight too.
  const held = await mount();
  await update(held, packA, running);
  assert.equal(await (async () => {
    for (let i = 0; i < 48; i += 1) await held.page.clock.runFor(1250);
    return countOf(held, "minecraft_host_status");
  })(), 1);
  await held.close();

  const starting = await mount();
  await update(starting, packA, running);
  await openWith(starting, overview());
  await check(starting.page);
  await starting.page.click("#minecraft-host-start");
  await callsOf(starting, "start_minecraft_host");
  for (let i = 0; i < 48; i += 1) await starting.page.clock.runFor(1250);
  assert.equal(await countOf(starting, "minecraft_host_status"), 0);
  // A failed poll leaves the last status on view.
  await answerLast(starting, "start_minecraft_host", session(packA, "running"));
  await starting.page.clock.runFor(1250);
  await answerLast(starting, "minecraft_host_status", "Orvel Host is unavailable right now.", "reject");
  assert.equal((await state(starting.page)).panel, "Server online");
  await starting.close();

  // Without the bridge nothing is polled and the trigger never shows.
  const preview = await mount({ desktop: false });
  await update(preview, packA, running);
  for (let i = 0; i < 8; i += 1) await preview.page.clock.runFor(1250);
  assert.deepEqual([await countOf(preview, "minecraft_host_status"), (await state(preview.page)).trigger], [0, null]);
  await preview.close();
});

test("start submits the form's values, keeps its validity check and shows refusals verbatim", async () => {
  const ui = await mount();
  const { page } = ui;
  await update(ui, packA, running);
  // Opening is refused over another dialog.
  await page.evaluate(() => document.getElementById("other-dialog").showModal());
  await page.evaluate(() => document.getElementById("pack-host").click());
  assert.equal(await countOf(ui, "minecraft_host_overview"), 0);
  await page.evaluate(() => document.getElementById("other-dialog").close());

  await openWith(ui, overview());
  // Keyboard alone: the world, the EULA box, then Enter in the port field.
  await page.selectOption("#minecraft-host-world", "World Two");
  await page.focus("#minecraft-host-accept");
  await page.keyboard.press("Space");
  await page.fill("#minecraft-host-port", "80");
  await page.focus("#minecraft-host-port");
  await page.keyboard.press("Enter");
  await settle(page);
  assert.equal(await countOf(ui, "start_minecraft_host"), 0, "an out-of-range port is refused by the form");
  await page.fill("#minecraft-host-port", "25570");
  await page.keyboard.press("Enter");
  const [call] = await callsOf(ui, "start_minecraft_host");
  assert.deepEqual(call.args, { id: packA.id, options: { world: "World Two", memory: 4, players: 8, port: 25570, acceptedEula: true } });

  const refusals = [
    ["Leave this world and return to Minecraft's main menu before hosting.", "Leave this world and return to Minecraft's main menu before hosting."],
    [{ message: "Another Orvel Host session is active." }, "Another Orvel Host session is active."],
    [{ code: 7 }, "The server could not start."],
    [null, "The server could not start."],
  ];
  let first = true;
  for (const [reason, text] of refusals) {
    if (!first) {
      const before = await countOf(ui, "start_minecraft_host");
      await page.click("#minecraft-host-start");
      await callsOf(ui, "start_minecraft_host", before + 1);
    }
    first = false;
    await answerLast(ui, "start_minecraft_host", reason, "reject");
    const got = await state(page);
    assert.deepEqual([got.footer, got.red, got.form, got.start], [text, true, true, "enabled"], String(reason));
  }

  // "Read EULA": only a failure shows.
  await page.click("#minecraft-host-eula");
  await answerLast(ui, "open_minecraft_host_eula", null);
  assert.deepEqual(await state(page).then((s) => s.footer), "The server could not start.", "an opened EULA leaves the footer");
  await page.click("#minecraft-host-eula");
  await answerLast(ui, "open_minecraft_host_eula", 5, "reject");
  assert.equal((await state(page)).footer, "Could not open the Minecraft EULA.");
  // An overview that fails says so.
  await page.evaluate(() => document.getElementById("minecraft-host-dialog").close());
  await page.click("#pack-host");
  await answerLast(ui, "minecraft_host_overview", "That modpack is no longer available.", "reject");
  assert.deepEqual([(await state(page)).footer, (await state(page)).red, (await state(page)).form], ["That modpack is no longer available.", true, false]);
  await ui.close();
});

test("stop polls once when it is answered; \"Host another session\" returns to a fresh form; Escape closes", async () => {
  const ui = await mount();
  const { page } = ui;
  await update(ui, packA, running);
  // The trigger by keyboard.
  await page.focus("#pack-host");
  await page.keyboard.press("Enter");
  await answerLast(ui, "minecraft_host_overview", overview({ current: session(packA, "running") }));
  await page.focus("#minecraft-host-stop");
  await page.keyboard.press("Enter");
  const [stop] = await callsOf(ui, "stop_minecraft_host");
  assert.deepEqual(stop.args, { id: packA.id });
  assert.equal((await state(page)).stop, "disabled");
  assert.equal(await countOf(ui, "minecraft_host_status"), 0);
  await ui.resolve(stop.id, null);
  await answerLast(ui, "minecraft_host_status", session(packA, "stopping"));
  assert.deepEqual([(await state(page)).panel, (await state(page)).stop], ["Saving world", "disabled"]);

  await page.clock.runFor(1250);
  await answerLast(ui, "minecraft_host_status", session(packA, "stopped"));
  assert.deepEqual([(await state(page)).panel, (await state(page)).back], ["Server stopped", true]);
  await check(page);
  await page.click("#minecraft-host-console-toggle");
  await page.click("#minecraft-host-back");
  await answerLast(ui, "minecraft_host_overview", overview({ current: session(packA, "stopped") }));
  const fresh = await state(page);
  assert.deepEqual([fresh.form, fresh.panel, fresh.title, fresh.start], [true, null, "Host a server", "disabled"]);
  assert.equal(await page.evaluate(() => document.getElementById("minecraft-host-accept").checked), false);

  // A stop the back end refuses keeps its sentence in the footer.
  await page.clock.runFor(1250);
  await answerLast(ui, "minecraft_host_status", session(packA, "running", { sessionId: 2 }));
  await page.click("#minecraft-host-stop");
  await answerLast(ui, "stop_minecraft_host", "Wait for the server to finish downloading before closing Orvel.", "reject");
  await answerLast(ui, "minecraft_host_status", session(packA, "running", { sessionId: 2 }));
  assert.deepEqual([(await state(page)).footer, (await state(page)).red], ["Wait for the server to finish downloading before closing Orvel.", true]);

  await page.keyboard.press("Escape");
  assert.equal((await state(page)).open, false);
  await ui.close();
});

test("copy address writes the clipboard; a refusal selects the address", async () => {
  const ui = await mount();
  const { page } = ui;
  await ui.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  await update(ui, packA, running);
  await openWith(ui, overview({ current: session(packA, "running") }));
  await page.click("#minecraft-host-copy");
  await page.waitForFunction(() => document.getElementById("minecraft-host-message").textContent === "Server address copied.");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "192.168.77.2:25565");
  // A clipboard that refuses.
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new DOMException("denied", "NotAllowedError")); });
  await page.click("#minecraft-host-copy");
  await page.waitForFunction(() => document.getElementById("minecraft-host-message").textContent !== "Server address copied.");
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById("minecraft-host-message").textContent, String(window.getSelection()),
  ]), ["Address selected. Press Ctrl+C to copy.", "192.168.77.2:25565"]);
  // The note lasts while the session stays as it was; a new phase brings back its detail.
  await page.clock.runFor(1250);
  await answerLast(ui, "minecraft_host_status", session(packA, "running", { lines: ["[Server thread/INFO]: joined"] }));
  assert.equal((await state(page)).footer, "Address selected. Press Ctrl+C to copy.");
  await page.clock.runFor(1250);
  await answerLast(ui, "minecraft_host_status", session(packA, "stopping"));
  assert.equal((await state(page)).footer, "Saving and stopping the server…");
  await ui.close();
});

test("the console follows new lines only within 35 pixels of its end", async () => {
  const ui = await mount();
  const { page } = ui;
  const lines = (count, from = 0) => Array.from({ length: count }, (_, i) => `[Server thread/INFO]: line ${from + i}`);
  await update(ui, packA, running);
  await openWith(ui, overview({ current: session(packA, "running", { lines: [] }) }));
  await page.focus("#minecraft-host-console-toggle");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.getElementById("minecraft-host-console").textContent), "Waiting for server output…");
  assert.equal(await page.evaluate(() => document.getElementById("minecraft-host-console-toggle").getAttribute("aria-expanded")), "true");
  const poll = async (value) => {
    await page.clock.runFor(1250);
    await answerLast(ui, "minecraft_host_status", value);
  };
  await poll(session(packA, "running", { lines: lines(60) }));
  const gap = () => page.evaluate(() => {
    const c = document.getElementById("minecraft-host-console");
    return c.scrollHeight - c.scrollTop - c.clientHeight;
  });
  assert.ok(await gap() <= 1, "a console opened at the end stays there");
  await poll(session(packA, "running", { lines: lines(70) }));
  assert.ok(await gap() <= 1, "it follows new lines");
  // 30 pixels up still follows; 40 pixels up stays put.
  await page.evaluate(() => { const c = document.getElementById("minecraft-host-console"); c.scrollTop = c.scrollHeight - c.clientHeight - 30; });
  await poll(session(packA, "running", { lines: lines(80) }));
  assert.ok(await gap() <= 1, "within 35 px it follows");
  await page.evaluate(() => { const c = document.getElementById("minecraft-host-console"); c.scrollTop = c.scrollHeight - c.clientHeight - 40; });
  const top = await page.evaluate(() => document.getElementById("minecraft-host-console").scrollTop);
  await poll(session(packA, "running", { lines: lines(90) }));
  assert.equal(await page.evaluate(() => document.getElementById("minecraft-host-console").scrollTop), top);
  assert.ok(await gap() > 35);
  await ui.close();
});

test("a held-back close posts the back end's text as an Orvel Host notice and polls at once", async () => {
  const ui = await mount();
  const { page } = ui;
  await update(ui, packA, running);
  await page.evaluate(() => window.listeners["orvel-host-close-blocked"]({ payload: "Orvel is saving the world. You can close the launcher once the server stops." }));
  assert.deepEqual(await ui.notices(), [{ kind: "failure", tone: "info", title: "Orvel Host", message: "Orvel is saving the world. You can close the launcher once the server stops." }]);
  await answerLast(ui, "minecraft_host_status", session(packA, "stopping"));
  assert.deepEqual([(await state(page)).trigger, (await state(page)).live], ["Manage server", true]);
  await ui.close();
});

test("motion: the view change animates the height unless motion is off", async () => {
  for (const [reducedMotion, staticMotion, animated] of [["no-preference", false, true], ["reduce", false, false], ["no-preference", true, false]]) {
    const ui = await openPage(browser, { markup, styles, reducedMotion });
    await ui.page.evaluate(async (staticMotion) => {
      document.documentElement.toggleAttribute("data-static-motion", staticMotion);
      const { mountMinecraftHost } = await import("/minecraft-host.js");
      window.host = mountMinecraftHost({ invoke: window.__harness.services.invoke });
    }, staticMotion);
    await update(ui, packA, running);
    await openWith(ui, overview({ current: session(packA, "preparing") }));
    await ui.page.click("#minecraft-host-console-toggle");
    const got = await ui.page.evaluate(() => {
      const dialog = document.getElementById("minecraft-host-dialog");
      const dot = dialog.querySelector(".minecraft-host-dot");
      return {
        height: dialog.getAnimations().length > 0,
        layout: dialog.hasAttribute("data-layout-motion"),
        pulse: getComputedStyle(dot).animationName !== "none",
      };
    });
    assert.deepEqual(got, { height: animated, layout: animated, pulse: animated }, `${reducedMotion} ${staticMotion}`);
    await ui.close();
  }
});

// What the page tests share: Debian's Chromium through playwright-core, the settings page opened
// from its file with the fake bridge (fake_bridge.js) installed first, the page's timers on a
// paused clock that the tests move, and waits that poll for the awaited state instead of sleeping.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const root = join(here, "..", "..");
export const uiDir = join(root, "ui");
export const pageUrl = pathToFileURL(join(uiDir, "settings.html")).href;

const CHROMIUM = process.env.TAMBORO_CHROMIUM ?? "/usr/bin/chromium";
const LIMIT_MS = 15000; // only a guard against a hang

// A settings record as the app writes it.
export const storedSettings = Object.freeze({
  sensitivity: 0.075,
  cooldownMs: 750,
  volume: 0.8,
  enabled: false,
  detectionMode: "microphone",
  soundMode: "sexy",
  customSoundPath: null,
  bundle: "default",
  portRules: [
    { kind: "charging", bundle: "default", onConnect: true, onDisconnect: false },
    { kind: "usbStorage", bundle: "default", onConnect: false, onDisconnect: false },
  ],
  hideSupportPrompt: true,
  micAnalysis: "classic",
});

export const packs = Object.freeze({
  sexy: [
    { name: "sexy_01.mp3", isBundled: true, path: null },
    { name: "sexy_02.mp3", isBundled: true, path: null },
    { name: "mine.wav", isBundled: false, path: "/store/sexy/mine.wav" },
  ],
  halo: [{ name: "halo_01.mp3", isBundled: true, path: null }],
  pain: [{ name: "pain_01.mp3", isBundled: true, path: null }],
});

let browser;

// One browser for the tests of a file; each test opens its own context.
export function useBrowser() {
  before(async () => {
    assert.ok(existsSync(CHROMIUM), `${CHROMIUM} is missing: scripts/install-deps.sh installs Chromium`);
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      ignoreDefaultArgs: ["--hide-scrollbars"], // the page's own thin scroll bars take room as in the app
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
      ],
    });
  });
  after(async () => {
    await browser?.close();
  });
}

// Polls `check` (which throws while its state is not there yet) until it passes.
export async function eventually(check, limit = LIMIT_MS) {
  const deadline = Date.now() + limit;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, 15));
  }
}

// Opens the page. `options`: fake (the fake's setup, see fake_bridge.js; settings default to
// storedSettings and packs to packs), locale, waitForLoad (default true: returns once the first
// load has finished), beforeLoad(page) to prepare the page before it is opened, url (default
// the file).
// The context closes when the test ends; an uncaught page error fails the test.
export async function openSettings(t, options = {}) {
  const context = await browser.newContext({
    viewport: { width: 480, height: 620 },
    locale: options.locale ?? "en-US",
    reducedMotion: "reduce", // no transitions: the looks are read at once
  });
  const page = await context.newPage();
  const pageErrors = [];
  const consoleLines = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
  page.on("console", (message) => consoleLines.push(message.text()));
  t.after(async () => {
    await context.close();
    assert.deepEqual(pageErrors, [], "uncaught errors in the page");
  });

  await page.clock.install({ time: new Date("2030-01-01T00:00:00Z") });
  await page.clock.pauseAt(new Date("2030-01-01T01:00:00Z"));
  const setup = { settings: storedSettings, packs, ...options.fake };
  await page.addInitScript((value) => {
    window.__fakeSetup = value;
  }, setup);
  await page.addInitScript({ path: join(here, "fake_bridge.js") });
  if (options.beforeLoad) await options.beforeLoad(page);
  await page.goto(options.url ?? pageUrl);

  const fake = fakeOf(page);
  if (options.waitForLoad ?? true) await fake.waitForCall("get_slap_count");
  return { page, context, fake, consoleLines };
}

// The test's handle on window.__fake.
function fakeOf(page) {
  const fake = {
    calls: (cmd) => page.evaluate((name) => window.__fake.calls.filter((c) => !name || c.cmd === name), cmd ?? null),
    argsOf: async (cmd) => (await fake.calls(cmd)).map((c) => c.args),
    commandNames: async () => (await fake.calls()).map((c) => c.cmd),
    dialogCalls: () => page.evaluate(() => window.__fake.dialogCalls),
    state: () => page.evaluate(() => window.__fake.state),
    waitForCall: (cmd, count = 1) =>
      eventually(async () => {
        const calls = await fake.calls(cmd);
        assert.ok(calls.length >= count, `waiting for ${count} ${cmd}, have ${calls.length}`);
        return calls;
      }),
    setAnswer: (cmd, answer) => page.evaluate(([c, a]) => window.__fake.setAnswer(c, a), [cmd, answer]),
    fail: (cmd, error, once = false) => fake.setAnswer(cmd, { error, once }),
    queueDialog: (answer) => page.evaluate((a) => window.__fake.queueDialog(a), answer),
    hold: (cmd) => page.evaluate((c) => window.__fake.hold(c), cmd),
    release: (cmd, order) => page.evaluate(([c, o]) => window.__fake.release(c, o), [cmd, order]),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]),
    // Changes the app's settings (as the tray would) and announces them.
    changeSettings: (patch) =>
      page.evaluate((p) => {
        Object.assign(window.__fake.state.settings, p);
        window.__fake.emit("settings-changed", window.__fake.state.settings);
      }, patch),
    // Runs one reload that `change` sets off, to its end.
    reloadAfter: async (change) => {
      const before = (await fake.calls("get_slap_count")).length;
      await change();
      await fake.waitForCall("get_slap_count", before + 1);
    },
  };
  return fake;
}

export async function expectText(locator, text) {
  await eventually(async () => assert.equal(await locator.textContent(), text));
}

export async function expectClass(locator, name, present = true) {
  await eventually(async () => {
    const classes = ((await locator.getAttribute("class")) ?? "").split(/\s+/);
    assert.equal(classes.includes(name), present, `class ${name} ${present ? "missing" : "present"}`);
  });
}

// The texts of the sound list's rows (name, then badge), or its message.
export function soundRows(page) {
  return page.locator("#sound-list > li").evaluateAll((rows) => rows.map((row) => row.innerText.replace(/\s+/g, " ").trim()));
}

export async function expectRows(page, rows) {
  await eventually(async () => assert.deepEqual(await soundRows(page), rows));
}

export function readCsp() {
  const source = readFileSync(join(root, "src/platform/linux/web_window/page_guard.cpp"), "utf8");
  const match = source.match(/kContentSecurityPolicy\s*=\s*((?:\s*"[^"]*")+)/);
  assert.ok(match, "the window's content policy was not found in page_guard.cpp");
  return [...match[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]).join("");
}

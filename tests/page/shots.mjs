// Screenshots of the settings page with realistic data, for looking at it as a user would.
// Not a test. Usage: node tests/page/shots.mjs [folder]   (default /tmp/tamboro-page-shots)
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { openSettings, storedSettings, useBrowser } from "./harness.mjs";

const folder = process.argv[2] ?? "/tmp/tamboro-page-shots";
mkdirSync(folder, { recursive: true });
useBrowser();

const customFolder = "/home/ana/Music/Slaps";
const bundled = (pack, n) => Array.from({ length: n }, (_, i) => ({ name: `${pack}_${String(i + 1).padStart(2, "0")}.mp3`, isBundled: true, path: null }));
const user = (names) => names.map((name) => ({ name, isBundled: false, path: `/x/${name}` }));
const packs = {
  sexy: [...bundled("sexy", 14), ...user(["my_moan.wav"])],
  halo: [...bundled("halo", 12), ...user(["Door slam (take 3).wav", "<b>bold</b>.mp3"])],
  pain: bundled("pain", 10),
  [`custom:${customFolder}`]: user(["clap.mp3", "kick drum — deep.flac", "table knock 02.ogg", "a_very_long_recording_name_from_the_field_without_spaces.wav"]),
  shuffle: [...bundled("sexy", 3), ...bundled("halo", 3), ...bundled("pain", 3)],
};

// [file, settings, text size, what to do before the picture]
const shots = [
  ["off-sexy", { enabled: false, soundMode: "sexy", detectionMode: "accelerometer" }, 16],
  ["on-halo-selected", { enabled: true, soundMode: "halo", volume: 0.65, cooldownMs: 1200 }, 16, async (page) => {
    await page.locator(".sound-item", { hasText: "halo_03.mp3" }).click();
    await page.locator(".sound-item.selected").waitFor();
  }],
  ["on-strict-level", { enabled: true, soundMode: "halo", micAnalysis: "strict" }, 16, async (page) => {
    await page.evaluate(() => window.__fake.emit("input-level", { rms: 0.12, noiseFloor: 0.004, threshold: 0.008, crest: 3.1, counted: true }));
  }],
  ["on-custom", { enabled: true, soundMode: { custom: customFolder }, customSoundPath: customFolder }, 16, async (page) => {
    await page.locator(".content").evaluate((el) => el.scrollTo(0, 260));
  }],
  ["custom-bottom-saved", { enabled: true, soundMode: { custom: customFolder }, customSoundPath: customFolder }, 16, async (page) => {
    await page.locator(".content").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.locator("#save").click();
    await page.getByText("Saved ✓").waitFor();
  }],
  ["shuffle-keyboard", { enabled: false, soundMode: "shuffle" }, 16, async (page) => {
    for (let i = 0; i < 6; i++) await page.keyboard.press("Tab");
  }],
  ["custom-keyboard-import-failed", { enabled: true, soundMode: { custom: customFolder }, customSoundPath: customFolder }, 16, async (page) => {
    await page.evaluate(() => window.__fake.setAnswer("add_sounds_to_pack", { error: "Failed to copy '/home/ana/Downloads/bell.mp3': Permission denied" }));
    await page.evaluate(() => window.__fake.queueDialog({ value: ["/home/ana/Downloads/bell.mp3"] }));
    await page.getByRole("button", { name: "+ Add Sounds" }).click();
    await page.getByRole("alert").waitFor();
    await page.getByRole("button", { name: "+ Add Sounds" }).focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("ArrowDown");
    await page.locator("#sound-list").evaluate((el) => el.scrollIntoView({ block: "center" }));
  }],
  ["on-no-microphone-no-output", { enabled: true, soundMode: "halo" }, 16, async (page) => {
    await page.evaluate(() => window.__fake.emit("detector-state", { state: "no-microphone", output: "unavailable" }));
    await page.getByText("No microphone").waitFor();
  }],
  ["save-failed", { enabled: false, soundMode: "pain" }, 16, async (page) => {
    await page.evaluate(() => window.__fake.setAnswer("save_settings", { error: "disk full" }));
    await page.locator("#save").click();
    await page.getByText("Save failed").waitFor();
  }],
  ["app-on-bottom", { enabled: true, soundMode: "halo" }, 16, async (page) => {
    await page.getByRole("switch", { name: "Start at login" }).click();
    await page.locator("#autostart[aria-checked=true]").waitFor();
    await page.locator(".content").evaluate((el) => el.scrollTo(0, el.scrollHeight));
  }],
  ["app-refused-keyboard", { enabled: false, soundMode: "sexy" }, 16, async (page) => {
    await page.evaluate(() => window.__fake.setAnswer("set_autostart", { error: "Failed to write '/home/ana/.config/autostart/com.tamboro.desktop.desktop': Permission denied" }));
    await page.getByRole("switch", { name: "Start at login" }).press("Space");
    await page.locator("#autostart-error").waitFor();
    await page.locator(".content").evaluate((el) => el.scrollTo(0, el.scrollHeight));
  }],
  ["app-unavailable", { enabled: false, soundMode: "sexy" }, 16, async (page) => {
    await page.evaluate(() => window.__fake.setAnswer("get_autostart", { error: "Start at login is not available on this desktop" }));
    await page.evaluate(() => window.__fake.emit("settings-changed", {}));
    await page.locator("#autostart-note").waitFor();
    await page.locator(".content").evaluate((el) => el.scrollTo(0, el.scrollHeight));
  }],
  ["sexy-list-keyboard-selected", { enabled: true, soundMode: "sexy" }, 16, async (page) => {
    await page.getByRole("button", { name: "+ Add Sounds" }).focus();
    await page.keyboard.press("Shift+Tab");
    for (const key of ["End", "ArrowUp", "ArrowUp", "Enter", "ArrowDown"]) await page.keyboard.press(key);
    await page.locator(".sound-item.selected").waitFor();
    await page.locator("#sound-list").evaluate((el) => el.scrollIntoView({ block: "center" }));
  }],
  ["text-125-on-custom", { enabled: true, soundMode: { custom: customFolder }, customSoundPath: customFolder }, 20],
  ["text-125-bottom", { enabled: true, soundMode: "halo" }, 20, async (page) => {
    await page.getByRole("switch", { name: "Start at login" }).click();
    await page.locator("#autostart[aria-checked=true]").waitFor();
    await page.locator(".content").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.locator("#test").click();
  }],
  ["text-150-top-level", { enabled: true, soundMode: "halo" }, 24, async (page) => {
    await page.evaluate(() => window.__fake.emit("input-level", { rms: 0.05, noiseFloor: 0.004, threshold: 0.008, crest: 3.1, counted: false }));
  }],
  ["text-150-sounds", { enabled: true, soundMode: { custom: customFolder }, customSoundPath: customFolder }, 24, async (page) => {
    await page.locator("#sound-list").evaluate((el) => el.scrollIntoView({ block: "center" }));
  }],
];

for (const [file, settings, size, prepare] of shots) {
  test(file, async (t) => {
    const { page } = await openSettings(t, {
      fake: { settings: { ...storedSettings, ...settings }, packs, slapCount: 1234567 },
      beforeLoad: async (p) => {
        const cdp = await p.context().newCDPSession(p);
        await cdp.send("Page.setFontSizes", { fontSizes: { standard: size, fixed: size } });
      },
    });
    await page.locator(".sound-item").first().waitFor();
    if (prepare) await prepare(page);
    await page.screenshot({ path: join(folder, `${file}.png`) });
  });
}

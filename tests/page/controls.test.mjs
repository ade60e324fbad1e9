// The page's controls and its life: loading, reloading on "settings-changed", detection, the
// slap count, the test sound and Save, with their failures.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { eventually, expectClass, expectText, openSettings, soundRows, storedSettings, useBrowser } from "./harness.mjs";

useBrowser();

const markedModes = (page) =>
  page.locator(".toggle[data-mode][aria-pressed=true]").evaluateAll((els) => els.map((el) => el.dataset.mode));

describe("loading", () => {
  test("before the settings arrive the page shows its starting values and marks no detection means", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { hold: ["get_settings"] }, waitForLoad: false });
    await fake.waitForCall("get_detector_capabilities");
    assert.deepEqual(await markedModes(page), []);
    assert.equal(await page.locator("#state").textContent(), "Paused");
    assert.equal(await page.locator("#count").textContent(), "0");
    assert.equal(await page.locator("#sensitivity-value").textContent(), "87%");
    assert.equal(await page.locator("#volume-value").textContent(), "80%");
    assert.equal(await page.locator("#cooldown-value").textContent(), "300ms");
    assert.deepEqual(await page.locator(".pack[aria-pressed=true]").allTextContents(), ["💋 Sexy"]);
    assert.deepEqual(await soundRows(page), ["Loading sounds..."]);
    assert.equal(await page.title(), "Tamboro Settings");
    await fake.release("get_settings");
    await fake.waitForCall("get_slap_count");
    assert.deepEqual(await markedModes(page), ["microphone"]);
  });

  test("the first load asks for the settings and the capabilities together, the detector's state, start at login and a calibration that runs, then the sounds and the count", async (t) => {
    const { fake } = await openSettings(t);
    assert.deepEqual(await fake.commandNames(), [
      "get_settings",
      "get_detector_capabilities",
      "get_detector_state",
      "get_autostart",
      "get_calibration_progress",
      "get_app_version",
      "get_pack_sounds",
      "get_slap_count",
    ]);
  });

  // [failing command]
  for (const failing of ["get_settings", "get_detector_capabilities"]) {
    test(`a failing ${failing} changes nothing and is logged`, async (t) => {
      const { page, fake, consoleLines } = await openSettings(t);
      await page.getByRole("slider", { name: "Master Volume" }).fill("10");
      await page.clock.runFor(300);
      await fake.waitForCall("get_slap_count", 2);
      await fake.fail(failing, "the app is busy");
      await fake.changeSettings({ volume: 0.9, enabled: true, soundMode: "halo" });
      await eventually(() => assert.ok(consoleLines.includes("Failed to load settings: the app is busy")));
      assert.equal(await page.locator("#volume-value").textContent(), "10%");
      // The state comes from the detector's own report, which the failing load does not hold up.
      assert.equal(await page.locator("#state").textContent(), "Active");
      assert.equal(await page.locator("#sounds-title").textContent(), "Sounds (Sexy)");
    });
  }

  test("the header names the app's version once the app has told it", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { hold: ["get_app_version"] } });
    const version = page.locator(".header .version");
    assert.equal(await version.textContent(), "", "no version before the app answers");
    await fake.release("get_app_version");
    await expectText(version, "v1.0.0");
  });

  // [case, answer of get_app_version]
  const noVersion = [
    ["a failing answer", { error: "Unknown command: get_app_version" }],
    ["an answer without a version", { value: {} }],
    ["an empty version", { value: { version: " " } }],
    ["a version that is not text", { value: { version: 1 } }],
  ];
  for (const [name, answer] of noVersion) {
    test(`${name} leaves the header without a version`, async (t) => {
      const { page, fake } = await openSettings(t, { fake: { overrides: { get_app_version: answer } } });
      await fake.waitForCall("get_app_version");
      await fake.reloadAfter(() => fake.changeSettings({}));
      assert.equal(await page.locator(".header .version").textContent(), "");
    });
  }

  test("a settings-changed event from elsewhere shows the new settings", async (t) => {
    const { page, fake } = await openSettings(t);
    await fake.changeSettings({ enabled: true, volume: 0.25, cooldownMs: 1200, sensitivity: 0.255, detectionMode: "accelerometer", soundMode: "fart" });
    await expectText(page.locator("#sounds-title"), "Sounds (Fart)");
    await expectText(page.locator("#state"), "Active");
    assert.equal(await page.locator("#volume-value").textContent(), "25%");
    assert.equal(await page.locator("#cooldown-value").textContent(), "1200ms");
    assert.equal(await page.locator("#sensitivity-value").textContent(), "50%");
    assert.deepEqual(await markedModes(page), ["accelerometer"]);
  });

  test("a newer load is not overwritten by an older one that answers late", async (t) => {
    const { page, fake } = await openSettings(t);
    await fake.hold("get_settings");
    await fake.changeSettings({ volume: 0.1 });
    await fake.waitForCall("get_settings", 2);
    await fake.changeSettings({ volume: 0.3 });
    await fake.waitForCall("get_settings", 3);
    await fake.release("get_settings", "last");
    await fake.waitForCall("get_slap_count", 2);
    await expectText(page.locator("#volume-value"), "30%");
  });
});

describe("detector state", () => {
  // [reported state, text, dot class, warning]
  for (const [state, text, dotActive, warning] of [
    ["listening", "Active", true, false],
    ["paused", "Paused", false, false],
    ["no-microphone", "No microphone", false, true],
  ]) {
    test(`the app reporting ${state} reads "${text}"`, async (t) => {
      const { page, fake } = await openSettings(t, { fake: { settings: { ...storedSettings, enabled: true } } });
      await fake.emit("detector-state", { state, output: "ready" });
      await expectText(page.locator("#state"), text);
      await expectClass(page.locator("#status-dot"), "active", dotActive);
      await expectClass(page.locator("#state"), "warning", warning);
      assert.equal(await page.locator("#output-note").isVisible(), false);
    });
  }

  test("detection switched on with no microphone reads No microphone from the first load", async (t) => {
    const { page } = await openSettings(t, { fake: { settings: { ...storedSettings, enabled: true }, detector: "no-microphone" } });
    await expectText(page.locator("#state"), "No microphone");
    assert.equal(await page.locator("#toggle").textContent(), "⏸ Disable Detection");
  });

  test("a sound output that cannot open is shown beside the state until it can", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { output: "unavailable" } });
    await expectText(page.locator("#output-note"), "· No sound output");
    assert.equal(await page.locator("#output-note").isVisible(), true);
    await fake.emit("detector-state", { state: "paused", output: "ready" });
    await eventually(async () => assert.equal(await page.locator("#output-note").isVisible(), false));
  });

  // [means chosen, input the app reads, note shown]
  for (const [mode, input, shown] of [
    ["accelerometer", "microphone", true],
    ["accelerometer", "accelerometer", false],
    ["microphone", "microphone", false],
  ]) {
    test(`${mode} chosen while the app reads the ${input}: the stand-in note is ${shown ? "shown" : "hidden"}`, async (t) => {
      const { page } = await openSettings(t, {
        fake: { settings: { ...storedSettings, enabled: true, detectionMode: mode }, input },
      });
      await expectText(page.locator("#state"), "Active");
      assert.equal(await page.locator("#mode-note").isVisible(), shown);
      if (shown) await expectText(page.locator("#mode-note"), "No accelerometer can be read: listening with the microphone.");
    });
  }

  test("the stand-in note follows the accelerometer going and coming back", async (t) => {
    const { page, fake } = await openSettings(t, {
      fake: { settings: { ...storedSettings, enabled: true, detectionMode: "accelerometer" }, input: "accelerometer" },
    });
    await fake.emit("detector-state", { state: "listening", output: "ready", input: "microphone" });
    await eventually(async () => assert.equal(await page.locator("#mode-note").isVisible(), true));
    await fake.emit("detector-state", { state: "listening", output: "ready", input: "accelerometer" });
    await eventually(async () => assert.equal(await page.locator("#mode-note").isVisible(), false));
    // Paused, nothing is read: there is nothing to say.
    await fake.emit("detector-state", { state: "listening", output: "ready", input: "microphone" });
    await eventually(async () => assert.equal(await page.locator("#mode-note").isVisible(), true));
    await fake.emit("detector-state", { state: "paused", output: "ready" });
    await eventually(async () => assert.equal(await page.locator("#mode-note").isVisible(), false));
  });

  test("a state the page does not know changes nothing", async (t) => {
    const { page, fake } = await openSettings(t);
    await fake.emit("detector-state", { state: "dreaming", output: "ready" });
    await fake.emit("detector-state", null);
    await expectText(page.locator("#state"), "Paused");
  });
});

describe("detection", () => {
  // [detectionMode stored, marked]
  for (const [mode, marked] of [["accelerometer", ["accelerometer"]], ["microphone", ["microphone"]], [undefined, ["microphone"]]]) {
    test(`detectionMode ${mode ?? "absent"} marks ${marked}`, async (t) => {
      const { page } = await openSettings(t, { fake: { settings: { ...storedSettings, detectionMode: mode } } });
      assert.deepEqual(await markedModes(page), marked);
    });
  }

  test("the accelerometer, when not available, is dimmed and its button does nothing", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { accelerometerAvailable: false } });
    const button = page.getByRole("button", { name: "📱 Accelerometer" });
    const look = () => button.evaluate((el) => [getComputedStyle(el).opacity, getComputedStyle(el).cursor]);
    assert.deepEqual(await look(), ["0.4", "not-allowed"]);
    await button.click({ force: true }); // it only looks unavailable: a click reaches it
    await button.press("Enter");
    assert.deepEqual(await fake.calls("set_detection_mode"), []);
    assert.deepEqual(await markedModes(page), ["microphone"]);
  });

  test("a detection means pressed is marked and sent", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { accelerometerAvailable: true } });
    const accelerometer = page.getByRole("button", { name: "📱 Accelerometer" });
    assert.deepEqual(await accelerometer.evaluate((el) => [getComputedStyle(el).opacity, getComputedStyle(el).cursor]), ["1", "pointer"]);
    await accelerometer.click();
    assert.deepEqual(await markedModes(page), ["accelerometer"]);
    await page.getByRole("button", { name: "🎤 Microphone" }).click();
    assert.deepEqual(await markedModes(page), ["microphone"]);
    assert.deepEqual(await fake.argsOf("set_detection_mode"), [{ mode: "accelerometer" }, { mode: "microphone" }]);
  });

  const markedAnalysis = (page) =>
    page.locator(".toggle[data-analysis][aria-pressed=true]").evaluateAll((els) => els.map((el) => el.textContent));

  // [micAnalysis stored, marked]
  for (const [analysis, marked] of [
    ["strict", "Strict — ignores voices and music"],
    ["smart", "Smart — recommended: tells slaps from voices, music and typing"],
    ["classic", "Classic"],
    [undefined, "Classic"],
    ["loose", "Classic"],
  ]) {
    test(`micAnalysis ${analysis ?? "absent"} marks ${marked}`, async (t) => {
      const { page } = await openSettings(t, { fake: { settings: { ...storedSettings, micAnalysis: analysis } } });
      assert.deepEqual(await markedAnalysis(page), [marked]);
    });
  }

  test("a microphone analysis pressed is marked and sent, and Save carries it", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { echo: false } });
    const pressed = ["Strict — ignores voices and music", "Smart — recommended: tells slaps from voices, music and typing"];
    for (const [i, name] of pressed.entries()) {
      await page.getByRole("button", { name }).click();
      assert.deepEqual(await markedAnalysis(page), [name]);
      await page.getByRole("button", { name: "Save" }).click();
      await fake.waitForCall("save_settings", i + 1);
    }
    await page.getByRole("button", { name: "Classic" }).click();
    assert.deepEqual(await fake.argsOf("set_mic_analysis"), [{ value: "strict" }, { value: "smart" }, { value: "classic" }]);
    const saved = await fake.argsOf("save_settings");
    assert.deepEqual(saved.map(({ newSettings }) => newSettings.micAnalysis), ["strict", "smart"]);
  });

  test("the enable button shows the state the app answers", async (t) => {
    const { page, fake } = await openSettings(t);
    const button = page.locator("#toggle");
    assert.equal(await button.textContent(), "▶ Enable Detection");
    await expectClass(page.locator("#status-dot"), "active", false);
    await button.click();
    await expectText(button, "⏸ Disable Detection");
    assert.equal(await page.locator("#state").textContent(), "Active");
    await expectClass(page.locator("#status-dot"), "active");
    assert.equal(await button.evaluate((el) => getComputedStyle(el).backgroundColor), "rgba(255, 60, 60, 0.2)");
    assert.equal(await button.evaluate((el) => getComputedStyle(el).borderColor), "rgb(232, 93, 4)");
    await button.click();
    await expectText(button, "▶ Enable Detection");
    assert.equal(await page.locator("#state").textContent(), "Paused");
    assert.deepEqual(await fake.argsOf("toggle_enabled"), [{}, {}]);
  });

  test("a failing toggle leaves detection shown as it was", async (t) => {
    const { page, fake, consoleLines } = await openSettings(t);
    await fake.fail("toggle_enabled", "Sound manager unavailable: closed");
    await page.locator("#toggle").click();
    await eventually(() => assert.ok(consoleLines.includes("toggle_enabled: Sound manager unavailable: closed")));
    assert.equal(await page.locator("#toggle").textContent(), "▶ Enable Detection");
    assert.equal(await page.locator("#state").textContent(), "Paused");
  });
});

describe("slap count", () => {
  // [locale, count, shown]
  const cases = [
    ["en-US", 1234, "1,234"],
    ["en-US", 1234567, "1,234,567"],
    ["de-DE", 1234567, "1.234.567"],
    ["en-US", 0, "0"],
  ];
  for (const [locale, count, shown] of cases) {
    test(`${count} in ${locale} reads ${shown}, on load and on slap-count-changed`, async (t) => {
      const { page, fake } = await openSettings(t, { locale, fake: { slapCount: count } });
      assert.equal(await page.locator("#count").textContent(), shown);
      await fake.emit("slap-count-changed", count + 1);
      await fake.emit("slap-count-changed", count);
      await expectText(page.locator("#count"), shown);
    });
  }

  test("a slap-count-changed event without a number is ignored", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { slapCount: 5 } });
    await fake.emit("slap-count-changed", "<b>9</b>");
    await fake.emit("slap-count-changed", null);
    await fake.emit("slap-count-changed", 6);
    await expectText(page.locator("#count"), "6");
  });

  test("reset sends reset_slap_count and shows the count read after it", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { slapCount: 42 } });
    await page.getByRole("button", { name: "↺ Reset slap count" }).click();
    await expectText(page.locator("#count"), "0");
    const names = await fake.commandNames();
    assert.deepEqual(names.slice(names.indexOf("reset_slap_count")).filter((n) => n !== "get_settings"), ["reset_slap_count", "get_slap_count"]);
  });

  // [failing command, when, logged, count shown]
  const failures = [
    ["get_slap_count", "on load", "Failed to read slap count: no count", "0"],
    ["reset_slap_count", "on reset", "Failed to reset slap count: no count", "7"],
    // The reset itself went through, and its slap-count-changed event says so.
    ["get_slap_count", "after a reset", "Failed to reset slap count: no count", "0"],
  ];
  for (const [failing, when, logged, shown] of failures) {
    test(`a failing ${failing} ${when} is logged and the count stays`, async (t) => {
      const onLoad = when === "on load";
      const { page, fake, consoleLines } = await openSettings(t, {
        fake: { slapCount: 7, overrides: onLoad ? { [failing]: { error: "no count" } } : {} },
      });
      if (!onLoad) {
        await fake.fail(failing, "no count");
        await page.getByRole("button", { name: "↺ Reset slap count" }).click();
      }
      await eventually(() => assert.ok(consoleLines.includes(logged), consoleLines.join("\n")));
      await expectText(page.locator("#count"), shown);
    });
  }
});

describe("footer", () => {
  test("Test Sound sends test_sound and shows it for 300 ms", async (t) => {
    const { page, fake } = await openSettings(t);
    const button = page.getByRole("button", { name: "▶ Test Sound" });
    await button.click();
    assert.deepEqual(await fake.argsOf("test_sound"), [{}]);
    await expectClass(button, "testing");
    await page.clock.runFor(299);
    await expectClass(button, "testing");
    await page.clock.runFor(1);
    await expectClass(button, "testing", false);
  });

  test("a test sound that cannot play says why under the button for 4 s, and one that plays clears it", async (t) => {
    const { page, fake, consoleLines } = await openSettings(t);
    const button = page.getByRole("button", { name: "▶ Test Sound" });
    const reason = page.locator("#test-error");
    const why = "Failed to play sound: the audio output cannot open: Connection refused";
    assert.equal(await reason.isVisible(), false);
    await fake.fail("test_sound", why);
    await button.click();
    await expectText(reason, why);
    assert.equal(await reason.isVisible(), true);
    assert.equal(await reason.getAttribute("role"), "alert");
    const [under, shown] = [await button.boundingBox(), await reason.boundingBox()];
    assert.ok(shown.y >= under.y + under.height && Math.abs(shown.x - under.x) < 1, "under the button");
    assert.ok(consoleLines.includes(`test_sound: ${why}`));
    await page.clock.runFor(3999);
    assert.equal(await reason.isVisible(), true);
    await page.clock.runFor(1);
    await eventually(async () => assert.equal(await reason.isVisible(), false));

    // A second failure shows for its own 4 s; a test that plays takes it away at once.
    await button.click();
    await fake.waitForCall("test_sound", 2);
    await page.clock.runFor(3000);
    await button.click();
    await fake.waitForCall("test_sound", 3);
    await page.clock.runFor(3000);
    assert.equal(await reason.isVisible(), true, "the newer failure's time counts");
    await fake.setAnswer("test_sound", null);
    await button.click();
    await eventually(async () => assert.equal(await reason.isVisible(), false));
  });

  // [case, failing command, label, class, how long]
  const saves = [
    ["a save", null, "Saved ✓", "saved", 1500],
    ["a failed save", "save_settings", "Save failed", "failed", 2500],
    ["a save whose settings cannot be read back", "get_settings", "Saved ✓", "saved", 1500],
  ];
  for (const [name, failing, label, look, lasts] of saves) {
    test(`${name} reads "${label}" for ${lasts} ms`, async (t) => {
      const { page, fake, consoleLines } = await openSettings(t, { fake: { echo: false } });
      if (failing) await fake.fail(failing, "disk full");
      const save = page.locator("#save");
      await save.click();
      await expectText(save, label);
      await expectClass(save, look);
      await page.clock.runFor(lasts - 1);
      assert.equal(await save.textContent(), label);
      await page.clock.runFor(1);
      await expectText(save, "Save");
      await expectClass(save, look, false);
      if (failing) assert.ok(consoleLines.includes("save_settings: disk full"), consoleLines.join("\n"));
      if (failing !== "save_settings") assert.equal((await fake.calls("get_settings")).length, 2, "the settings are read after the save");
    });
  }

  // [change made on the page, its command, what the app could not write]
  for (const [name, act, command, unsaved] of [
    ["the volume slider", (page) => page.getByRole("slider", { name: "Master Volume" }).fill("35"), "set_volume", "settings"],
    ["the detection toggle", (page) => page.locator("#toggle").click(), "toggle_enabled", "settings"],
    ["a pack", (page) => page.getByRole("button", { name: "😈 Evil" }).click(), "set_sound_mode", "settings"],
    ["Reset slap count", (page) => page.getByRole("button", { name: "↺ Reset slap count" }).click(), "reset_slap_count", "the slap count"],
  ]) {
    test(`${name} whose change cannot be written to disk shows "Save failed" with the reason`, async (t) => {
      const { page, fake } = await openSettings(t);
      const reason = `Failed to save ${unsaved}: No space left on device`;
      await fake.fail(command, reason);
      await act(page);
      await page.clock.runFor(300);
      const save = page.locator("#save");
      await expectText(save, "Save failed");
      assert.equal(await save.getAttribute("title"), reason);
    });
  }

  test("the looks of the footer's states", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { echo: false } });
    const save = page.locator("#save");
    const colours = () => save.evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).borderTopColor]);
    await save.click();
    await expectText(save, "Saved ✓");
    assert.deepEqual(await colours(), ["rgb(56, 176, 0)", "rgb(56, 176, 0)"]);
    await fake.fail("save_settings", "disk full");
    await save.click();
    await expectText(save, "Save failed");
    assert.equal((await colours())[1], "rgb(247, 127, 0)");
    await page.clock.runFor(1500);
    assert.equal(await save.textContent(), "Save failed", "a second press restarts the time shown");
  });

  test("Save before the settings could be read sends nothing", async (t) => {
    const { page, fake, consoleLines } = await openSettings(t, {
      fake: { overrides: { get_settings: { error: "not yet" } } },
      waitForLoad: false,
    });
    await eventually(() => assert.ok(consoleLines.includes("Failed to load settings: not yet")));
    await page.locator("#save").click();
    await expectText(page.locator("#save"), "Save failed");
    assert.deepEqual(await fake.calls("save_settings"), []);
  });

  test("Save keeps the page's current choices", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { echo: false, accelerometerAvailable: true } });
    await page.getByRole("button", { name: "😈 Evil" }).click();
    await page.getByRole("button", { name: "📱 Accelerometer" }).click();
    await page.locator("#toggle").click();
    await expectText(page.locator("#state"), "Active");
    await page.getByRole("slider", { name: "Sensitivity" }).fill("100");
    await page.getByRole("slider", { name: "Master Volume" }).fill("35");
    await page.getByRole("slider", { name: "Cooldown" }).fill("450");
    await page.locator("#save").click();
    const [{ newSettings }] = await fake.argsOf("save_settings");
    assert.deepEqual(newSettings, {
      ...storedSettings,
      sensitivity: 0.01,
      cooldownMs: 450,
      volume: 0.35,
      enabled: true,
      detectionMode: "accelerometer",
      soundMode: "evilLaugh",
    });
  });
});

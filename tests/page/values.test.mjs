// Values between the settings record and the page: what a stored record shows, what Save sends,
// how soundMode forms choose a pack, and the sliders' 300 ms debounce.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { eventually, expectText, openSettings, storedSettings, useBrowser } from "./harness.mjs";

useBrowser();

// {slider: [text, handle position]}; the slider's value text, which assistive technology reads,
// must say what the text says.
async function shownValues(page) {
  const shown = await page.evaluate(() =>
    Object.fromEntries(
      ["sensitivity", "volume", "cooldown"].map((id) => {
        const slider = document.getElementById(id);
        const text = document.getElementById(`${id}-value`).textContent;
        return [id, [text, Number(slider.value), slider.getAttribute("aria-valuetext")]];
      }),
    ),
  );
  for (const [id, [text, , valueText]] of Object.entries(shown)) assert.equal(valueText, text, `${id}'s value text`);
  return Object.fromEntries(Object.entries(shown).map(([id, [text, position]]) => [id, [text, position]]));
}

describe("a stored record is shown", () => {
  // [case, record fields, {slider: [text, handle position]}]
  const cases = [
    ["the defaults", {}, { sensitivity: ["87%", 87], volume: ["80%", 80], cooldown: ["750ms", 750] }],
    ["the least sensitive threshold, with the handle at its left end", { sensitivity: 0.5 }, { sensitivity: ["0%", 1] }],
    ["the most sensitive threshold", { sensitivity: 0.01 }, { sensitivity: ["100%", 100] }],
    ["a threshold below the range as 100%", { sensitivity: 0.005 }, { sensitivity: ["100%", 100] }],
    ["the threshold of 1%", { sensitivity: 0.4951 }, { sensitivity: ["1%", 1] }],
    ["a threshold of zero as the default", { sensitivity: 0 }, { sensitivity: ["87%", 87] }],
    ["no threshold as the default", { sensitivity: null }, { sensitivity: ["87%", 87] }],
    ["a threshold stored as a 32-bit float", { sensitivity: 0.07370000332593918 }, { sensitivity: ["87%", 87] }],
    ["a volume of 0 as 0%", { volume: 0 }, { volume: ["0%", 0] }],
    ["no volume as 80%", { volume: null }, { volume: ["80%", 80] }],
    ["a volume halfway between two percentages, rounded up", { volume: 0.285 }, { volume: ["29%", 29] }],
    ["a volume stored as a 32-bit float", { volume: 0.5699999928474426 }, { volume: ["57%", 57] }],
    ["full volume", { volume: 1 }, { volume: ["100%", 100] }],
    ["a cooldown beyond the slider, with the handle at its right end", { cooldownMs: 3000 }, { cooldown: ["3000ms", 2000] }],
    ["a cooldown of zero as 2000ms", { cooldownMs: 0 }, { cooldown: ["2000ms", 2000] }],
    ["no cooldown as 2000ms", { cooldownMs: null }, { cooldown: ["2000ms", 2000] }],
    ["the shortest cooldown", { cooldownMs: 100 }, { cooldown: ["100ms", 100] }],
  ];
  for (const [name, fields, expected] of cases) {
    test(name, async (t) => {
      const { page } = await openSettings(t, { fake: { settings: { ...storedSettings, ...fields } } });
      const shown = await shownValues(page);
      for (const [slider, value] of Object.entries(expected)) assert.deepEqual(shown[slider], value, slider);
    });
  }
});

describe("Save sends the whole record as the page shows it", () => {
  const base = storedSettings;
  // [case, stored fields, what Save sends differently from the stored record]
  const cases = [
    ["the stored record unchanged, apart from the threshold of the shown percentage", {}, { sensitivity: 0.0737 }],
    ["a volume of 0 kept", { volume: 0 }, { sensitivity: 0.0737, volume: 0 }],
    ["a cooldown beyond the slider as the slider's end", { cooldownMs: 3000 }, { sensitivity: 0.0737, cooldownMs: 2000 }],
    ["the custom pack without a folder", { soundMode: { custom: "" } }, { sensitivity: 0.0737 }],
    [
      "the custom pack with its folder",
      { soundMode: { custom: "/home/ana/Sounds" } },
      { sensitivity: 0.0737, customSoundPath: "/home/ana/Sounds" },
    ],
    [
      "the custom pack whose folder is only in customSoundPath",
      { soundMode: { custom: "" }, customSoundPath: "/home/ana/Sounds" },
      { sensitivity: 0.0737, soundMode: { custom: "/home/ana/Sounds" } },
    ],
    ["a fixed pack with the last custom folder kept", { soundMode: "comboHit", customSoundPath: "/old" }, { sensitivity: 0.0737 }],
    ["the accelerometer kept though it is not available", { detectionMode: "accelerometer" }, { sensitivity: 0.0737 }],
    ["detection on", { enabled: true }, { sensitivity: 0.0737 }],
    [
      "the defaults for the keys the page does not edit when they are missing",
      { bundle: undefined, portRules: undefined, hideSupportPrompt: undefined },
      { sensitivity: 0.0737, bundle: "default", portRules: [], hideSupportPrompt: false },
    ],
    ["an empty bundle as the default one", { bundle: "" }, { sensitivity: 0.0737, bundle: "default" }],
    ["the strict microphone analysis kept", { micAnalysis: "strict" }, { sensitivity: 0.0737 }],
    ["the smart microphone analysis kept", { micAnalysis: "smart" }, { sensitivity: 0.0737 }],
    [
      "what calibration learnt kept, after the record's own keys",
      { sensitivity: 0.0198, calibration: { levels: [0.031, 0.042, 0.036], analysis: "classic", sensitivity: 0.0198 } },
      {},
    ],
    ["a record without a microphone analysis as the classic one", { micAnalysis: undefined }, { sensitivity: 0.0737, micAnalysis: "classic" }],
  ];
  for (const [name, fields, changes] of cases) {
    test(name, async (t) => {
      const stored = { ...base, ...fields };
      const { page, fake } = await openSettings(t, { fake: { settings: stored } });
      await page.getByRole("button", { name: "Save" }).click();
      const [{ newSettings }] = await fake.argsOf("save_settings").then((all) => (assert.equal(all.length, 1), all));
      const expected = { ...base, ...fields, ...changes };
      const keys = [...Object.keys(base), ...("calibration" in fields ? ["calibration"] : [])];
      assert.deepEqual(Object.keys(newSettings), keys, "keys in the record's order");
      assert.deepEqual(newSettings, expected);
    });
  }
});

describe("soundMode forms choose a pack", () => {
  // [case, record fields, chosen key, list title, folder field]
  const cases = [
    ["a fixed pack", { soundMode: "halo" }, "halo", "Sounds (Halo)", ""],
    ["a pack whose key has an inner capital", { soundMode: "evilLaugh" }, "evilLaugh", "Sounds (EvilLaugh)", ""],
    ["shuffle", { soundMode: "shuffle" }, "shuffle", "Sounds (Shuffle)", ""],
    ["an unknown text as Sexy", { soundMode: "loud" }, "sexy", "Sounds (Sexy)", ""],
    ["a bare custom text as Sexy", { soundMode: "custom" }, "sexy", "Sounds (Sexy)", ""],
    ["a pack name in the wrong case as Sexy", { soundMode: "Halo" }, "sexy", "Sounds (Sexy)", ""],
    ["an object without a custom member as Sexy", { soundMode: { halo: null } }, "sexy", "Sounds (Sexy)", ""],
    ["an empty custom object", { soundMode: { custom: "" } }, "custom", "Sounds (Custom)", ""],
    ["a custom folder", { soundMode: { custom: "/music/slaps" } }, "custom", "Sounds (Custom)", "/music/slaps"],
    [
      "an empty custom object with a stored folder",
      { soundMode: { custom: "" }, customSoundPath: "/music/kept" },
      "custom",
      "Sounds (Custom)",
      "/music/kept",
    ],
    [
      "a stored folder beside a fixed pack, kept in the hidden field for Custom",
      { soundMode: "pain", customSoundPath: "/music/kept" },
      "pain",
      "Sounds (Pain)",
      "/music/kept",
    ],
  ];
  for (const [name, fields, key, title, folder] of cases) {
    test(name, async (t) => {
      const { page, fake } = await openSettings(t, { fake: { settings: { ...storedSettings, ...fields } } });
      const marked = await page.locator(".pack[aria-pressed=true]").evaluateAll((els) => els.map((el) => el.dataset.key));
      assert.deepEqual(marked, [key]);
      assert.equal(await page.locator("#sounds-title").textContent(), title);
      assert.equal(await page.locator("#folder-path").inputValue(), folder);
      assert.equal(await page.locator("#folder-row").isVisible(), key === "custom");
      assert.equal(await page.getByRole("button", { name: "+ Add Sounds" }).isVisible(), key !== "shuffle");
      assert.deepEqual(await fake.argsOf("get_pack_sounds"), [{ mode: key }]);
    });
  }

  test("an empty custom object leaves the folder field as it was", async (t) => {
    const { page, fake } = await openSettings(t, {
      fake: { settings: { ...storedSettings, soundMode: { custom: "/music/first" } } },
    });
    await fake.reloadAfter(() => fake.changeSettings({ soundMode: { custom: "" }, customSoundPath: null }));
    assert.equal(await page.locator("#folder-path").inputValue(), "/music/first");
    await fake.reloadAfter(() => fake.changeSettings({ soundMode: "halo" }));
    assert.equal(await page.locator("#folder-path").inputValue(), "/music/first");
    assert.equal(await page.locator("#folder-row").isVisible(), false);
  });
});

describe("sliders send their value 300 ms after the last movement", () => {
  // [slider, label, position, text, command, argument]
  const cases = [
    ["sensitivity", "Sensitivity", "50", "50%", "set_sensitivity", 0.255],
    ["sensitivity", "Sensitivity", "100", "100%", "set_sensitivity", 0.01],
    ["sensitivity", "Sensitivity", "1", "1%", "set_sensitivity", 0.4951],
    ["volume", "Master Volume", "0", "0%", "set_volume", 0],
    ["volume", "Master Volume", "57", "57%", "set_volume", 0.57],
    ["cooldown", "Cooldown", "1250", "1250ms", "set_cooldown", 1250],
    ["cooldown", "Cooldown", "100", "100ms", "set_cooldown", 100],
  ];
  for (const [id, label, position, text, command, argument] of cases) {
    test(`${label} at ${position}`, async (t) => {
      const { page, fake } = await openSettings(t);
      await page.getByRole("slider", { name: label }).fill(position);
      assert.equal(await page.locator(`#${id}-value`).textContent(), text, "the text follows at once");
      await page.clock.runFor(299);
      assert.deepEqual(await fake.calls(command), []);
      await page.clock.runFor(1);
      assert.deepEqual(await fake.argsOf(command), [{ value: argument }]);
      await page.clock.runFor(2000);
      assert.equal((await fake.calls(command)).length, 1);
    });
  }

  test("every movement restarts the wait, and the latest value is sent once", async (t) => {
    const { page, fake } = await openSettings(t);
    const slider = page.getByRole("slider", { name: "Master Volume" });
    await slider.fill("40");
    await page.clock.runFor(200);
    await slider.fill("45");
    await page.clock.runFor(200);
    await page.keyboard.press("ArrowRight"); // the focus is on the slider after fill
    await page.clock.runFor(299);
    assert.deepEqual(await fake.calls("set_volume"), []);
    await page.clock.runFor(1);
    assert.deepEqual(await fake.argsOf("set_volume"), [{ value: 0.46 }]);
  });

  test("two sliders moved within 300 ms are each sent once, and both values stay", async (t) => {
    const { page, fake } = await openSettings(t);
    await page.getByRole("slider", { name: "Master Volume" }).fill("30");
    await page.clock.runFor(100);
    await page.getByRole("slider", { name: "Cooldown" }).fill("1500");
    // The volume goes first; the app's "settings-changed" answer reloads the page while the
    // cooldown is still waiting.
    await page.clock.runFor(200);
    await fake.waitForCall("get_slap_count", 2);
    await page.clock.runFor(100);
    await page.clock.runFor(1000);
    assert.deepEqual(await fake.argsOf("set_volume"), [{ value: 0.3 }]);
    assert.deepEqual(await fake.argsOf("set_cooldown"), [{ value: 1500 }]);
    await expectText(page.locator("#volume-value"), "30%");
    await expectText(page.locator("#cooldown-value"), "1500ms");
    assert.equal(await page.locator("#cooldown").inputValue(), "1500");
  });

  test("a reload keeps a slider's value that is still on its way", async (t) => {
    const { page, fake } = await openSettings(t);
    await page.getByRole("slider", { name: "Sensitivity" }).fill("20");
    await fake.reloadAfter(() => fake.changeSettings({ enabled: true, volume: 0.5 }));
    assert.equal(await page.locator("#sensitivity-value").textContent(), "20%");
    assert.equal(await page.locator("#volume-value").textContent(), "50%", "the other sliders follow the app");
    await page.clock.runFor(300);
    assert.deepEqual(await fake.argsOf("set_sensitivity"), [{ value: 0.402 }]);
  });

  test("a reload after the send shows the app's value again", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { echo: false } });
    await page.getByRole("slider", { name: "Cooldown" }).fill("1800");
    await page.clock.runFor(300);
    await fake.waitForCall("set_cooldown");
    await fake.reloadAfter(() => fake.changeSettings({ cooldownMs: 900 }));
    await eventually(async () => assert.equal(await page.locator("#cooldown-value").textContent(), "900ms"));
  });
});

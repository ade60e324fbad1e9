// Calibration in the Sensitivity box: the button that starts and cancels it, the progress the
// app reports, the reasons it ends without a new sensitivity, and the line under the slider that
// says what the last calibration set.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { eventually, expectText, openSettings, storedSettings, useBrowser } from "./harness.mjs";

useBrowser();

const listening = { ...storedSettings, enabled: true };
const learnt = { levels: [0.031, 0.042, 0.036], analysis: "classic", sensitivity: 0.0198 }; // 98 %

async function visibleTexts(page) {
  return page.evaluate(() =>
    Object.fromEntries(
      ["calibrate", "calibration-note", "calibration-progress", "calibration-error"].map((id) => {
        const el = document.getElementById(id);
        return [id, el.hidden ? null : el.textContent];
      }),
    ),
  );
}

async function expectShown(page, expected) {
  await eventually(async () => assert.deepEqual(await visibleTexts(page), expected));
}

describe("calibrating", () => {
  test("the button starts it, the slaps heard are counted, and what it set shows under the slider", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { settings: listening } });
    await expectShown(page, { calibrate: "Calibrate…", "calibration-note": null, "calibration-progress": null, "calibration-error": null });
    await page.getByRole("button", { name: "Calibrate…" }).click();
    assert.deepEqual(await fake.argsOf("start_calibration"), [{}]);
    const slaps = "Slap the laptop 3 times";
    await expectShown(page, {
      calibrate: "Cancel calibration",
      "calibration-note": null,
      "calibration-progress": `${slaps}: 0 of 3 heard`,
      "calibration-error": null,
    });
    for (const heard of [1, 2, 3]) {
      await fake.emit("calibration-progress", { session: 1, state: "heard", heard, needed: 3 });
      await expectText(page.locator("#calibration-progress"), `${slaps}: ${heard} of 3 heard`);
    }
    // A late step of this calibration, or one of an earlier calibration, changes nothing.
    await fake.emit("calibration-progress", { session: 1, state: "heard", heard: 2, needed: 3 });
    await fake.emit("calibration-progress", { session: 0, state: "cancelled", heard: 1, needed: 3 });
    await expectText(page.locator("#calibration-progress"), `${slaps}: 3 of 3 heard`);

    // The app sets and announces the new sensitivity, then says it is done once it is saved.
    await fake.reloadAfter(() => fake.changeSettings({ sensitivity: 0.0198, calibration: learnt }));
    await fake.emit("calibration-progress", { session: 1, state: "done", heard: 3, needed: 3, sensitivity: 0.0198 });
    await expectShown(page, {
      calibrate: "Calibrate…",
      "calibration-note": "Calibrated to your slap: 98%",
      "calibration-progress": null,
      "calibration-error": null,
    });
    assert.equal(await page.locator("#sensitivity-value").textContent(), "98%");
    await fake.emit("calibration-progress", { session: 1, state: "heard", heard: 3, needed: 3 });
    assert.equal(await page.locator("#calibrate").textContent(), "Calibrate…", "an ended calibration stays ended");
  });

  test("the button cancels while it listens", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { settings: listening } });
    await page.getByRole("button", { name: "Calibrate…" }).click();
    await fake.emit("calibration-progress", { session: 1, state: "heard", heard: 1, needed: 3 });
    await page.getByRole("button", { name: "Cancel calibration" }).click();
    assert.deepEqual(await fake.commandNames().then((names) => names.filter((n) => n.endsWith("_calibration"))), [
      "start_calibration",
      "cancel_calibration",
    ]);
    await expectShown(page, {
      calibrate: "Calibrate…",
      "calibration-note": null,
      "calibration-progress": "Calibration cancelled; nothing changed",
      "calibration-error": null,
    });
  });

  // [case, the progress that ends it, the alert]
  const endings = [
    [
      "a time-out",
      { state: "timed-out", heard: 1 },
      "Calibration stopped after 20 s with 1 of 3 slaps heard; nothing changed",
    ],
    [
      "a write that failed",
      { state: "failed", heard: 3, sensitivity: 0.0198, error: "Failed to save settings: No space left on device" },
      "Failed to save settings: No space left on device",
    ],
  ];
  for (const [name, ending, alert] of endings) {
    test(`${name} ends it with an alert that says why`, async (t) => {
      const { page, fake } = await openSettings(t, { fake: { settings: listening } });
      await page.getByRole("button", { name: "Calibrate…" }).click();
      await expectText(page.locator("#calibrate"), "Cancel calibration");
      await fake.emit("calibration-progress", { session: 1, needed: 3, ...ending });
      await expectShown(page, { calibrate: "Calibrate…", "calibration-note": null, "calibration-progress": null, "calibration-error": alert });
      // The next start clears it.
      await page.getByRole("button", { name: "Calibrate…" }).click();
      await expectShown(page, {
        calibrate: "Cancel calibration",
        "calibration-note": null,
        "calibration-progress": "Slap the laptop 3 times: 0 of 3 heard",
        "calibration-error": null,
      });
    });
  }

  test("a start the app refuses shows its reason and nothing starts", async (t) => {
    const { page, fake } = await openSettings(t); // detection paused
    await page.getByRole("button", { name: "Calibrate…" }).click();
    await expectShown(page, {
      calibrate: "Calibrate…",
      "calibration-note": null,
      "calibration-progress": null,
      "calibration-error": "Slap detection is paused: resume it to calibrate",
    });
    assert.equal((await fake.state()).calibration, null);
  });

  test("a calibration started elsewhere is followed, also one that ran before the page loaded", async (t) => {
    const running = { session: 4, state: "heard", heard: 2, needed: 3 };
    const { page, fake } = await openSettings(t, { fake: { settings: listening, calibration: running } });
    await expectShown(page, {
      calibrate: "Cancel calibration",
      "calibration-note": null,
      "calibration-progress": "Slap the laptop 3 times: 2 of 3 heard",
      "calibration-error": null,
    });
    await fake.emit("calibration-progress", { ...running, state: "cancelled" });
    await expectText(page.locator("#calibration-progress"), "Calibration cancelled; nothing changed");
  });
});

describe("the line under the slider says what the last calibration set", () => {
  // [case, stored fields, the line (null: none)]
  const cases = [
    ["never calibrated", {}, null],
    ["calibration null", { calibration: null }, null],
    ["the slider where calibration set it", { sensitivity: 0.0198, calibration: learnt }, "Calibrated to your slap: 98%"],
    ["the slider moved since", { sensitivity: 0.255, calibration: learnt }, "Calibrated to 98%, changed since"],
    [
      "another analysis chosen since",
      { sensitivity: 0.0198, micAnalysis: "smart", calibration: learnt },
      "Calibrated with the Classic analysis to 98%",
    ],
    ["a record without its sensitivity", { calibration: { levels: [0.1], analysis: "classic" } }, null],
  ];
  for (const [name, fields, line] of cases) {
    test(name, async (t) => {
      const { page } = await openSettings(t, { fake: { settings: { ...storedSettings, ...fields } } });
      await eventually(async () => assert.equal((await visibleTexts(page))["calibration-note"], line));
    });
  }
});

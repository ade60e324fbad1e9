// The level meter in the Sensitivity box: what the app's "input-level" readings show, and the
// marker at the level a slap must pass, which follows the sensitivity slider.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually, openSettings, storedSettings, useBrowser } from "./harness.mjs";

useBrowser();

// Where a linear level sits on the meter's -60..0 dB scale, in percent.
const at = (level) => ((20 * Math.log10(level) + 60) / 60) * 100;

async function meterState(page) {
  return page.evaluate(() => {
    const meter = document.getElementById("level-meter");
    const percent = (el, property) => parseFloat(el.style[property]);
    return {
      fill: percent(document.getElementById("level-fill"), "width"),
      marker: percent(document.getElementById("level-marker"), "left"),
      now: Number(meter.getAttribute("aria-valuenow")),
      idle: meter.classList.contains("idle"),
      counted: meter.classList.contains("counted"),
    };
  });
}

const reading = (fields) => ({ rms: 0.1, noiseFloor: 0.005, threshold: 0.01, crest: 2, counted: false, ...fields });

test("a reading shows the level, and a slap that counted lights the meter", async (t) => {
  const { page, fake } = await openSettings(t, { fake: { settings: { ...storedSettings, enabled: true } } });
  const first = await meterState(page);
  assert.equal(first.idle, true, "nothing is shown before the first reading");
  assert.equal(first.fill, 0);
  await fake.emit("input-level", reading({ rms: 0.1 }));
  const shown = await meterState(page);
  assert.equal(shown.idle, false);
  assert.equal(shown.fill, Math.round(at(0.1)));
  assert.equal(shown.now, Math.round(at(0.1)));
  assert.equal(shown.counted, false);
  await fake.emit("input-level", reading({ rms: 0.5, counted: true }));
  assert.equal((await meterState(page)).counted, true);
  // A level beyond full scale, or none at all, stays on the meter.
  await fake.emit("input-level", reading({ rms: 3 }));
  assert.equal((await meterState(page)).fill, 100);
  await fake.emit("input-level", reading({ rms: 0 }));
  assert.equal((await meterState(page)).fill, 0);
});

test("the marker stands at the higher of the slider's threshold and the app's, and follows the slider at once", async (t) => {
  const { page, fake } = await openSettings(t, { fake: { settings: { ...storedSettings, enabled: true } } });
  // The stored 0.075 shows as 87 %, the slider's threshold 0.0737.
  assert.ok(Math.abs((await meterState(page)).marker - at(0.0737)) < 0.01);
  await fake.emit("input-level", reading({ threshold: 0.2 }));
  assert.ok(Math.abs((await meterState(page)).marker - at(0.2)) < 0.01);
  await page.getByRole("slider", { name: "Sensitivity" }).fill("10"); // a threshold of 0.451
  assert.ok(Math.abs((await meterState(page)).marker - at(0.451)) < 0.01);
  assert.deepEqual(await fake.calls("set_sensitivity"), [], "the marker moved before the command went");
});

test("the meter goes idle when the readings stop and when detection is turned off", async (t) => {
  const { page, fake } = await openSettings(t, { fake: { settings: { ...storedSettings, enabled: true } } });
  await fake.emit("input-level", reading({}));
  assert.equal((await meterState(page)).idle, false);
  await page.clock.runFor(499);
  assert.equal((await meterState(page)).idle, false);
  await page.clock.runFor(1);
  assert.deepEqual(await meterState(page).then(({ idle, fill }) => ({ idle, fill })), { idle: true, fill: 0 });

  await fake.emit("input-level", reading({}));
  await page.getByRole("button", { name: "⏸ Disable Detection" }).click();
  await eventually(async () => assert.equal((await meterState(page)).idle, true));
});

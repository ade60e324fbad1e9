// The level meter in the Sensitivity box: what the app's "input-level" readings show, and the
// marker at the level a slap must pass, which follows the sensitivity slider. Readings come many
// times a second, so one that changes nothing visible must leave the page alone.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually, openSettings, storedSettings, useBrowser } from "./harness.mjs";

useBrowser();

// Where a linear level sits on the meter's -60..0 dB scale, in percent.
const at = (level) => ((20 * Math.log10(level) + 60) / 60) * 100;
// The linear level at a percentage of the meter.
const levelAt = (percent) => 10 ** (((percent / 100) * 60 - 60) / 20);

// What the meter shows: the fill's and the marker's place in percent of the meter, its value for
// assistive technology, its looks, and one device pixel of its width in percent.
async function meterState(page) {
  return page.evaluate(() => {
    const meter = document.getElementById("level-meter");
    const along = (id) => {
      const box = document.getElementById(id).getBoundingClientRect();
      const whole = meter.getBoundingClientRect();
      return { left: box.left - whole.left - meter.clientLeft, width: box.width, whole: meter.clientWidth };
    };
    const fill = along("level-fill");
    const marker = along("level-marker");
    return {
      fill: (fill.width / fill.whole) * 100,
      marker: (marker.left / marker.whole) * 100,
      now: Number(meter.getAttribute("aria-valuenow")),
      idle: meter.classList.contains("idle"),
      counted: meter.classList.contains("counted"),
      pixel: 100 / (meter.clientWidth * devicePixelRatio),
    };
  });
}

// Emits one reading and returns how many changes it made to the meter's elements.
function emitCounted(page, payload) {
  return page.evaluate((reading) => {
    const observer = new MutationObserver(() => {});
    observer.observe(document.getElementById("level-meter"), { attributes: true, subtree: true, childList: true });
    window.__fake.emit("input-level", reading);
    const changes = observer.takeRecords().length;
    observer.disconnect();
    return changes;
  }, payload);
}

const reading = (fields) => ({ rms: 0.1, noiseFloor: 0.005, threshold: 0.01, crest: 2, counted: false, ...fields });
const near = (actual, expected, pixel, what) =>
  assert.ok(Math.abs(actual - expected) <= pixel, `${what}: ${actual} is not within a pixel (${pixel}) of ${expected}`);

test("a sequence of readings: each visible change is drawn, a reading that changes nothing touches nothing", async (t) => {
  const { page } = await openSettings(t, { fake: { settings: { ...storedSettings, enabled: true } } });
  const first = await meterState(page);
  assert.equal(first.idle, true, "nothing is shown before the first reading");
  assert.ok(first.fill < first.pixel);
  const { pixel } = first;
  // A level at the middle of one device pixel, and one a third of a pixel above it.
  const centre = Math.round(60 / pixel) * pixel;
  const steady = levelAt(centre);
  const nudged = levelAt(centre + pixel / 3);

  // [what, reading, expected {fill (percent), now, counted} or null for "nothing changes"]
  const steps = [
    ["a first reading", reading({ rms: 0.1 }), { fill: at(0.1), now: Math.round(at(0.1)), counted: false }],
    ["the same reading again", reading({ rms: 0.1 }), null],
    ["only the noise floor and crest differ", reading({ rms: 0.1, noiseFloor: 0.006, crest: 5 }), null],
    ["a level on a pixel's middle", reading({ rms: steady }), { fill: centre, now: 60, counted: false }],
    ["a third of a pixel higher", reading({ rms: nudged }), null],
    ["a slap that counted", reading({ rms: 0.5, counted: true }), { fill: at(0.5), now: Math.round(at(0.5)), counted: true }],
    ["the same slap again", reading({ rms: 0.5, counted: true }), null],
    ["the same level, not counted", reading({ rms: 0.5 }), { fill: at(0.5), now: Math.round(at(0.5)), counted: false }],
    ["beyond full scale", reading({ rms: 3 }), { fill: 100, now: 100, counted: false }],
    ["no level at all", reading({ rms: 0 }), { fill: 0, now: 0, counted: false }],
    ["a level that is not a number", reading({ rms: "loud" }), null],
  ];
  let before = await meterState(page);
  for (const [what, payload, expected] of steps) {
    const changes = await emitCounted(page, payload);
    const shown = await meterState(page);
    if (expected === null) {
      assert.equal(changes, 0, `${what}: the page was touched`);
      assert.deepEqual(shown, before, `${what}: the meter changed`);
      continue;
    }
    assert.ok(changes > 0, `${what}: nothing was drawn`);
    near(shown.fill, expected.fill, pixel, `${what}: fill`);
    assert.equal(shown.now, expected.now, `${what}: aria-valuenow`);
    assert.equal(shown.counted, expected.counted, `${what}: counted`);
    assert.equal(shown.idle, false, what);
    before = shown;
  }
});

test("the marker stands at the higher of the slider's threshold and the app's, and follows the slider at once", async (t) => {
  const { page, fake } = await openSettings(t, { fake: { settings: { ...storedSettings, enabled: true } } });
  const { pixel, marker } = await meterState(page);
  // The stored 0.075 shows as 87 %, the slider's threshold 0.0737.
  near(marker, at(0.0737), pixel, "the slider's threshold");
  await fake.emit("input-level", reading({ threshold: 0.2 }));
  near((await meterState(page)).marker, at(0.2), pixel, "the app's higher threshold");
  assert.equal(await emitCounted(page, reading({ threshold: 0.2 * 1.0001 })), 0, "a threshold that moves less than a pixel");
  await page.getByRole("slider", { name: "Sensitivity" }).fill("10"); // a threshold of 0.451
  near((await meterState(page)).marker, at(0.451), pixel, "the slider's higher threshold");
  assert.deepEqual(await fake.calls("set_sensitivity"), [], "the marker moved before the command went");
});

test("the meter goes idle when the readings stop and when detection is turned off", async (t) => {
  const { page, fake } = await openSettings(t, { fake: { settings: { ...storedSettings, enabled: true } } });
  await fake.emit("input-level", reading({ counted: true }));
  assert.equal((await meterState(page)).idle, false);
  await page.clock.runFor(1499);
  assert.equal((await meterState(page)).idle, false);
  await page.clock.runFor(1);
  const stale = await meterState(page);
  assert.deepEqual({ idle: stale.idle, counted: stale.counted, now: stale.now }, { idle: true, counted: false, now: 0 });
  assert.ok(stale.fill < stale.pixel);

  await fake.emit("input-level", reading({}));
  await page.getByRole("button", { name: "⏸ Disable Detection" }).click();
  await eventually(async () => assert.equal((await meterState(page)).idle, true));
});

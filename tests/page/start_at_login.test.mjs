// The "Start at login" switch in the App section: read from the app at load and on every
// "settings-changed", changed through set_autostart from the mouse and the keyboard, a refused
// change shown and read again, and an app that cannot tell shown as unavailable.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually, expectText, openSettings, useBrowser } from "./harness.mjs";

useBrowser();

const switchOf = (page) => page.getByRole("switch", { name: "Start at login" });

async function expectChecked(page, checked) {
  await eventually(async () => assert.equal(await switchOf(page).getAttribute("aria-checked"), String(checked)));
}

const denied = "Failed to write '/home/ana/.config/autostart/com.tamboro.desktop.desktop': Permission denied";
const unavailable = "Start at login is not available on this desktop";

// [the app's state at load]
for (const stored of [false, true]) {
  test(`the switch shows the app's state at load (${stored ? "on" : "off"}) and is the last thing in the content`, async (t) => {
    const { page } = await openSettings(t, { fake: { autostart: stored } });
    await expectChecked(page, stored);
    assert.equal(await switchOf(page).isEnabled(), true);
    assert.equal(await page.locator("#autostart-note").isVisible(), false);
    const lastSection = await page.locator(".content > .section").last().evaluate((el) => el.querySelector(".section-title").textContent);
    assert.equal(lastSection, "App");
  });
}

test("the mouse, the label and the keyboard each ask the app for the other state", async (t) => {
  const { page, fake } = await openSettings(t);
  const control = switchOf(page);
  await expectChecked(page, false);
  await control.click();
  await expectChecked(page, true);
  await page.getByText("Start at login", { exact: true }).click();
  await expectChecked(page, false);
  await control.press("Space");
  await expectChecked(page, true);
  await control.press("Enter");
  await expectChecked(page, false);
  assert.deepEqual(await fake.argsOf("set_autostart"), [{ enabled: true }, { enabled: false }, { enabled: true }, { enabled: false }]);
  assert.equal((await fake.state()).autostart, false);
});

test("the switch waits for the app's answer before it moves", async (t) => {
  const { page, fake } = await openSettings(t, { fake: { echo: false } });
  await fake.hold("set_autostart");
  await switchOf(page).click();
  await fake.waitForCall("set_autostart");
  assert.equal(await switchOf(page).getAttribute("aria-checked"), "false");
  await fake.release("set_autostart");
  await expectChecked(page, true);
});

test("a change made elsewhere shows at the next settings-changed", async (t) => {
  const { page, fake } = await openSettings(t);
  await page.evaluate(() => {
    window.__fake.state.autostart = true;
  });
  await fake.changeSettings({});
  await expectChecked(page, true);
});

test("a refused change is shown and logged, and the switch shows the app's state read again", async (t) => {
  const { page, fake, consoleLines } = await openSettings(t);
  await fake.fail("set_autostart", denied);
  // Meanwhile the app's state has changed without a word: the page must not keep its own idea.
  await page.evaluate(() => {
    window.__fake.state.autostart = true;
  });
  await switchOf(page).click();
  await expectText(page.locator("#autostart-error"), denied);
  assert.equal(await page.getByRole("alert").filter({ hasText: denied }).isVisible(), true);
  await eventually(() => assert.ok(consoleLines.includes(`set_autostart: ${denied}`), consoleLines.join("\n")));
  await expectChecked(page, true);
  const names = await fake.commandNames();
  assert.deepEqual(names.slice(names.indexOf("set_autostart")), ["set_autostart", "get_autostart"]);

  // The next change that goes through takes the message away.
  await fake.setAnswer("set_autostart", null);
  await switchOf(page).click();
  await expectChecked(page, false);
  assert.equal(await page.locator("#autostart-error").isVisible(), false);
});

test("where the app cannot tell, the switch is unavailable, says why and sends nothing", async (t) => {
  const { page, fake, consoleLines } = await openSettings(t, {
    fake: { autostart: true, overrides: { get_autostart: { error: unavailable } } },
  });
  const control = switchOf(page);
  await expectText(page.locator("#autostart-note"), unavailable);
  await eventually(() => assert.ok(consoleLines.includes(`get_autostart: ${unavailable}`), consoleLines.join("\n")));
  assert.equal(await control.getAttribute("aria-checked"), "false", "it does not claim to be on");
  assert.equal(await control.isDisabled(), true);
  assert.deepEqual(await control.evaluate((el) => [getComputedStyle(el).opacity, getComputedStyle(el).cursor]), ["0.4", "not-allowed"]);
  assert.equal(await control.evaluate((el) => el.getAttribute("aria-describedby")), "autostart-note");
  await control.click({ force: true });
  await control.press("Space");
  assert.deepEqual(await fake.calls("set_autostart"), []);

  // Once the app can tell again, the switch is back.
  await fake.setAnswer("get_autostart", null);
  await fake.changeSettings({});
  await expectChecked(page, true);
  assert.equal(await control.isEnabled(), true);
  assert.equal(await page.locator("#autostart-note").isVisible(), false);
});

test("an answer that is not true or false counts as not knowing", async (t) => {
  const { page } = await openSettings(t, { fake: { overrides: { get_autostart: { value: "yes" } } } });
  await expectText(page.locator("#autostart-note"), "Error: the answer is not true or false");
  assert.equal(await switchOf(page).isDisabled(), true);
});

test("on, the switch is marked like a chosen toggle; off, it sits on the page's border colour", async (t) => {
  const { page } = await openSettings(t, { fake: { accelerometerAvailable: true } });
  const control = switchOf(page);
  const looks = () =>
    control.evaluate((el) => {
      const track = getComputedStyle(el);
      const knob = getComputedStyle(el, "::before");
      return { background: track.backgroundColor, border: track.borderTopColor, shadow: track.boxShadow, knob: knob.backgroundColor, moved: knob.transform };
    });
  const off = await looks();
  assert.equal(off.border, "rgb(39, 39, 58)");
  assert.equal(off.moved, "none");
  await control.click();
  await expectChecked(page, true);
  const chosenToggle = await page.locator(".toggle.active[data-mode]").evaluate((el) => {
    const style = getComputedStyle(el);
    return { background: style.backgroundColor, border: style.borderTopColor, shadow: style.boxShadow };
  });
  const on = await looks();
  assert.deepEqual({ background: on.background, border: on.border, shadow: on.shadow }, chosenToggle);
  assert.equal(on.knob, "rgb(255, 255, 255)");
  assert.notEqual(on.moved, "none");
});

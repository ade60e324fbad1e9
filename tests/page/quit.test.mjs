// The "Quit Tamboro" button in the App section: on a desktop without a tray it is the one way to
// quit from the desktop. It asks the app to quit (quit_app) from the mouse and the keyboard, and a
// refusal is said under it, never taken for a quit.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually, expectText, openSettings, useBrowser } from "./harness.mjs";

useBrowser();

const quitButton = (page) => page.getByRole("button", { name: "Quit Tamboro", exact: true });

test("the button sits in the App section and asks the app to quit, by mouse or by keyboard", async (t) => {
  const { page, fake } = await openSettings(t);
  const button = quitButton(page);
  const section = await button.evaluate((el) => el.closest(".section").querySelector(".section-title").textContent);
  assert.equal(section, "App");
  await button.click();
  await fake.waitForCall("quit_app");
  await button.focus();
  await page.keyboard.press("Enter");
  await fake.waitForCall("quit_app", 2);
  await page.keyboard.press("Space");
  await fake.waitForCall("quit_app", 3);
  assert.deepEqual(await fake.argsOf("quit_app"), [{}, {}, {}]);
  assert.equal(await page.locator("#quit-error").isVisible(), false);
});

test("a quit the app refuses is said under the button and cleared at the next try", async (t) => {
  const { page, fake } = await openSettings(t);
  await fake.fail("quit_app", "Tamboro is still starting", true);
  await quitButton(page).click();
  const error = page.locator("#quit-error");
  await expectText(error, "Could not quit: Tamboro is still starting");
  assert.equal(await error.getAttribute("role"), "alert");
  assert.equal(await quitButton(page).getAttribute("aria-describedby"), "quit-error");
  await quitButton(page).click();
  await fake.waitForCall("quit_app", 2);
  await eventually(async () => assert.equal(await error.isVisible(), false));
});

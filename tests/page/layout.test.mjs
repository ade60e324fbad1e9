// The page as people use it: the 480 × 620 frame at the default and at a larger text size, the
// keyboard, accessible names, and the window's content policy with no network at all.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { extname, join } from "node:path";
import { describe, test } from "node:test";

import { eventually, expectRows, openSettings, readCsp, storedSettings, uiDir, useBrowser } from "./harness.mjs";

useBrowser();

// A full page: the custom pack with a long folder and long names, detection on.
const busy = {
  settings: {
    ...storedSettings,
    enabled: true,
    soundMode: { custom: "/home/ana/Music/Sound effects/Slaps and other percussive noises for the laptop" },
    customSoundPath: "/home/ana/Music/Sound effects/Slaps and other percussive noises for the laptop",
    micAnalysis: "smart",
    calibration: { levels: [0.031, 0.042, 0.036], analysis: "strict", sensitivity: 0.0198 },
  },
  packs: {
    "custom:/home/ana/Music/Sound effects/Slaps and other percussive noises for the laptop": [
      { name: "a_very_long_recording_name_without_any_spaces_at_all_from_the_field.flac", isBundled: false, path: "/x" },
      { name: "Door slam (take 3).wav", isBundled: false, path: "/y" },
      { name: "clap.mp3", isBundled: false, path: "/z" },
    ],
  },
  slapCount: 1234567,
};

// What would be wrong with the frame: the body scrolling, the header or footer out of view, or
// any text cut off by its box or by the window's edge.
function frameProblems() {
  const problems = [];
  const root = document.scrollingElement;
  if (root.scrollHeight > innerHeight || root.scrollWidth > innerWidth) problems.push(`the body scrolls: ${root.scrollWidth}×${root.scrollHeight}`);
  for (const selector of [".header", ".footer"]) {
    const box = document.querySelector(selector).getBoundingClientRect();
    if (box.top < 0 || box.bottom > innerHeight + 0.5) problems.push(`${selector} is not fully in view`);
  }
  const content = document.querySelector(".content").getBoundingClientRect();
  const texts = document.querySelectorAll(
    "button, label, .value, h2, .status, .name, .version, .count, .sound-name, .badge, .sound-message, .list-error, .list-note, .note, .error-text",
  );
  for (const el of texts) {
    if (el.getClientRects().length === 0) continue; // not shown
    const style = getComputedStyle(el);
    const box = el.getBoundingClientRect();
    const name = `${el.tagName.toLowerCase()} "${el.textContent.trim().slice(0, 30)}"`;
    if (style.display !== "inline" && (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1))
      problems.push(`${name} overflows its box: ${el.scrollWidth}×${el.scrollHeight} in ${el.clientWidth}×${el.clientHeight}`);
    if (box.left < -0.5 || box.right > innerWidth + 0.5) problems.push(`${name} leaves the window: ${box.left}–${box.right}`);
    if (el.closest(".content") && (box.left < content.left - 0.5 || box.right > content.right + 0.5))
      problems.push(`${name} leaves the content area`);
  }
  return problems;
}

describe("the frame", () => {
  // [case, text size in px (the browser's default is 16), base text]
  for (const [name, size, base] of [["default text", 16, "13px"], ["text scaled 1.25×", 20, "16.25px"]]) {
    test(`at 480 × 620 with ${name}, nothing scrolls but the content and no text is cut off`, async (t) => {
      const { page, fake } = await openSettings(t, {
        fake: busy,
        beforeLoad: async (p) => {
          const cdp = await p.context().newCDPSession(p);
          await cdp.send("Page.setFontSizes", { fontSizes: { standard: size, fixed: size } });
        },
      });
      await expectRows(page, [
        "a_very_long_recording_name_without_any_spaces_at_all_from_the_field.flac ×",
        "clap.mp3 ×",
        "Door slam (take 3).wav ×",
      ]);
      await fake.fail("add_sounds_to_pack", "Failed to copy '/home/ana/Music/some file.mp3': No space left on device");
      await fake.queueDialog({ value: "/home/ana/Music/some file.mp3" });
      await page.getByRole("button", { name: "+ Add Sounds" }).click();
      await fake.fail("set_autostart", "Failed to write '/home/ana/.config/autostart/com.tamboro.desktop.desktop': Permission denied");
      await page.getByRole("switch", { name: "Start at login" }).click();
      await fake.fail("test_sound", "Failed to play sound: the audio output cannot open: Connection refused");
      await page.getByRole("button", { name: "▶ Test Sound" }).click();
      await fake.fail("start_calibration", "No microphone delivers sound: calibration needs one");
      await page.getByRole("button", { name: "Calibrate…" }).click();
      for (const alert of ["#sounds-error", "#autostart-error", "#test-error", "#calibration-error", "#calibration-note"])
        await eventually(async () => assert.equal(await page.locator(alert).isVisible(), true));

      assert.equal(await page.evaluate(() => getComputedStyle(document.body).fontSize), base);
      const content = page.locator(".content");
      for (const at of ["top", "bottom"]) {
        await content.evaluate((el, where) => el.scrollTo(0, where === "top" ? 0 : el.scrollHeight), at);
        assert.deepEqual(await page.evaluate(frameProblems), [], `scrolled to the ${at}`);
      }
      assert.ok(await content.evaluate((el) => el.scrollHeight > el.clientHeight), "the content scrolls");
    });
  }

  test("a long custom folder that is not there is named in the list without cutting it off", async (t) => {
    const folder = "/media/ana/USB_STICK_WITH_A_VERY_LONG_LABEL/Sound_effects/Slaps_and_other_percussive_noises";
    const { page } = await openSettings(t, {
      fake: { settings: { ...storedSettings, soundMode: { custom: folder }, customSoundPath: folder }, missingFolders: [folder] },
    });
    await expectRows(page, [`Folder not found: ${folder}`]);
    await page.locator(".content").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    assert.deepEqual(await page.evaluate(frameProblems), []);
  });

  // The picture is sharp on a screen of twice the pixels and no bigger: the web view keeps it
  // decoded for as long as the page lives.
  test("the logo keeps its proportions at 30 px high, drawn from a picture of twice that", async (t) => {
    const { page } = await openSettings(t);
    const logo = await page.locator(".logo").evaluate((img) => ({
      loaded: img.complete && img.naturalWidth > 0,
      natural: img.naturalWidth / img.naturalHeight,
      naturalHeight: img.naturalHeight,
      shown: img.getBoundingClientRect().width / img.getBoundingClientRect().height,
      height: img.getBoundingClientRect().height,
    }));
    assert.ok(logo.loaded, "the logo loads");
    assert.equal(logo.height, 30);
    assert.equal(logo.naturalHeight, 2 * logo.height);
    assert.ok(Math.abs(logo.shown - logo.natural) < 0.05, `shown ${logo.shown}, picture ${logo.natural}`);
  });

  test("the dark theme's colours and base text", async (t) => {
    const { page } = await openSettings(t);
    const looks = await page.evaluate(() => {
      const style = (selector) => getComputedStyle(document.querySelector(selector));
      return {
        background: style("body").backgroundColor,
        text: style("body").color,
        size: style("body").fontSize,
        font: style("body").fontFamily,
        title: [style(".section-title").textTransform, style(".section-title").color],
        markedPack: [style(".pack.active").borderTopColor, style(".pack.active").color],
      };
    });
    assert.deepEqual(looks, {
      background: "rgb(12, 12, 16)",
      text: "rgb(240, 236, 226)",
      size: "13px",
      font: "Inter, system-ui, sans-serif",
      title: ["uppercase", "rgb(154, 154, 175)"],
      markedPack: ["rgb(232, 93, 4)", "rgb(247, 127, 0)"],
    });
  });
});

describe("the keyboard", () => {
  test("Tab reaches every control, each with a visible focus ring", async (t) => {
    const { page } = await openSettings(t, { fake: busy });
    await expectRows(page, [
      "a_very_long_recording_name_without_any_spaces_at_all_from_the_field.flac ×",
      "clap.mp3 ×",
      "Door slam (take 3).wav ×",
    ]);
    // Each control that is a Tab stop (a group of buttons is one, at its chosen button), by its
    // id or its own tag and attributes.
    const controls = await page.evaluate(() =>
      [...document.querySelectorAll("button, input, [tabindex='0']")]
        .filter((el) => el.getClientRects().length > 0 && el.tabIndex >= 0)
        .map((el) => el.id || el.cloneNode(false).outerHTML),
    );
    const reached = new Map();
    for (let i = 0; i < controls.length + 3; i++) {
      await page.keyboard.press("Tab");
      const focused = await page.evaluate(() => {
        const el = document.activeElement;
        const style = getComputedStyle(el);
        return { html: el.id || el.cloneNode(false).outerHTML, ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2 };
      });
      reached.set(focused.html, focused.ring);
    }
    for (const html of controls) {
      assert.ok(reached.has(html), `not reached: ${html}`);
      assert.equal(reached.get(html), true, `no focus ring: ${html}`);
    }
  });

  test("the controls work from the keyboard", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { echo: false } });
    await page.getByRole("button", { name: "👾 Halo" }).focus();
    await page.keyboard.press("Space");
    assert.deepEqual(await fake.argsOf("set_sound_mode"), [{ mode: "halo", customPath: null }]);

    await page.getByRole("slider", { name: "Master Volume" }).focus();
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("End");
    await page.clock.runFor(300);
    assert.deepEqual(await fake.argsOf("set_volume"), [{ value: 1 }]);

    await page.getByRole("button", { name: "💋 Sexy" }).press("Enter");
    await expectRows(page, ["sexy_01.mp3 BUNDLED", "sexy_02.mp3 BUNDLED", "mine.wav ×"]);
    await page.getByRole("button", { name: "+ Add Sounds" }).focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await eventually(async () => assert.deepEqual(await fake.argsOf("select_sound"), [{ name: "sexy_02.mp3" }]));
    await eventually(async () =>
      assert.equal(await page.getByRole("option", { name: "sexy_02.mp3" }).getAttribute("aria-selected"), "true"));

    await page.keyboard.press("End");
    await page.keyboard.press("Delete");
    await expectRows(page, ["sexy_01.mp3 BUNDLED", "sexy_02.mp3 BUNDLED"]);
    assert.equal(await page.evaluate(() => document.activeElement.id), "sound-list", "the focus stays with the list");
  });

  test("each group of buttons with one chosen is one Tab stop, its arrow keys move between them", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { echo: false } });
    const focused = () => page.evaluate(() => document.activeElement.textContent.trim());
    await page.getByRole("button", { name: "🎤 Microphone" }).waitFor();
    await page.locator("#toggle").focus();
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(), "Classic", "Tab enters a group at its chosen button");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(), "🎤 Microphone");
    await page.locator("#reset-count").focus();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "💋 Sexy");

    // The pack grid: four buttons a row. [key, focused after it]
    const keys = [
      ["ArrowRight", "👾 Halo"],
      ["ArrowDown", "💨 Fart"],
      ["ArrowDown", "💨 Fart"],
      ["End", "📁 Custom"],
      ["ArrowRight", "📁 Custom"],
      ["ArrowUp", "💥 Combo"],
      ["Home", "💋 Sexy"],
      ["ArrowLeft", "💋 Sexy"],
      ["ArrowRight", "👾 Halo"],
    ];
    for (const [key, expected] of keys) {
      await page.keyboard.press(key);
      assert.equal(await focused(), expected, `after ${key}`);
    }
    assert.deepEqual(await fake.calls("set_sound_mode"), [], "moving chooses nothing");
    await page.keyboard.press("Space");
    assert.deepEqual(await fake.argsOf("set_sound_mode"), [{ mode: "halo", customPath: null }]);
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.closest(".pack-grid")), null, "one press leaves the grid");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(), "👾 Halo", "the grid is entered again at its chosen button");
  });

  test("the active row stays on its sound when the list is made anew", async (t) => {
    const { page, fake } = await openSettings(t);
    await page.getByRole("button", { name: "+ Add Sounds" }).focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("ArrowDown");
    await page.evaluate(() => window.__fake.state.packs.sexy.push({ name: "sexy_00.mp3", isBundled: true, path: null }));
    await fake.reloadAfter(() => fake.changeSettings({}));
    await expectRows(page, ["sexy_00.mp3 BUNDLED", "sexy_01.mp3 BUNDLED", "sexy_02.mp3 BUNDLED", "mine.wav ×"]);
    const active = await page.evaluate(() => {
      const list = document.activeElement;
      return document.getElementById(list.getAttribute("aria-activedescendant")).dataset.name;
    });
    assert.equal(active, "sexy_02.mp3");
  });
});

test("every button, slider and field has an accessible name", async (t) => {
  const { page } = await openSettings(t, { fake: busy });
  await page.getByRole("option", { name: "clap.mp3" }).waitFor();
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  const unnamed = nodes
    .filter((node) => !node.ignored && ["button", "switch", "slider", "textbox", "listbox", "option"].includes(node.role?.value))
    .filter((node) => !node.name?.value?.trim())
    .map((node) => node.role.value);
  assert.deepEqual(unnamed, []);
  for (const name of ["Sensitivity", "Master Volume", "Cooldown"]) await page.getByRole("slider", { name, exact: true }).waitFor();
  await page.getByRole("switch", { name: "Start at login", exact: true }).waitFor();
  await page.getByRole("textbox", { name: "Custom sound folder" }).waitFor();
  await page.getByRole("listbox", { name: "Sounds (Custom)" }).waitFor();
});

describe("no network, no inline script or style", () => {
  test("loaded from its file, the page asks for nothing but its own files", async (t) => {
    const requests = [];
    await openSettings(t, { beforeLoad: async (page) => page.on("request", (request) => requests.push(request.url())) });
    const own = requests.filter((url) => url.startsWith(`file://${uiDir}/`));
    assert.deepEqual(requests, own);
    assert.ok(own.some((url) => url.endsWith("logo-4k.png")));
  });

  test("under the window's content policy the page runs with no violation", async (t) => {
    const origin = "http://tamboro.test";
    const csp = readCsp();
    const types = { ".html": "text/html", ".css": "text/css", ".js": "text/javascript", ".png": "image/png" };
    const foreign = [];
    const { page, fake } = await openSettings(t, {
      url: `${origin}/settings.html`,
      fake: busy,
      beforeLoad: async (p) => {
        await p.addInitScript(() => {
          window.__violations = [];
          document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
        });
        await p.route("**/*", async (route) => {
          const url = new URL(route.request().url());
          if (url.origin !== origin) {
            foreign.push(url.href);
            return route.abort();
          }
          const body = await readFile(join(uiDir, decodeURIComponent(url.pathname)));
          return route.fulfill({
            body,
            headers: { "content-type": types[extname(url.pathname)] ?? "application/octet-stream", "content-security-policy": csp },
          });
        });
      },
    });
    await expectRows(page, [
      "a_very_long_recording_name_without_any_spaces_at_all_from_the_field.flac ×",
      "clap.mp3 ×",
      "Door slam (take 3).wav ×",
    ]);
    await page.getByRole("slider", { name: "Cooldown" }).fill("600");
    await page.clock.runFor(300);
    await fake.waitForCall("set_cooldown");
    assert.equal(await page.locator("#count").textContent(), "1,234,567");
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(foreign, []);
    assert.ok(await page.locator(".logo").evaluate((img) => img.naturalWidth > 0), "the logo loads under the policy");
  });
});

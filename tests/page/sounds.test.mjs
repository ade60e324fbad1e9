// Packs and their sounds: choosing a pack, the custom folder, the sound list with its selection,
// adding and removing (to the trash) user sounds, and their failures.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { eventually, expectRows, expectText, openSettings, soundRows, storedSettings, useBrowser } from "./harness.mjs";

useBrowser();

const row = (page, name) => page.locator(".sound-item").filter({ has: page.getByText(name, { exact: true }) });
// The × of a user sound's row: for the mouse only, the keyboard has Delete.
const removeButton = (page, name) => row(page, name).locator(".sound-remove");
const selectedRows = (page) => page.locator(".sound-item.selected .sound-name").allTextContents();

describe("choosing a pack", () => {
  // [button, key, customPath sent, title]
  const cases = [
    ["👾 Halo", "halo", null, "Sounds (Halo)"],
    ["💥 Combo", "comboHit", null, "Sounds (ComboHit)"],
    ["😈 Evil", "evilLaugh", null, "Sounds (EvilLaugh)"],
    ["🔀 Shuffle", "shuffle", null, "Sounds (Shuffle)"],
    ["📁 Custom", "custom", null, "Sounds (Custom)"],
  ];
  for (const [label, key, customPath, title] of cases) {
    test(`${label} is marked and sent, and its sounds are listed`, async (t) => {
      const { page, fake } = await openSettings(t, { fake: { echo: false } });
      await page.getByRole("button", { name: label }).click();
      assert.deepEqual(await page.locator(".pack[aria-pressed=true]").allTextContents(), [label]);
      assert.equal(await page.locator("#sounds-title").textContent(), title);
      assert.deepEqual(await fake.argsOf("set_sound_mode"), [{ mode: key, customPath }]);
      assert.deepEqual((await fake.argsOf("get_pack_sounds")).at(-1), { mode: key });
      assert.equal(await page.locator("#folder-row").isVisible(), key === "custom");
      assert.equal(await page.getByRole("button", { name: "+ Add Sounds" }).isVisible(), key !== "shuffle");
    });
  }

  test("the custom pack is sent with the folder the field holds, other packs with none", async (t) => {
    const { page, fake } = await openSettings(t, {
      fake: { settings: { ...storedSettings, soundMode: { custom: "/music/slaps" }, customSoundPath: "/music/slaps" } },
    });
    await page.getByRole("button", { name: "👾 Halo" }).click();
    await page.getByRole("button", { name: "📁 Custom" }).click();
    assert.deepEqual(await fake.argsOf("set_sound_mode"), [
      { mode: "halo", customPath: null },
      { mode: "custom", customPath: "/music/slaps" },
    ]);
  });

  test("Browse puts the chosen folder in the field, sends it and lists its sounds", async (t) => {
    const { page, fake } = await openSettings(t, {
      fake: {
        settings: { ...storedSettings, soundMode: { custom: "" } },
        packs: { "custom:/music/a": [{ name: "door.ogg", isBundled: false, path: "/music/a/door.ogg" }] },
        dialogAnswers: [{ value: ["/music/a", "/music/b"] }],
      },
    });
    await expectRows(page, ["Choose a folder"]);
    await page.getByRole("button", { name: "Browse" }).click();
    await expectRows(page, ["door.ogg ×"]);
    assert.deepEqual(await fake.dialogCalls(), [{ directory: true, multiple: false }]);
    assert.equal(await page.locator("#folder-path").inputValue(), "/music/a");
    assert.deepEqual(await fake.argsOf("set_sound_mode"), [{ mode: "custom", customPath: "/music/a" }]);
    assert.deepEqual((await fake.argsOf("get_pack_sounds")).at(-1), { mode: "custom" });
  });

  // [case, answer of the open panel]
  for (const [name, answer] of [["cancelled", { value: null }], ["failing", { error: "no portal" }], ["an empty path", { value: "" }]]) {
    test(`Browse ${name} changes nothing`, async (t) => {
      const { page, fake } = await openSettings(t, {
        fake: { settings: { ...storedSettings, soundMode: { custom: "/music/kept" } }, dialogAnswers: [answer] },
      });
      await page.getByRole("button", { name: "Browse" }).click();
      await eventually(async () => assert.equal((await fake.dialogCalls()).length, 1));
      assert.equal(await page.locator("#folder-path").inputValue(), "/music/kept");
      assert.deepEqual(await fake.calls("set_sound_mode"), []);
    });
  }

  test("another pack keeps the last custom folder, and Custom brings it back", async (t) => {
    const { page, fake } = await openSettings(t, {
      fake: {
        settings: { ...storedSettings, soundMode: "halo", customSoundPath: "/music/slaps" },
        packs: { "custom:/music/slaps": [{ name: "door.ogg", isBundled: false, path: "/music/slaps/door.ogg" }] },
      },
    });
    await page.getByRole("button", { name: "📁 Custom" }).click();
    assert.equal(await page.locator("#folder-path").inputValue(), "/music/slaps");
    await expectRows(page, ["door.ogg ×"]);
    await page.getByRole("button", { name: "💨 Fart" }).click();
    await page.getByRole("button", { name: "📁 Custom" }).click();
    assert.deepEqual(await fake.argsOf("set_sound_mode"), [
      { mode: "custom", customPath: "/music/slaps" },
      { mode: "fart", customPath: null },
      { mode: "custom", customPath: "/music/slaps" },
    ]);
    assert.equal((await fake.state()).settings.customSoundPath, "/music/slaps");
  });

  test("only the latest pack's sounds are listed when answers arrive out of order", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { echo: false } });
    await fake.hold("get_pack_sounds");
    await page.getByRole("button", { name: "👾 Halo" }).click();
    await page.getByRole("button", { name: "😣 Pain" }).click();
    await fake.waitForCall("get_pack_sounds", 3);
    assert.equal(await fake.release("get_pack_sounds", "last"), 2);
    await expectRows(page, ["pain_01.mp3 BUNDLED"]);
    assert.deepEqual(await soundRows(page), ["pain_01.mp3 BUNDLED"]);
  });
});

describe("the sound list", () => {
  test("shows each sound in order, a badge on the bundled ones and × on the user's", async (t) => {
    const { page } = await openSettings(t);
    assert.deepEqual(await soundRows(page), ["sexy_01.mp3 BUNDLED", "sexy_02.mp3 BUNDLED", "mine.wav ×"]);
    const remove = removeButton(page, "mine.wav");
    assert.equal(await remove.getAttribute("title"), "Remove");
    assert.equal(await page.locator(".sound-remove").count(), 1);
  });

  // [case, answer of get_pack_sounds, shown]
  const answers = [
    ["an empty pack", { value: [] }, ["No sounds in this pack"]],
    ["a failing listing", { error: "Sound manager unavailable" }, ["Failed to load sounds"]],
    ["a listing that is not a list", { value: { name: "x" } }, ["Failed to load sounds"]],
  ];
  for (const [name, answer, shown] of answers) {
    test(`${name} shows ${shown}`, async (t) => {
      const { page } = await openSettings(t, { fake: { overrides: { get_pack_sounds: answer } } });
      await expectRows(page, shown);
    });
  }

  // The custom pack: [case, stored folder, fake setup, shown]
  const customCases = [
    ["no folder chosen and no sounds", null, {}, ["Choose a folder"]],
    ["a folder without sounds", "/music/quiet", {}, ["No sounds in this pack"]],
    ["a folder that is not there", "/media/stick/slaps", { missingFolders: ["/media/stick/slaps"] }, ["Folder not found: /media/stick/slaps"]],
    [
      "a folder that cannot be read",
      "/music/locked",
      { overrides: { get_pack_sounds: { error: "Folder cannot be read: /music/locked (Permission denied)" } } },
      ["Folder cannot be read: /music/locked (Permission denied)"],
    ],
    [
      "sounds imported without a folder",
      null,
      { packs: { "custom:": [{ name: "a.wav", isBundled: false, path: "/store/custom/a.wav" }] } },
      ["a.wav ×"],
    ],
  ];
  for (const [name, folder, setup, shown] of customCases) {
    test(`the custom pack with ${name} shows ${shown}`, async (t) => {
      const settings = { ...storedSettings, soundMode: { custom: folder ?? "" }, customSoundPath: folder };
      const { page } = await openSettings(t, { fake: { settings, ...setup } });
      await expectRows(page, shown);
      assert.equal(await page.locator("#folder-path").inputValue(), folder ?? "");
    });
  }

  test("a folder that comes back is listed at the next load", async (t) => {
    const folder = "/media/stick/slaps";
    const { page, fake } = await openSettings(t, {
      fake: { settings: { ...storedSettings, soundMode: { custom: folder }, customSoundPath: folder }, missingFolders: [folder] },
    });
    await expectRows(page, [`Folder not found: ${folder}`]);
    await page.evaluate((f) => {
      window.__fake.state.missingFolders = [];
      window.__fake.state.packs[`custom:${f}`] = [{ name: "clap.wav", isBundled: false, path: `${f}/clap.wav` }];
    }, folder);
    await fake.reloadAfter(() => fake.emit("settings-changed", {}));
    await expectRows(page, ["clap.wav ×"]);
  });

  test("names are shown as text, never as markup", async (t) => {
    const names = ["<b>bold</b> &amp; co.wav", "<img src=x onerror=window.__hacked=1>.mp3", "a\u202Eevil.mp3"];
    const { page } = await openSettings(t, {
      fake: { packs: { sexy: names.map((name) => ({ name, isBundled: false, path: `/s/${name}` })) } },
    });
    assert.deepEqual(await page.locator(".sound-name").allTextContents(), names);
    assert.equal(await page.locator("#sound-list img, #sound-list b").count(), 0);
    assert.equal(await page.evaluate(() => window.__hacked), undefined);
    await removeButton(page, names[1]).click();
    await expectRows(page, [`${names[0]} ×`, `${names[2]} ×`]);
  });

  test("a click selects a row once the app has taken it, a second click clears it", async (t) => {
    const { page, fake } = await openSettings(t);
    await fake.hold("select_sound");
    await row(page, "sexy_02.mp3").click();
    await fake.waitForCall("select_sound");
    assert.deepEqual(await selectedRows(page), [], "not marked before the app answers");
    await fake.release("select_sound");
    await eventually(async () => assert.deepEqual(await selectedRows(page), ["sexy_02.mp3"]));
    await row(page, "mine.wav").click();
    await eventually(async () => assert.deepEqual(await selectedRows(page), ["mine.wav"]));
    await row(page, "mine.wav").click();
    await eventually(async () => assert.deepEqual(await selectedRows(page), []));
    assert.deepEqual(await fake.argsOf("select_sound"), [{ name: "sexy_02.mp3" }, { name: "mine.wav" }, { name: null }]);
  });

  test("a failing selection marks nothing and the next click tries the same sound again", async (t) => {
    const { page, fake, consoleLines } = await openSettings(t);
    await fake.fail("select_sound", "no sound thread", true);
    await row(page, "sexy_01.mp3").click();
    await eventually(() => assert.ok(consoleLines.includes("select_sound: no sound thread")));
    assert.deepEqual(await selectedRows(page), []);
    await row(page, "sexy_01.mp3").click();
    await eventually(async () => assert.deepEqual(await selectedRows(page), ["sexy_01.mp3"]));
    assert.deepEqual(await fake.argsOf("select_sound"), [{ name: "sexy_01.mp3" }, { name: "sexy_01.mp3" }]);
  });

  test("the selection stays through a reload that keeps the pack, and goes with a new pack or a Save", async (t) => {
    const { page, fake } = await openSettings(t);
    await row(page, "sexy_01.mp3").click();
    await eventually(async () => assert.deepEqual(await selectedRows(page), ["sexy_01.mp3"]));
    await fake.reloadAfter(() => fake.changeSettings({ volume: 0.4 }));
    assert.deepEqual(await selectedRows(page), ["sexy_01.mp3"]);
    await page.locator("#save").click();
    await eventually(async () => assert.deepEqual(await selectedRows(page), []));

    await row(page, "sexy_01.mp3").click();
    await eventually(async () => assert.deepEqual(await selectedRows(page), ["sexy_01.mp3"]));
    await fake.reloadAfter(() => fake.changeSettings({ soundMode: "halo" }));
    await fake.reloadAfter(() => fake.changeSettings({ soundMode: "sexy" }));
    assert.deepEqual(await selectedRows(page), []);
  });
});

describe("the order of the sounds", () => {
  const sounds = (names, isBundled = false) => names.map((name) => ({ name, isBundled, path: isBundled ? null : `/s/${name}` }));
  // [case, listing as the app gives it, names as shown]
  const cases = [
    ["numbers by their value", sounds(["Sound 10.wav", "Sound 2.wav", "Sound 1.wav", "Sound 11.wav"]), ["Sound 1.wav", "Sound 2.wav", "Sound 10.wav", "Sound 11.wav"]],
    ["whatever the case", sounds(["b.wav", "Sound 2.wav", "a10.mp3", "sound 10.wav", "A2.mp3"]), ["A2.mp3", "a10.mp3", "b.wav", "Sound 2.wav", "sound 10.wav"]],
    [
      "the pack's own before the user's",
      [...sounds(["mine-2.wav", "mine-10.wav"]), ...sounds(["sexy-sound-10.mp3", "sexy-sound-9.mp3"], true)],
      ["sexy-sound-9.mp3", "sexy-sound-10.mp3", "mine-2.wav", "mine-10.wav"],
    ],
    ["names equal but for case or leading zeros, in a fixed order", sounds(["a.wav", "A.wav", "x2.wav", "x02.wav"]), ["A.wav", "a.wav", "x02.wav", "x2.wav"]],
  ];
  for (const [name, listing, shown] of cases) {
    test(name, async (t) => {
      const { page } = await openSettings(t, { fake: { packs: { sexy: listing } } });
      await eventually(async () => assert.deepEqual(await page.locator(".sound-name").allTextContents(), shown));
    });
  }
});

describe("the sound list from the keyboard", () => {
  // The active row's name, and whether the list holds the focus.
  const activeRow = (page) =>
    page.evaluate(() => {
      const list = document.getElementById("sound-list");
      const id = list.getAttribute("aria-activedescendant");
      return { active: id ? document.getElementById(id)?.dataset.name : null, focused: document.activeElement === list };
    });

  test("the list is one Tab stop whose keys move, select and remove", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { echo: false } });
    await page.getByRole("button", { name: "📁 Custom" }).waitFor();
    await page.getByRole("button", { name: "📁 Custom" }).focus();
    await page.keyboard.press("Tab");
    assert.deepEqual(await activeRow(page), { active: "sexy_01.mp3", focused: true }, "Tab reaches the list at its first sound");
    const pageAt = () => page.locator(".content").evaluate((el) => el.scrollTop);
    const scrolled = await pageAt();

    // [key, active row after it, selected rows after it]
    const keys = [
      ["ArrowDown", "sexy_02.mp3", []],
      ["ArrowDown", "mine.wav", []],
      ["ArrowDown", "mine.wav", []],
      ["Home", "sexy_01.mp3", []],
      ["End", "mine.wav", []],
      ["ArrowUp", "sexy_02.mp3", []],
      ["Space", "sexy_02.mp3", ["sexy_02.mp3"]],
      ["Enter", "sexy_02.mp3", []],
      ["Enter", "sexy_02.mp3", ["sexy_02.mp3"]],
      ["Delete", "sexy_02.mp3", ["sexy_02.mp3"]], // a bundled sound cannot be removed
      ["PageUp", "sexy_01.mp3", ["sexy_02.mp3"]],
    ];
    for (const [key, active, chosen] of keys) {
      await page.keyboard.press(key);
      await eventually(async () => assert.deepEqual(await selectedRows(page), chosen, `after ${key}`));
      assert.deepEqual(await activeRow(page), { active, focused: true }, `after ${key}`);
    }
    assert.deepEqual(await fake.argsOf("select_sound"), [{ name: "sexy_02.mp3" }, { name: null }, { name: "sexy_02.mp3" }]);
    assert.deepEqual(await fake.calls("remove_user_sound"), []);
    assert.equal(await pageAt(), scrolled, "the keys do not scroll the page");

    await page.keyboard.press("End");
    await page.keyboard.press("Delete");
    await expectRows(page, ["sexy_01.mp3 BUNDLED", "sexy_02.mp3 BUNDLED"]);
    assert.deepEqual(await fake.argsOf("remove_user_sound"), [{ mode: "sexy", fileName: "mine.wav" }]);
    assert.deepEqual(await activeRow(page), { active: "sexy_02.mp3", focused: true }, "the next sound takes the removed one's place");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "add-sounds");
  });

  test("removing the last sound hands the focus on to + Add Sounds", async (t) => {
    const { page } = await openSettings(t, { fake: { packs: { sexy: [{ name: "only.wav", isBundled: false, path: "/s/only.wav" }] } } });
    await expectRows(page, ["only.wav ×"]);
    await page.getByRole("listbox").press("Delete");
    await expectRows(page, ["No sounds in this pack"]);
    assert.equal(await page.evaluate(() => document.activeElement.id), "add-sounds");
    assert.equal(await page.locator("#sound-list").getAttribute("tabindex"), null, "a message is no Tab stop");
  });

  test("End and Page Down bring the active row into the list's view", async (t) => {
    const many = Array.from({ length: 20 }, (_, i) => ({ name: `take ${i + 1}.wav`, isBundled: false, path: `/s/${i}` }));
    const { page } = await openSettings(t, { fake: { packs: { sexy: many } } });
    const list = page.getByRole("listbox");
    const inView = () =>
      page.evaluate(() => {
        const list = document.getElementById("sound-list");
        const row = document.getElementById(list.getAttribute("aria-activedescendant")).getBoundingClientRect();
        const box = list.getBoundingClientRect();
        return row.top >= box.top && row.bottom <= box.bottom;
      });
    await list.press("End");
    assert.equal(await inView(), true, "End");
    await list.press("Home");
    await list.press("PageDown");
    assert.equal(await inView(), true, "Page Down");
    assert.ok((await activeRow(page)).active !== "take 1.wav");
  });
});

describe("the wheel over the sound list", () => {
  const many = Array.from({ length: 20 }, (_, i) => ({ name: `take ${i + 1}.wav`, isBundled: false, path: `/s/${i}` }));
  // [case, where the list stands (top, middle, bottom, or a few pixels from the bottom), wheel
  // steps, who moves]
  const cases = [
    ["down at its bottom", "bottom", [120], "page"],
    ["up at its top", "top", [-120], "page"],
    ["down in its middle", "middle", [120], "list"],
    ["up in its middle", "middle", [-120], "list"],
    ["down past its bottom in one movement", "near bottom", [120, 120, 120], "both"],
  ];
  for (const [name, at, steps, moves] of cases) {
    test(`${name} scrolls the ${moves}`, async (t) => {
      const { page } = await openSettings(t, { fake: { packs: { sexy: many } } });
      await expectRows(page, many.map((sound) => `${sound.name} ×`).sort((a, b) => a.localeCompare(b, undefined, { numeric: true })));
      const positions = () =>
        page.evaluate(() => ({
          page: document.querySelector(".content").scrollTop,
          list: document.getElementById("sound-list").scrollTop,
        }));
      await page.evaluate((where) => {
        const list = document.getElementById("sound-list");
        const room = list.scrollHeight - list.clientHeight;
        list.scrollTop = { top: 0, middle: room / 2, bottom: room, "near bottom": room - 10 }[where];
        const content = document.querySelector(".content");
        content.scrollTop = list.offsetTop - content.offsetTop - 100; // the list in view, room to scroll either way
      }, at);
      const before = await positions();
      assert.ok(before.page > 0);
      const box = await page.getByRole("listbox").boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (const step of steps) await page.mouse.wheel(0, step);
      const direction = Math.sign(steps[0]);
      const movers = moves === "both" ? ["list", "page"] : [moves];
      await eventually(async () => {
        const after = await positions();
        for (const mover of movers)
          assert.equal(Math.sign(after[mover] - before[mover]), direction, `the ${mover} did not move: ${JSON.stringify(after)}`);
      });
      for (const still of ["list", "page"].filter((which) => !movers.includes(which)))
        assert.equal((await positions())[still], before[still], `the ${still} moved`);
    });
  }
  test("a gesture that began over the page goes on moving the page when the pointer comes over the list", async (t) => {
    const { page } = await openSettings(t, { fake: { packs: { sexy: many } } });
    await page.getByRole("option", { name: "take 20.wav" }).waitFor();
    // Two steps of one gesture, as the web view delivers them: the first over the pack buttons,
    // the next over the list.
    const moved = await page.evaluate(() => {
      const list = document.getElementById("sound-list");
      const content = document.querySelector(".content");
      content.scrollTop = 100;
      const before = { list: list.scrollTop, page: content.scrollTop };
      const step = () => new WheelEvent("wheel", { deltaY: 50, bubbles: true, cancelable: true });
      document.querySelector(".pack").dispatchEvent(step());
      const taken = !list.dispatchEvent(step());
      return { taken, list: list.scrollTop - before.list, page: content.scrollTop - before.page };
    });
    assert.deepEqual(moved, { taken: true, list: 0, page: 50 });
  });
});

describe("removing a user sound", () => {
  test("× removes the sound without selecting its row, and the list is read again", async (t) => {
    const { page, fake } = await openSettings(t);
    await removeButton(page, "mine.wav").click();
    await expectRows(page, ["sexy_01.mp3 BUNDLED", "sexy_02.mp3 BUNDLED"]);
    assert.deepEqual(await fake.argsOf("remove_user_sound"), [{ mode: "sexy", fileName: "mine.wav" }]);
    assert.deepEqual(await fake.calls("select_sound"), []);
  });

  test("removing the selected sound clears the selection in the app", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { echo: false } });
    await row(page, "mine.wav").click();
    await eventually(async () => assert.deepEqual(await selectedRows(page), ["mine.wav"]));
    await removeButton(page, "mine.wav").click();
    await expectRows(page, ["sexy_01.mp3 BUNDLED", "sexy_02.mp3 BUNDLED"]);
    const names = await fake.commandNames();
    assert.deepEqual(names.slice(names.indexOf("remove_user_sound")), ["remove_user_sound", "select_sound", "get_pack_sounds"]);
    assert.deepEqual((await fake.argsOf("select_sound")).at(-1), { name: null });
  });

  test("a removal says for a few seconds that the sound is in the trash", async (t) => {
    const { page } = await openSettings(t);
    const note = page.locator("#sounds-note");
    await removeButton(page, "mine.wav").click();
    await expectText(note, "Moved to Trash");
    assert.equal(await note.isVisible(), true);
    await page.clock.runFor(3999);
    assert.equal(await note.isVisible(), true);
    await page.clock.runFor(1);
    await eventually(async () => assert.equal(await note.isVisible(), false));
  });

  test("a sound no trash takes is refused, stays listed, and is not said to be in the trash", async (t) => {
    const { page, fake } = await openSettings(t);
    const refusal = "Failed to move 'mine.wav' to the trash: Trashing on system internal mounts is not supported";
    await fake.fail("remove_user_sound", refusal);
    await removeButton(page, "mine.wav").click();
    await expectText(page.getByRole("alert"), refusal);
    await fake.waitForCall("get_pack_sounds", 2);
    await expectRows(page, ["sexy_01.mp3 BUNDLED", "sexy_02.mp3 BUNDLED", "mine.wav ×"]);
    assert.equal(await page.locator("#sounds-note").isVisible(), false);
  });

  test("a removal found gone already shows the list as it is now", async (t) => {
    const { page, fake } = await openSettings(t);
    await page.evaluate(() => window.__fake.state.packs.sexy.pop()); // deleted from outside
    await removeButton(page, "mine.wav").click();
    await expectText(page.getByRole("alert"), "User sound 'mine.wav' not found");
    await expectRows(page, ["sexy_01.mp3 BUNDLED", "sexy_02.mp3 BUNDLED"]);
    assert.equal((await fake.calls("remove_user_sound")).length, 1);
  });

  test("a second press while the removal is on its way sends nothing more", async (t) => {
    const { page, fake } = await openSettings(t);
    await fake.hold("remove_user_sound");
    const remove = removeButton(page, "mine.wav");
    await remove.click();
    await remove.click();
    await fake.release("remove_user_sound");
    await expectRows(page, ["sexy_01.mp3 BUNDLED", "sexy_02.mp3 BUNDLED"]);
    assert.equal((await fake.calls("remove_user_sound")).length, 1);
  });
});

describe("adding sounds", () => {
  const filesDialog = { directory: false, multiple: true, filters: [{ name: "Audio", extensions: ["wav", "mp3", "ogg", "flac"] }] };

  // [case, answer of the open panel, paths sent]
  const cases = [
    ["one path alone, as a list of one", "/home/ana/clap.mp3", ["/home/ana/clap.mp3"]],
    ["several paths", ["/home/ana/a.wav", "/home/ana/b.flac"], ["/home/ana/a.wav", "/home/ana/b.flac"]],
    ["cancel", null, null],
    ["an empty choice", [], null],
  ];
  for (const [name, answer, sent] of cases) {
    test(`${name}`, async (t) => {
      const { page, fake } = await openSettings(t, { fake: { dialogAnswers: [{ value: answer }] } });
      await page.getByRole("button", { name: "😣 Pain" }).click();
      await fake.waitForCall("get_pack_sounds", 2);
      await page.getByRole("button", { name: "+ Add Sounds" }).click();
      await eventually(async () => assert.deepEqual(await fake.dialogCalls(), [filesDialog]));
      if (sent === null) {
        assert.deepEqual(await fake.calls("add_sounds_to_pack"), []);
        return;
      }
      await fake.waitForCall("add_sounds_to_pack");
      assert.deepEqual(await fake.argsOf("add_sounds_to_pack"), [{ mode: "pain", filePaths: sent }]);
      const added = sent.map((path) => `${path.split("/").pop()} ×`);
      await expectRows(page, ["pain_01.mp3 BUNDLED", ...added]);
    });
  }

  test("a failing import is shown, and the list shows what was copied before it failed", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { dialogAnswers: [{ value: ["/m/a.mp3", "/m/b.mp3"] }] } });
    await fake.setAnswer("add_sounds_to_pack", { error: "Failed to copy '/m/b.mp3': No space left on device" });
    await page.evaluate(() => window.__fake.state.packs.sexy.push({ name: "a.mp3", isBundled: false, path: "/store/sexy/a.mp3" }));
    await page.getByRole("button", { name: "+ Add Sounds" }).click();
    await expectText(page.getByRole("alert"), "Failed to copy '/m/b.mp3': No space left on device");
    await expectRows(page, ["sexy_01.mp3 BUNDLED", "sexy_02.mp3 BUNDLED", "a.mp3 ×", "mine.wav ×"]);
  });

  test("a message of a failure goes when the pack changes", async (t) => {
    const { page, fake } = await openSettings(t, { fake: { dialogAnswers: [{ value: "/m/a.mp3" }] } });
    await fake.fail("add_sounds_to_pack", "Unknown sound mode 'x'");
    await page.getByRole("button", { name: "+ Add Sounds" }).click();
    await expectText(page.getByRole("alert"), "Unknown sound mode 'x'");
    await page.getByRole("button", { name: "👾 Halo" }).click();
    assert.equal(await page.locator("#sounds-error").isVisible(), false);
  });
});

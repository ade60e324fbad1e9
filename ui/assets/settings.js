// The settings page. It holds nothing of its own beyond what it shows: every value comes from the
// app through its commands, every change goes back the same way, and each "settings-changed"
// event reloads the whole page state.
"use strict";

(() => {
  const DEBOUNCE_MS = 300;
  const TESTING_MS = 300;
  const TEST_FAILED_MS = 4000;
  const SAVED_MS = 1500;
  const SAVE_FAILED_MS = 2500;

  const { invoke, send, openDialog, listen } = AppBridge;
  const { isNumber, thresholdFromPercent, sliderValues, packKeyOf, customFolderOf, listTitle, micAnalysisOf, recordToSave } =
    SettingsValues;

  const $ = (id) => document.getElementById(id);
  const stateText = $("state");
  const statusDot = $("status-dot");
  const outputNote = $("output-note");
  const modeButtons = [...document.querySelectorAll(".toggle[data-mode]")];
  const accelerometerButton = $("mode-accelerometer");
  const modeNote = $("mode-note");
  const analysisButtons = [...document.querySelectorAll(".toggle[data-analysis]")];
  const enableButton = $("toggle");
  const countText = $("count");
  const packButtons = [...document.querySelectorAll(".pack[data-key]")];
  const folderRow = $("folder-row");
  const folderInput = $("folder-path");
  const soundsTitle = $("sounds-title");
  const addButton = $("add-sounds");
  const testButton = $("test");
  const testError = $("test-error");
  const saveButton = $("save");

  let currentSettings = null;
  let currentSoundMode = "sexy";
  let accelerometerAvailable = false;
  let isEnabled = false;
  // What detection really does, as the app reports it: "listening", "paused" or
  // "no-microphone"; null until it has told.
  let detectorState = null;
  // What the running detector reads, as the app reports it: "accelerometer", "microphone", null.
  let detectorInput = null;
  let chosenMode = null;
  let outputReady = true;

  const startAtLogin = StartAtLogin.create({
    control: $("autostart"),
    note: $("autostart-note"),
    error: $("autostart-error"),
  });

  // Each group of buttons with one chosen is one stop of the Tab key.
  const chosenOf = (buttons) => () => buttons.find((button) => button.getAttribute("aria-pressed") === "true") ?? null;
  const groupFocus = (buttons) =>
    RovingFocus.attach(buttons[0].parentElement, { items: () => buttons, chosen: chosenOf(buttons) });
  const modeFocus = groupFocus(modeButtons);
  const analysisFocus = groupFocus(analysisButtons);
  const packFocus = groupFocus(packButtons);

  const meter = LevelMeter.create({ meter: $("level-meter"), fill: $("level-fill"), marker: $("level-marker") });

  const calibration = Calibration.create({
    button: $("calibrate"),
    note: $("calibration-note"),
    progress: $("calibration-progress"),
    error: $("calibration-error"),
  });

  const sounds = SoundList.create({
    list: $("sound-list"),
    error: $("sounds-error"),
    note: $("sounds-note"),
    addButton,
    packKey: () => currentSoundMode,
    customFolder: () => folderInput.value,
  });

  // A change of one setting, sent without waiting. The app keeps the value even when it cannot
  // write the settings file; the Save button then says that saving failed.
  function change(cmd, args) {
    invoke(cmd, args).catch((error) => reportFailure(cmd, error));
  }

  function reportFailure(cmd, error) {
    console.error(`${cmd}:`, error);
    showIfUnsaved(error);
  }

  // A change the app made but could not write to disk ("Failed to save settings: …", "Failed to
  // save the slap count: …") is in effect, and written once the disk takes it: the Save button
  // says that saving failed, and why.
  function showIfUnsaved(error) {
    if (String(error).startsWith("Failed to save ")) showSaveResult(false, String(error));
  }

  // --- Sliders: the text follows at once; the command goes 300 ms after the last movement. ---

  function makeSlider(id, format, command, toArgument, onMove = () => {}) {
    const input = $(id);
    const text = $(`${id}-value`);
    const slider = { timer: null, value: () => Number(input.value) };
    // The text is what assistive technology reads too; it may differ from the handle (a cooldown
    // beyond the slider's end).
    const showText = (shown) => {
      text.textContent = format(shown);
      input.setAttribute("aria-valuetext", format(shown));
    };
    const fill = () => {
      const min = Number(input.min);
      input.style.setProperty("--fill", `${((slider.value() - min) / (Number(input.max) - min)) * 100}%`);
    };
    // The handle goes to `position` (the range holds it within its ends), the text shows `shown`.
    // A value still on its way to the app is kept: a reload answering an earlier change must not
    // take it back.
    slider.show = ({ position, shown }) => {
      if (slider.timer !== null) return;
      input.value = String(position);
      showText(shown);
      fill();
      onMove(slider.value());
    };
    input.addEventListener("input", () => {
      const value = slider.value();
      showText(value);
      fill();
      onMove(value);
      clearTimeout(slider.timer);
      slider.timer = setTimeout(() => {
        slider.timer = null;
        change(command, { value: toArgument(value) });
      }, DEBOUNCE_MS);
    });
    showText(slider.value());
    fill();
    return slider;
  }

  const sensitivity = makeSlider("sensitivity", (v) => `${v}%`, "set_sensitivity", thresholdFromPercent, (v) =>
    meter.setThreshold(thresholdFromPercent(v)),
  );
  const volume = makeSlider("volume", (v) => `${v}%`, "set_volume", (v) => v / 100);
  const cooldown = makeSlider("cooldown", (v) => `${v}ms`, "set_cooldown", (v) => Math.round(v));

  // Digits grouped in the user's way; a POSIX ("C") locale would group nothing, so it falls back to
  // the page's language.
  const countFormat = (() => {
    const userFormat = new Intl.NumberFormat();
    const locale = userFormat.resolvedOptions().locale;
    return locale.includes("-u-va-posix") || locale === "und"
      ? new Intl.NumberFormat(document.documentElement.lang || "en")
      : userFormat;
  })();

  // --- Detection ---

  // The accelerometer chosen and the microphone standing in for it is said under the choice.
  function showModeNote() {
    modeNote.hidden = !(chosenMode === "accelerometer" && detectorInput === "microphone");
  }

  function showDetectionMode(mode) {
    chosenMode = mode;
    showModeNote();
    for (const button of modeButtons) {
      const marked = button.dataset.mode === mode;
      button.classList.toggle("active", marked);
      button.setAttribute("aria-pressed", String(marked));
    }
    accelerometerButton.classList.toggle("unavailable", !accelerometerAvailable);
    accelerometerButton.setAttribute("aria-disabled", String(!accelerometerAvailable));
    modeFocus.reset();
  }

  function showAnalysis(analysis) {
    for (const button of analysisButtons) {
      const marked = button.dataset.analysis === analysis;
      button.classList.toggle("active", marked);
      button.setAttribute("aria-pressed", String(marked));
    }
    analysisFocus.reset();
  }

  for (const button of analysisButtons) {
    button.addEventListener("click", () => {
      showAnalysis(button.dataset.analysis);
      change("set_mic_analysis", { value: button.dataset.analysis });
    });
  }

  const STATE_TEXTS = { listening: "Active", paused: "Paused", "no-microphone": "No microphone" };

  // The status beside the title tells what the app does, not what was asked of it: detection
  // switched on with no microphone reads "No microphone".
  function showState() {
    const state = detectorState ?? (isEnabled ? "listening" : "paused");
    statusDot.classList.toggle("active", state === "listening");
    statusDot.classList.toggle("warning", state === "no-microphone");
    stateText.classList.toggle("warning", state === "no-microphone");
    stateText.textContent = STATE_TEXTS[state];
    stateText.title =
      state === "no-microphone" ? "No microphone delivers sound; detection starts by itself once one does" : "";
    outputNote.hidden = outputReady;
  }

  function showDetectorState(reported) {
    if (!reported || typeof reported !== "object" || !(reported.state in STATE_TEXTS)) return;
    detectorState = reported.state;
    detectorInput = reported.input === "accelerometer" || reported.input === "microphone" ? reported.input : null;
    showModeNote();
    outputReady = reported.output !== "unavailable";
    showState();
  }

  async function refreshDetectorState() {
    try {
      showDetectorState(await invoke("get_detector_state", {}));
    } catch (error) {
      console.error("get_detector_state:", error);
    }
  }

  function showEnabled() {
    if (!isEnabled) meter.idle();
    showState();
    enableButton.textContent = isEnabled ? "⏸ Disable Detection" : "▶ Enable Detection";
    enableButton.classList.toggle("enabled", isEnabled);
  }

  for (const button of modeButtons) {
    button.addEventListener("click", () => {
      const mode = button.dataset.mode;
      if (mode === "accelerometer" && !accelerometerAvailable) return;
      showDetectionMode(mode);
      change("set_detection_mode", { mode });
    });
  }

  // The app's answer is the state shown; while it is on its way, and after a failure, the page
  // keeps showing what was true before.
  enableButton.addEventListener("click", async () => {
    try {
      const enabled = await invoke("toggle_enabled", {});
      isEnabled = typeof enabled === "boolean" ? enabled : !isEnabled;
      showEnabled();
    } catch (error) {
      reportFailure("toggle_enabled", error);
    }
  });

  // --- Slap count ---

  function showCount(count) {
    if (isNumber(count)) countText.textContent = countFormat.format(count);
  }

  async function refreshSlapCount() {
    try {
      showCount(await invoke("get_slap_count", {}));
    } catch (error) {
      console.error("Failed to read slap count:", error);
    }
  }

  $("reset-count").addEventListener("click", async () => {
    try {
      await invoke("reset_slap_count", {});
      showCount(await invoke("get_slap_count", {}));
    } catch (error) {
      console.error("Failed to reset slap count:", error);
      showIfUnsaved(error);
    }
  });

  // --- Packs ---

  // Shows `key` as the chosen pack, with no sound selected; the list is rebuilt by the caller.
  function choosePack(key) {
    if (key !== currentSoundMode) sounds.packChanged();
    currentSoundMode = key;
    sounds.select(null);
    for (const button of packButtons) {
      const marked = button.dataset.key === key;
      button.classList.toggle("active", marked);
      button.setAttribute("aria-pressed", String(marked));
    }
    packFocus.reset();
    folderRow.classList.toggle("visible", key === "custom");
    addButton.hidden = key === "shuffle";
    soundsTitle.textContent = listTitle(key);
  }

  function setFolder(path) {
    folderInput.value = path;
    folderInput.title = path;
  }

  for (const button of packButtons) {
    button.addEventListener("click", () => {
      const key = button.dataset.key;
      choosePack(key);
      change("set_sound_mode", { mode: key, customPath: key === "custom" ? folderInput.value || null : null });
      sounds.rebuild();
    });
  }

  $("browse").addEventListener("click", async () => {
    let chosen;
    try {
      chosen = await openDialog({ directory: true, multiple: false });
    } catch (error) {
      console.error("open:", error);
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof path !== "string" || path === "") return;
    setFolder(path);
    // Setting the pack again makes the app forget a selected sound.
    sounds.select(null);
    change("set_sound_mode", { mode: "custom", customPath: path });
    sounds.rebuild();
  });

  // --- Loading ---

  let loadGeneration = 0;

  function applySettings(settings, capabilities) {
    currentSettings = settings;
    accelerometerAvailable = capabilities?.accelerometerAvailable === true;
    showDetectionMode(settings.detectionMode ?? "microphone");
    showAnalysis(micAnalysisOf(settings));

    const values = sliderValues(settings);
    sensitivity.show(values.sensitivity);
    calibration.showSettings(settings);
    volume.show(values.volume);
    cooldown.show(values.cooldown);

    // A selected sound stays through a reload that keeps the pack: the app keeps it too.
    const key = packKeyOf(settings.soundMode);
    const kept = key === currentSoundMode ? sounds.selected : null;
    choosePack(key);
    sounds.select(kept);
    // The last custom folder stays in the field under any pack, so that choosing Custom again
    // brings it back.
    const folder = customFolderOf(settings);
    if (folder !== "") setFolder(folder);

    isEnabled = settings.enabled === true;
    showEnabled();
  }

  async function loadSettings() {
    const mine = ++loadGeneration;
    let settings;
    let capabilities;
    try {
      [settings, capabilities] = await Promise.all([invoke("get_settings", {}), invoke("get_detector_capabilities", {})]);
      if (settings === null || typeof settings !== "object") throw new Error("the settings are not a record");
    } catch (error) {
      console.error("Failed to load settings:", error);
      return;
    }
    // A later load has begun: its answer is the newer one.
    if (mine !== loadGeneration) return;
    applySettings(settings, capabilities);
    await sounds.rebuild();
    await refreshSlapCount();
  }

  // --- Footer ---

  // Why the last test sound could not play, for a few seconds; a test that plays clears it.
  let testErrorTimer = null;
  function showTestError(text) {
    clearTimeout(testErrorTimer);
    testError.textContent = text ?? "";
    testError.hidden = text === null;
    if (text !== null) testErrorTimer = setTimeout(() => showTestError(null), TEST_FAILED_MS);
  }

  let testTimer = null;
  testButton.addEventListener("click", async () => {
    testButton.classList.add("testing");
    clearTimeout(testTimer);
    testTimer = setTimeout(() => testButton.classList.remove("testing"), TESTING_MS);
    try {
      await invoke("test_sound", {});
      showTestError(null);
    } catch (error) {
      console.error("test_sound:", error);
      showTestError(String(error));
    }
  });

  let saveTimer = null;
  function showSaveResult(ok, reason = "") {
    clearTimeout(saveTimer);
    saveButton.textContent = ok ? "Saved ✓" : "Save failed";
    saveButton.title = reason;
    saveButton.classList.toggle("saved", ok);
    saveButton.classList.toggle("failed", !ok);
    saveTimer = setTimeout(
      () => {
        saveButton.textContent = "Save";
        saveButton.title = "";
        saveButton.classList.remove("saved", "failed");
      },
      ok ? SAVED_MS : SAVE_FAILED_MS,
    );
  }

  saveButton.addEventListener("click", async () => {
    // Before the settings have been read the page shows only its placeholders: saving them would
    // overwrite the user's settings.
    if (currentSettings === null) {
      console.error("save_settings:", "the settings have not been read yet");
      showSaveResult(false);
      return;
    }
    const record = recordToSave(currentSettings, {
      sensitivityPercent: sensitivity.value(),
      cooldownMs: cooldown.value(),
      volumePercent: volume.value(),
      enabled: isEnabled,
      accelerometer: accelerometerButton.classList.contains("active"),
      packKey: currentSoundMode,
      folder: folderInput.value,
      micAnalysis: analysisButtons.find((button) => button.classList.contains("active"))?.dataset.analysis ?? "classic",
    });
    try {
      await invoke("save_settings", { newSettings: record });
    } catch (error) {
      console.error("save_settings:", error);
      showSaveResult(false, String(error));
      return;
    }
    showSaveResult(true);
    // Saving sets the pack again, which makes the app forget a selected sound.
    sounds.select(null);
    try {
      const settings = await invoke("get_settings", {});
      if (settings !== null && typeof settings === "object") currentSettings = settings;
    } catch (error) {
      console.error("save_settings:", error);
    }
  });

  // --- Quit ---

  // Ends the whole app, as the tray's Quit and Ctrl+Q do: on a desktop without a tray this is the
  // one way to quit from the desktop. Once the app has taken it the window goes with the app; a
  // refusal is shown under the button.
  const quitError = $("quit-error");
  $("quit").addEventListener("click", async () => {
    quitError.hidden = true;
    try {
      await invoke("quit_app", {});
    } catch (error) {
      console.error("quit_app:", error);
      quitError.textContent = `Could not quit: ${error}`;
      quitError.hidden = false;
    }
  });

  // --- Version ---

  // The header names the running app's version as the app tells it; until it has answered, or if
  // it cannot, the header names none rather than one that may be wrong.
  async function showVersion() {
    try {
      const answer = await invoke("get_app_version", {});
      const version = answer?.version;
      if (typeof version === "string" && version.trim() !== "") $("version").textContent = `v${version.trim()}`;
    } catch (error) {
      console.error("get_app_version:", error);
    }
  }

  // --- Start ---

  listen("settings-changed", () => {
    loadSettings();
    startAtLogin.refresh();
  });
  listen("slap-count-changed", showCount);
  listen("input-level", meter.show);
  listen("detector-state", showDetectorState);
  loadSettings();
  refreshDetectorState();
  startAtLogin.refresh();
  calibration.refresh();
  showVersion();
})();

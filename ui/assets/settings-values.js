// The values of the settings page, without the page: how a settings record is shown and how the
// record that Save sends is made. The settings store sensitivity as a detection threshold (lower
// is more sensitive); the page shows a percentage (higher is more sensitive).
"use strict";

const SettingsValues = (() => {
  const FIXED_PACKS = ["sexy", "halo", "pain", "comboHit", "evilLaugh", "fart", "shuffle"];

  // Nearest whole number, halves up; the small bias absorbs binary fractions such as 28.4999….
  const roundHalfUp = (x) => Math.floor(x + 0.5 + 1e-9);

  const isNumber = (v) => typeof v === "number" && Number.isFinite(v);

  // 0.01 is 100%, 0.5 (and anything less sensitive) is 0%.
  function percentFromThreshold(threshold) {
    const t = Math.min(0.5, Math.max(0.01, threshold));
    return roundHalfUp((1 - (t - 0.01) / 0.49) * 100);
  }

  // 100% is 0.01, 1% is 0.4951; four decimals are exact for whole percentages.
  const thresholdFromPercent = (percent) => Math.round((0.01 + (1 - percent / 100) * 0.49) * 10000) / 10000;

  // What the three sliders show for a record: the handle's position and the text's number. A
  // missing or zero threshold or cooldown, and a missing volume, take the page's defaults; a
  // cooldown beyond the slider is shown as it is with the handle at the end.
  function sliderValues(settings) {
    const threshold = isNumber(settings.sensitivity) && settings.sensitivity !== 0 ? settings.sensitivity : 0.075;
    const percent = percentFromThreshold(threshold);
    const volume = roundHalfUp((isNumber(settings.volume) ? settings.volume : 0.8) * 100);
    const cooldown = isNumber(settings.cooldownMs) && settings.cooldownMs !== 0 ? settings.cooldownMs : 2000;
    return {
      sensitivity: { position: percent, shown: percent },
      volume: { position: volume, shown: volume },
      cooldown: { position: Math.min(cooldown, 2000), shown: cooldown },
    };
  }

  // The pack key a record's soundMode stands for: one of the fixed strings, "custom" for an
  // object with a custom member (even an empty one), else "sexy".
  function packKeyOf(soundMode) {
    if (typeof soundMode === "string") return FIXED_PACKS.includes(soundMode) ? soundMode : "sexy";
    const isObject = soundMode !== null && typeof soundMode === "object" && !Array.isArray(soundMode);
    return isObject && Object.hasOwn(soundMode, "custom") ? "custom" : "sexy";
  }

  // The custom folder a record names: the one inside soundMode, else customSoundPath.
  function customFolderOf(settings) {
    const inner = settings.soundMode?.custom;
    if (typeof inner === "string" && inner !== "") return inner;
    return typeof settings.customSoundPath === "string" ? settings.customSoundPath : "";
  }

  const listTitle = (key) => `Sounds (${key.charAt(0).toUpperCase()}${key.slice(1)})`;

  const keptFolder = (loaded) =>
    typeof loaded.customSoundPath === "string" && loaded.customSoundPath !== "" ? loaded.customSoundPath : null;

  const ANALYSES = ["classic", "strict", "smart"];
  const ANALYSIS_NAMES = { classic: "Classic", strict: "Strict", smart: "Smart" };

  // The microphone analysis a record names: classic unless it names another the page offers.
  const micAnalysisOf = (settings) => (ANALYSES.includes(settings.micAnalysis) ? settings.micAnalysis : "classic");

  // What the last calibration set, as a line under the slider; null when the record holds none.
  // It says "your slap" only while the slider and the analysis are still the ones it set: its
  // levels were measured by one analysis, and the slider may have moved since.
  function calibrationNote(settings) {
    const calibration = settings.calibration;
    if (calibration === null || typeof calibration !== "object" || !isNumber(calibration.sensitivity)) return null;
    const percent = percentFromThreshold(calibration.sensitivity);
    const analysis = ANALYSES.includes(calibration.analysis) ? calibration.analysis : "classic";
    if (analysis !== micAnalysisOf(settings)) return `Calibrated with the ${ANALYSIS_NAMES[analysis]} analysis to ${percent}%`;
    if (percent !== sliderValues(settings).sensitivity.shown) return `Calibrated to ${percent}%, changed since`;
    return `Calibrated to your slap: ${percent}%`;
  }

  // The whole record that Save sends, in the record's key order. `shown` is what the page shows;
  // what the page has no control for goes back as `loaded` had it.
  function recordToSave(loaded, shown) {
    const { sensitivityPercent, cooldownMs, volumePercent, enabled, accelerometer, packKey, folder, micAnalysis } = shown;
    return {
      sensitivity: thresholdFromPercent(sensitivityPercent),
      cooldownMs: Math.round(cooldownMs),
      volume: volumePercent / 100,
      enabled,
      detectionMode: accelerometer ? "accelerometer" : "microphone",
      soundMode: packKey === "custom" ? { custom: folder } : packKey,
      // Another pack keeps the last custom folder as loaded.
      customSoundPath: packKey === "custom" ? folder || null : keptFolder(loaded),
      bundle: typeof loaded.bundle === "string" && loaded.bundle !== "" ? loaded.bundle : "default",
      portRules: Array.isArray(loaded.portRules) ? loaded.portRules : [],
      hideSupportPrompt: typeof loaded.hideSupportPrompt === "boolean" ? loaded.hideSupportPrompt : false,
      micAnalysis,
      // What calibration learnt goes back as it came; a record without it stays without.
      ...(loaded.calibration !== null && typeof loaded.calibration === "object" ? { calibration: loaded.calibration } : {}),
    };
  }

  return Object.freeze({
    isNumber,
    percentFromThreshold,
    thresholdFromPercent,
    sliderValues,
    packKeyOf,
    customFolderOf,
    listTitle,
    micAnalysisOf,
    calibrationNote,
    recordToSave,
  });
})();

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

  // The microphone analysis a record names: "strict" only when it says so.
  const micAnalysisOf = (settings) => (settings.micAnalysis === "strict" ? "strict" : "classic");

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
    };
  }

  return Object.freeze({
    isNumber,
    thresholdFromPercent,
    sliderValues,
    packKeyOf,
    customFolderOf,
    listTitle,
    micAnalysisOf,
    recordToSave,
  });
})();

// The level meter in the Sensitivity box: what the microphone hears, from the app's
// "input-level" events (about 15 a second while this window is in view and detection runs), on
// a decibel scale, with a marker at the level a slap must pass. The marker follows the
// sensitivity slider at once: it stands at the higher of the slider's threshold and the app's
// relative threshold (the noise floor times its multiplier).
"use strict";

const LevelMeter = (() => {
  const FLOOR_DB = -60; // the left end; the right end is full scale
  // Without a reading for this long, the meter shows nothing: detection stopped or the
  // microphone went quiet for the app.
  const STALE_MS = 500;

  // 0..100 along the meter for a linear level.
  function position(level) {
    if (!(typeof level === "number" && level > 0)) return 0;
    const db = 20 * Math.log10(level);
    return Math.min(100, Math.max(0, ((db - FLOOR_DB) / -FLOOR_DB) * 100));
  }

  function create({ meter, fill, marker }) {
    let sliderThreshold = 0;
    let relativeThreshold = 0;
    let staleTimer = null;

    const placeMarker = () => {
      marker.style.left = `${position(Math.max(sliderThreshold, relativeThreshold))}%`;
    };

    function idle() {
      clearTimeout(staleTimer);
      staleTimer = null;
      meter.classList.add("idle");
      meter.classList.remove("counted");
      fill.style.width = "0%";
      meter.setAttribute("aria-valuenow", "0");
    }

    // One reading: {rms, noiseFloor, threshold, crest, counted}.
    function show(level) {
      if (level === null || typeof level !== "object") return;
      const at = Math.round(position(level.rms));
      fill.style.width = `${at}%`;
      meter.setAttribute("aria-valuenow", String(at));
      meter.classList.remove("idle");
      meter.classList.toggle("counted", level.counted === true);
      if (typeof level.threshold === "number") relativeThreshold = level.threshold;
      placeMarker();
      clearTimeout(staleTimer);
      staleTimer = setTimeout(idle, STALE_MS);
    }

    // The slider's threshold (a linear rms level).
    function setThreshold(threshold) {
      sliderThreshold = threshold;
      placeMarker();
    }

    idle();
    return Object.freeze({ show, setThreshold, idle, position });
  }

  return Object.freeze({ create, position });
})();

// The level meter in the Sensitivity box: what the microphone hears (or the accelerometer feels,
// in the same unit as the slider's threshold, with a relative threshold of 0), from the app's
// "input-level" events (at least one a second while this window is in view and detection
// runs), on a decibel scale, with a marker at the level a slap must pass. The marker follows the
// sensitivity slider at once: it stands at the higher of the slider's threshold and the app's
// relative threshold (the noise floor times its multiplier).
//
// Readings come many times a second, so each must cost little: the fill and the marker move by
// transforms, which need no layout, and the page is touched only where a reading changes what
// the meter shows, by at least one device pixel along the meter.
"use strict";

const LevelMeter = (() => {
  const FLOOR_DB = -60; // the left end; the right end is full scale
  // Without a reading for this long, the meter shows nothing: detection stopped or the
  // microphone went quiet for the app.
  const STALE_MS = 1500;
  // The steps along a meter that has not been laid out (yet): finer than any screen's pixels.
  const UNMEASURED_STEPS = 4000;

  // 0..100 along the meter for a linear level.
  function position(level) {
    if (!(typeof level === "number" && level > 0)) return 0;
    const db = 20 * Math.log10(level);
    return Math.min(100, Math.max(0, ((db - FLOOR_DB) / -FLOOR_DB) * 100));
  }

  // `fill` and `marker` span the whole meter; the fill is scaled down from the left, the marker
  // (drawn at its own left edge) is moved along.
  function create({ meter, fill, marker }) {
    let sliderThreshold = 0;
    let relativeThreshold = 0;
    let staleTimer = null;
    let steps = UNMEASURED_STEPS; // the meter's width in device pixels
    const wanted = { fill: 0, marker: 0, now: 0, idle: true, counted: false };
    const shown = {};

    const measure = () => {
      const width = Math.round(meter.clientWidth * window.devicePixelRatio);
      steps = width > 0 ? width : UNMEASURED_STEPS;
    };
    // A position in percent, to the nearest device pixel, as a fraction of the meter.
    const snapped = (percent) => Math.round((percent / 100) * steps) / steps;

    // Writes what differs from what is shown, and nothing else.
    function draw() {
      const fillAt = snapped(wanted.fill);
      const markerAt = snapped(wanted.marker);
      if (shown.fill !== fillAt) fill.style.transform = `scaleX(${fillAt})`;
      if (shown.marker !== markerAt) marker.style.transform = `translateX(${markerAt * 100}%)`;
      if (shown.now !== wanted.now) meter.setAttribute("aria-valuenow", String(wanted.now));
      if (shown.idle !== wanted.idle) meter.classList.toggle("idle", wanted.idle);
      if (shown.counted !== wanted.counted) meter.classList.toggle("counted", wanted.counted);
      Object.assign(shown, wanted, { fill: fillAt, marker: markerAt });
    }

    const placeMarker = () => {
      wanted.marker = position(Math.max(sliderThreshold, relativeThreshold));
    };

    function idle() {
      clearTimeout(staleTimer);
      staleTimer = null;
      Object.assign(wanted, { fill: 0, now: 0, idle: true, counted: false });
      draw();
    }

    // One reading: {rms, noiseFloor, threshold, crest, counted}.
    function show(level) {
      if (level === null || typeof level !== "object") return;
      const at = position(level.rms);
      Object.assign(wanted, { fill: at, now: Math.round(at), idle: false, counted: level.counted === true });
      if (typeof level.threshold === "number") relativeThreshold = level.threshold;
      placeMarker();
      draw();
      clearTimeout(staleTimer);
      staleTimer = setTimeout(idle, STALE_MS);
    }

    // The slider's threshold (a linear rms level).
    function setThreshold(threshold) {
      sliderThreshold = threshold;
      placeMarker();
      draw();
    }

    measure();
    // The width changes only with the window's or the text's size.
    new ResizeObserver(() => {
      measure();
      draw();
    }).observe(meter);
    idle();
    return Object.freeze({ show, setThreshold, idle, position });
  }

  return Object.freeze({ create, position });
})();

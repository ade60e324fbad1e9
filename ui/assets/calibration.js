// Calibration, in the Sensitivity box. "Calibrate…" asks the app to listen for three slaps; the
// page follows the app's "calibration-progress" events (also those of a calibration started from
// a terminal), and while the app listens the button cancels it. The level meter runs on as ever.
// Under the slider, a line says what the last calibration set, from the settings record.
"use strict";

const Calibration = (() => {
  const LISTENING = ["listening", "heard"];

  // `button` starts and cancels; `note` says what the last calibration set, `progress` how this
  // one goes, `error` why it ended without a new sensitivity.
  function create({ button, note, progress, error }) {
    const { invoke, listen } = AppBridge;
    const { isNumber, calibrationNote } = SettingsValues;
    // The newest progress shown: a late one of an older session, or an older step of the same
    // session, changes nothing.
    let shown = null;

    const count = (value) => (isNumber(value) ? value : 0);

    function showText(element, text) {
      element.textContent = text ?? "";
      element.hidden = text === null;
    }

    function showListening(listening) {
      button.textContent = listening ? "Cancel calibration" : "Calibrate…";
      button.classList.toggle("listening", listening);
    }

    function isOlder(next) {
      if (shown === null || !isNumber(next.session) || !isNumber(shown.session)) return false;
      if (next.session !== shown.session) return next.session < shown.session;
      if (!LISTENING.includes(shown.state)) return LISTENING.includes(next.state);
      return LISTENING.includes(next.state) && count(next.heard) < count(shown.heard);
    }

    function show(next) {
      if (next === null || typeof next !== "object" || typeof next.state !== "string" || isOlder(next)) return;
      shown = next;
      const needed = count(next.needed) || 3;
      const heard = count(next.heard);
      const listening = LISTENING.includes(next.state);
      showListening(listening);
      if (listening) {
        showText(error, null);
        showText(progress, `Slap the laptop ${needed} times: ${heard} of ${needed} heard`);
      } else if (next.state === "done") {
        showText(progress, null); // the line under the slider says what it set
      } else if (next.state === "cancelled") {
        showText(progress, "Calibration cancelled; nothing changed");
      } else if (next.state === "timed-out") {
        showText(progress, null);
        showText(error, `Calibration stopped after 20 s with ${heard} of ${needed} slaps heard; nothing changed`);
      } else if (next.state === "failed") {
        showText(progress, null);
        showText(error, typeof next.error === "string" ? next.error : "Calibration failed");
      }
    }

    button.addEventListener("click", async () => {
      const cancelling = button.classList.contains("listening");
      showText(error, null);
      try {
        show(await invoke(cancelling ? "cancel_calibration" : "start_calibration", {}));
      } catch (failure) {
        console.error(cancelling ? "cancel_calibration:" : "start_calibration:", failure);
        showText(error, String(failure));
      }
    });

    // The line under the slider for a settings record.
    function showSettings(settings) {
      showText(note, calibrationNote(settings));
    }

    // Whether a calibration runs (one started before the page was loaded, say).
    async function refresh() {
      try {
        const last = await invoke("get_calibration_progress", {});
        if (last !== null && typeof last === "object" && LISTENING.includes(last.state)) show(last);
      } catch (failure) {
        console.error("get_calibration_progress:", failure);
      }
    }

    listen("calibration-progress", show);
    return Object.freeze({ showSettings, refresh });
  }

  return Object.freeze({ create });
})();

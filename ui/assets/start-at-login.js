// The "Start at login" switch. The app's answer is the state shown: the switch reads the app at
// load and on every "settings-changed", and a press asks the app for the other state. A refusal is
// shown under the switch and the switch reads the app again. Where the app cannot tell (no start
// at login on this desktop), the switch is unavailable and says why instead of guessing.
"use strict";

const StartAtLogin = (() => {
  // `control` is the switch, `note` the explanation while it is unavailable, `error` the alert
  // for a refused change.
  function create({ control, note, error }) {
    const { invoke } = AppBridge;
    let generation = 0;

    const available = () => control.getAttribute("aria-disabled") !== "true";

    function show(enabled) {
      control.setAttribute("aria-checked", String(enabled));
      control.setAttribute("aria-disabled", "false");
      note.hidden = true;
      note.textContent = "";
    }

    function showUnavailable(why) {
      control.setAttribute("aria-checked", "false");
      control.setAttribute("aria-disabled", "true");
      note.textContent = String(why);
      note.hidden = false;
    }

    function showError(text) {
      error.textContent = text === null ? "" : String(text);
      error.hidden = text === null;
    }

    async function refresh() {
      const mine = ++generation;
      let enabled;
      try {
        enabled = await invoke("get_autostart", {});
        if (typeof enabled !== "boolean") throw new Error("the answer is not true or false");
      } catch (failure) {
        console.error("get_autostart:", failure);
        if (mine === generation) showUnavailable(failure);
        return;
      }
      // A later reading has begun, or a change: its answer is the newer one.
      if (mine === generation) show(enabled);
    }

    control.addEventListener("click", async () => {
      if (!available()) return;
      const wanted = control.getAttribute("aria-checked") !== "true";
      const mine = ++generation;
      showError(null);
      try {
        await invoke("set_autostart", { enabled: wanted });
      } catch (failure) {
        console.error("set_autostart:", failure);
        showError(failure);
        await refresh();
        return;
      }
      if (mine === generation) show(wanted);
    });

    return { refresh };
  }

  return Object.freeze({ create });
})();

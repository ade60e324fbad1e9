// The settings page for now: shows whether detection runs and how many slaps were heard, and
// drives the app through window.tamboro (invoke, listen).
"use strict";

const stateText = document.getElementById("state");
const countText = document.getElementById("count");
const toggleButton = document.getElementById("toggle");
const testButton = document.getElementById("test");
const errorText = document.getElementById("error");

function showError(error) {
  errorText.textContent = String(error);
  errorText.hidden = false;
}

function showEnabled(enabled) {
  stateText.textContent = enabled ? "on" : "paused";
  toggleButton.textContent = enabled ? "Pause Detection" : "Enable Detection";
}

async function load() {
  try {
    const settings = await window.tamboro.invoke("get_settings", {});
    showEnabled(settings.enabled);
    countText.textContent = String(await window.tamboro.invoke("get_slap_count", {}));
  } catch (error) {
    showError(error);
  }
}

window.tamboro.listen("settings-changed", (event) => showEnabled(event.payload.enabled));
window.tamboro.listen("slap-count-changed", (event) => {
  countText.textContent = String(event.payload);
});

toggleButton.addEventListener("click", async () => {
  try {
    showEnabled(await window.tamboro.invoke("toggle_enabled", {}));
  } catch (error) {
    showError(error);
  }
});

testButton.addEventListener("click", () => window.tamboro.invoke("test_sound", {}).catch(showError));

load();

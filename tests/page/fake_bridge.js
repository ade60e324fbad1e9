// A stand-in for the app's window.tamboro, installed before the page's own scripts. It answers
// like the app does (a small model of the settings, the packs and the count, and a
// "settings-changed" after every change), records every command with its arguments and every
// open-panel request, and lets a test fail a command, hold its answers back, emit events and
// choose what the open panel returns. Tests drive it through window.__fake.
//
// Setup (window.__fakeSetup, all optional): settings, accelerometerAvailable, slapCount, autostart,
// packs ({key: [{name, isBundled, path}]}, also "custom:" + folder), missingFolders ([folder]: custom
// folders that are not there), echo (default true), overrides ({cmd: answer}), hold ([cmd]),
// dialogAnswers ([answer]), detector ("listening" | "paused" | "no-microphone"; else it follows
// enabled), output ("ready" | "unavailable"), calibration (the last calibration progress).
// An answer is {value} or {error}; {once: true} makes it apply to the next call only.
"use strict";

(() => {
  const setup = window.__fakeSetup ?? {};
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  const state = {
    settings: copy(setup.settings) ?? {},
    accelerometerAvailable: setup.accelerometerAvailable ?? false,
    slapCount: setup.slapCount ?? 0,
    autostart: setup.autostart ?? false,
    packs: copy(setup.packs) ?? {},
    missingFolders: copy(setup.missingFolders) ?? [],
    echo: setup.echo ?? true,
    // What detection really does; when null it follows `enabled`, as with a working microphone.
    detector: setup.detector ?? null,
    output: setup.output ?? "ready",
    input: setup.input ?? null, // what the running detector reads, when the test says
    calibration: copy(setup.calibration) ?? null, // the last calibration progress
  };
  const detectorState = () => ({
    state: state.detector ?? (state.settings.enabled === true ? "listening" : "paused"),
    output: state.output,
    ...(state.input ? { input: state.input } : {}),
  });
  const calls = [];
  const dialogCalls = [];
  const dialogAnswers = copy(setup.dialogAnswers) ?? [];
  const overrides = new Map(Object.entries(copy(setup.overrides) ?? {}));
  const held = new Set(setup.hold ?? []);
  const pending = [];
  const listeners = new Map();

  function emit(event, payload) {
    // The app's own record of the last calibration progress follows what it announces.
    if (event === "calibration-progress") state.calibration = copy(payload);
    for (const handler of [...(listeners.get(event)?.values() ?? [])]) handler({ event, payload: copy(payload) });
    // A working microphone starts and stops with `enabled`, and the app says so.
    if (event === "settings-changed" && state.detector === null) emit("detector-state", detectorState());
  }

  const calibrationChanged = () => {
    const progress = copy(state.calibration);
    queueMicrotask(() => emit("calibration-progress", progress));
  };

  // The app announces every change of the settings, the page's own included.
  const changed = () => {
    if (state.echo) queueMicrotask(() => emit("settings-changed", state.settings));
  };
  const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

  const app = {
    get_settings: () => state.settings,
    get_detector_capabilities: () => ({ accelerometerAvailable: state.accelerometerAvailable }),
    get_detector_state: () => detectorState(),
    get_slap_count: () => state.slapCount,
    get_app_version: () => ({ version: "1.0.0" }),
    get_autostart: () => state.autostart,
    // The app ends (and the window with it); the page is left as it was.
    quit_app: () => {
      state.quitRequests = (state.quitRequests ?? 0) + 1;
      return null;
    },
    set_autostart: ({ enabled }) => {
      if (typeof enabled !== "boolean") throw `invalid argument 'enabled' for command 'set_autostart': expected a boolean`;
      state.autostart = enabled;
      changed();
      return null;
    },
    reset_slap_count: () => {
      state.slapCount = 0;
      queueMicrotask(() => emit("slap-count-changed", 0));
      return null;
    },
    toggle_enabled: () => {
      state.settings.enabled = !state.settings.enabled;
      changed();
      if (state.detector === null) queueMicrotask(() => emit("detector-state", detectorState()));
      return state.settings.enabled;
    },
    set_detection_mode: ({ mode }) => {
      if (mode !== "microphone" && mode !== "accelerometer") throw `Invalid detection mode: ${mode}`;
      state.settings.detectionMode = mode;
      changed();
      return null;
    },
    set_mic_analysis: ({ value }) => {
      if (!["classic", "strict", "smart"].includes(value)) throw `Invalid microphone analysis: ${value}`;
      state.settings.micAnalysis = value;
      changed();
      return null;
    },
    set_sensitivity: ({ value }) => {
      state.settings.sensitivity = clamp(value, 0.01, 0.5);
      changed();
      return null;
    },
    set_volume: ({ value }) => {
      state.settings.volume = clamp(value, 0, 1);
      changed();
      return null;
    },
    set_cooldown: ({ value }) => {
      state.settings.cooldownMs = clamp(value, 100, 2000);
      changed();
      return null;
    },
    // Another pack keeps the last custom folder.
    set_sound_mode: ({ mode, customPath }) => {
      state.settings.soundMode = mode === "custom" ? { custom: customPath ?? "" } : mode;
      if (mode === "custom" || customPath) state.settings.customSoundPath = customPath ?? null;
      changed();
      return null;
    },
    save_settings: ({ newSettings }) => {
      state.settings = copy(newSettings);
      changed();
      return null;
    },
    // The custom pack lists the stored folder's sounds ("custom:" + folder), as the app does, and
    // fails as the app does for a folder that is not there.
    get_pack_sounds: ({ mode }) => {
      const folder = state.settings.customSoundPath ?? "";
      if (mode === "custom" && state.missingFolders.includes(folder)) throw `Folder not found: ${folder}`;
      return (mode === "custom" ? state.packs[`custom:${folder}`] : undefined) ?? state.packs[mode] ?? [];
    },
    // Calibration as the app runs it: refused while paused or running, announced at each step.
    // The slaps themselves come from the test, as "calibration-progress" events.
    start_calibration: () => {
      if (state.settings.enabled !== true) throw "Slap detection is paused: resume it to calibrate";
      if (state.calibration && ["listening", "heard"].includes(state.calibration.state)) throw "A calibration is already running";
      state.calibration = { session: (state.calibration?.session ?? 0) + 1, state: "listening", heard: 0, needed: 3 };
      calibrationChanged();
      return state.calibration;
    },
    cancel_calibration: () => {
      if (state.calibration && ["listening", "heard"].includes(state.calibration.state)) {
        state.calibration = { ...state.calibration, state: "cancelled" };
        calibrationChanged();
      }
      return state.calibration ?? null;
    },
    get_calibration_progress: () => state.calibration ?? null,
    select_sound: () => null,
    test_sound: () => null,
    add_sounds_to_pack: ({ mode, filePaths }) => {
      const names = filePaths.map((path) => path.split("/").pop());
      state.packs[mode] ??= [];
      for (const name of names) state.packs[mode].push({ name, isBundled: false, path: `/store/${mode}/${name}` });
      return names;
    },
    remove_user_sound: ({ mode, fileName }) => {
      const list = state.packs[mode] ?? [];
      const at = list.findIndex((sound) => sound.name === fileName && !sound.isBundled);
      if (at < 0) throw `User sound '${fileName}' not found`;
      list.splice(at, 1);
      return null;
    },
  };

  function answer(cmd, args) {
    const override = overrides.get(cmd);
    if (override?.once) overrides.delete(cmd);
    if (override && "error" in override) throw override.error;
    if (override && "value" in override) return override.value;
    if (!app[cmd]) throw `Unknown command: ${cmd}`;
    return app[cmd](copy(args) ?? {});
  }

  const bridge = {
    invoke(cmd, args) {
      calls.push({ cmd, args: copy(args) });
      // The answer is made at once; holding only delays its delivery, as a slow reply would.
      let outcome;
      try {
        outcome = { value: copy(answer(cmd, args)) };
      } catch (error) {
        outcome = { error };
      }
      return new Promise((resolve, reject) => {
        const settle = () => ("error" in outcome ? reject(outcome.error) : resolve(outcome.value));
        if (held.has(cmd)) pending.push({ cmd, settle });
        else settle();
      });
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Map());
      const key = Symbol(event);
      listeners.get(event).set(key, handler);
      return Promise.resolve(() => listeners.get(event).delete(key));
    },
    dialog: {
      open(options) {
        dialogCalls.push(copy(options));
        const next = dialogAnswers.length > 0 ? dialogAnswers.shift() : { value: null };
        return "error" in next ? Promise.reject(next.error) : Promise.resolve(copy(next.value));
      },
    },
  };
  Object.defineProperty(window, "tamboro", { value: Object.freeze(bridge), enumerable: false });

  window.__fake = {
    state,
    calls,
    dialogCalls,
    emit,
    setAnswer: (cmd, value) => (value === null ? overrides.delete(cmd) : overrides.set(cmd, value)),
    queueDialog: (value) => dialogAnswers.push(value),
    hold: (cmd) => held.add(cmd),
    // Answers the held calls of `cmd` (all of them, in the order given by `order`: "first" or
    // "last" first) and stops holding it.
    release(cmd, order = "first") {
      held.delete(cmd);
      const waiting = pending.filter((entry) => entry.cmd === cmd);
      for (const entry of waiting) pending.splice(pending.indexOf(entry), 1);
      if (order === "last") waiting.reverse();
      for (const entry of waiting) entry.settle();
      return waiting.length;
    },
  };
})();

// The page's way to the app: window.tamboro, which the app puts into the page before any of its
// scripts run. Every call gives a promise, also when the bridge is missing (the page opened
// outside the app) or throws.
"use strict";

const AppBridge = (() => {
  const bridge = window.tamboro;

  function attempt(run) {
    try {
      return Promise.resolve(run());
    } catch (error) {
      return Promise.reject(error);
    }
  }

  // A command's result, or its error text as the rejection.
  function invoke(cmd, args = {}) {
    if (typeof bridge?.invoke !== "function") return Promise.reject("The app's command bridge is missing");
    return attempt(() => bridge.invoke(cmd, args));
  }

  // A command sent without waiting: a failure only reaches the console, and the next load shows
  // the app's state again.
  function send(cmd, args) {
    invoke(cmd, args).catch((error) => console.error(`${cmd}:`, error));
  }

  // The open panel: a path, a list of paths, or null when cancelled.
  function openDialog(options) {
    if (typeof bridge?.dialog?.open !== "function") return Promise.reject("The app's open panel is missing");
    return attempt(() => bridge.dialog.open(options));
  }

  // Calls `handler` with each event's payload; nothing happens where the app has no events.
  function listen(event, handler) {
    if (typeof bridge?.listen !== "function") return;
    attempt(() => bridge.listen(event, (message) => handler(message?.payload))).catch((error) =>
      console.error(`listen ${event}:`, error),
    );
  }

  return Object.freeze({ invoke, send, openDialog, listen });
})();

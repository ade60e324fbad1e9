#pragma once
// The one way the shared settings are changed: under the lock, change, save, copy; the copy is
// what workers are told and what the page is shown, after the lock is gone.

#include <utility>

#include "app/app_state.h"

namespace tamboro {

// What makes any record fit to run on: the clamps and the port-rule repair. Startup, the page's
// save and the tray's pause and resume run it. The pack stays as chosen, whatever its folder holds.
void settle_settings(Settings& settings);

// A changed record and whether it reached the file. A record that could not be saved is kept all
// the same: the app runs on the user's choice, and the next change tries the file again.
struct ChangedSettings {
  Settings settings;
  Result<void> saved;
};

// Changes the record, saves it and runs `after_save` on it under the lock; returns a copy.
template <class Change, class AfterSave>
ChangedSettings change_settings(AppState& app, Change&& change, AfterSave&& after_save) {
  return app.settings->with_locked([&](Settings& settings) {
    change(settings);
    Result<void> saved = Settings::save(settings, app.config_dir);
    after_save(std::as_const(settings));
    return ChangedSettings{settings, std::move(saved)};
  });
}

template <class Change>
ChangedSettings change_settings(AppState& app, Change&& change) {
  return change_settings(app, std::forward<Change>(change), [](const Settings&) {});
}

// A command's reply to a change: `done` when it was saved, the save's error otherwise.
inline Result<Json> reply_to_change(const ChangedSettings& changed, Json done = nullptr) {
  if (!changed.saved) return fail(changed.saved.error());
  return done;
}

// Brings the tray's pause/resume label and pack marks in line with settings changed elsewhere,
// once the tray exists. Call it under the settings lock (the `after_save` of `change_settings`),
// so that two changes can never leave the tray showing the older one.
void sync_tray(AppState& app, const Settings& settings);

}  // namespace tamboro

#pragma once
// The one way the shared settings are changed: under the lock, change, save, copy; the copy is
// what workers are told and what the page is shown, after the lock is gone.

#include <mutex>

#include "app/app_state.h"

namespace tamboro {

// Changes the record, saves it and runs `after_save` on it under the lock; returns a copy.
template <class Change, class AfterSave>
Settings change_settings(AppState& app, Change&& change, AfterSave&& after_save) {
  std::lock_guard lock(app.settings->mutex);
  change(app.settings->value);
  Settings::save(app.settings->value, app.config_dir);
  after_save(app.settings->value);
  return app.settings->value;
}

template <class Change>
Settings change_settings(AppState& app, Change&& change) {
  return change_settings(app, std::forward<Change>(change), [](const Settings&) {});
}

// Brings the tray's pack marks in line with a pack chosen elsewhere, once the tray exists.
void sync_voice_checks(AppState& app, const SoundMode& mode);

}  // namespace tamboro

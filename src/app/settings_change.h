#pragma once
// The one way the settings record is changed, on the command thread only (app_state.h): change it
// under the lock, ask the writer to save it, and return a copy; the caller then tells the workers
// and the page, in that order, from the copy.

#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/command_reply.h"

namespace tamboro {

// What makes any record fit to run on: the clamps and the port-rule repair. Startup, the page's
// save and the tray's pause and resume run it. The pack stays as chosen, whatever its folder holds.
void settle_settings(Settings& settings);

// A changed record and the write that keeps it. A record that cannot be saved is kept all the
// same: the app runs on the user's choice, and the next change writes the file again.
struct ChangedSettings {
  Settings settings;
  StoreWrite saved;
};

// Asks the writer for a write of the record as it is now. Any thread; never waits.
StoreWrite save_settings_soon(AppState& app);

// Changes the record and asks for its write; returns a copy. Command thread only.
template <class Change>
ChangedSettings change_settings(AppState& app, Change&& change) {
  Settings copy = app.settings->with_locked([&](Settings& settings) {
    change(settings);
    return settings;
  });
  return ChangedSettings{std::move(copy), save_settings_soon(app)};
}

// A command's reply to a change: `done` once the write has succeeded, its error otherwise.
inline CommandReply reply_to_change(const ChangedSettings& changed, Json done = nullptr) {
  return CommandReply(std::move(done), CommandReply::PendingWrite{changed.saved, "settings"});
}

// Brings the tray's pause/resume label and pack marks in line with a changed record, once the tray
// exists. Command thread, after each change: the changes come one at a time, so the tray always
// ends showing the last.
void sync_tray(AppState& app, const Settings& settings);

}  // namespace tamboro

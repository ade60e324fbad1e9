#include "app/app_state.h"

#include "app/settings_change.h"
#include "app/tray_menu.h"

namespace tamboro {

void send_detector_state(const AppState& app, const Settings& s) {
  if (s.enabled)
    app.detector.start(s.detection_mode, s.sensitivity, s.cooldown_ms);
  else
    app.detector.stop();
}

void emit_settings_changed(Shell& shell, const Settings& settings) {
  shell.emit("settings-changed", to_json(settings));
}

void sync_voice_checks(AppState& app, const SoundMode& mode) {
  std::lock_guard lock(app.voice_checks_mutex);
  if (app.voice_checks) update_voice_checks(*app.voice_checks, mode);
}

}  // namespace tamboro

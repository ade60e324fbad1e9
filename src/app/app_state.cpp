/*
 * Small helpers that carry a changed settings record on to the detector, the page, the settings
 * file and the tray.
 */
#include "app/app_state.h"

#include "app/settings_change.h"
#include "app/tray_menu.h"
#include "ports/port_capability.h"
#include "util/page_events.h"

namespace tamboro {

void send_detector_state(AppState& app, const Settings& s) {
  // Comes before the start or stop: a session left running would go on waiting for slaps after its
  // own detector start had been replaced.
  interrupt_calibration(app);
  if (s.enabled)
    app.detector.start(s.detection_mode, s.sensitivity, s.cooldown_ms, s.mic_analysis);
  else
    app.detector.stop();
}

void emit_settings_changed(Shell& shell, const Settings& settings) {
  shell.emit(kSettingsChangedEvent, to_json(settings));
}

void settle_settings(Settings& settings) {
  normalize_settings(settings);
  repair_rules(settings.port_rules);
}

StoreWrite save_settings_soon(AppState& app) {
  return app.store->touch(app.settings_file);
}

void sync_tray(AppState& app, const Settings& settings) {
  app.tray_items.with_locked([&](std::optional<TrayItems>& items) {
    if (!items) return;
    if (items->toggle) items->toggle->set_label(toggle_label(settings.enabled));
    update_voice_checks(items->voice_checks, settings.sound_mode);
  });
}

}  // namespace tamboro

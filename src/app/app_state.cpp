#include "app/app_state.h"

#include "app/settings_change.h"
#include "app/sound_mode_reconcile.h"
#include "app/tray_menu.h"
#include "ports/port_capability.h"

namespace tamboro {

void send_detector_state(const AppState& app, const Settings& s) {
  if (s.enabled)
    app.detector.start(s.detection_mode, s.sensitivity, s.cooldown_ms, s.mic_analysis);
  else
    app.detector.stop();
}

void emit_settings_changed(Shell& shell, const Settings& settings) {
  shell.emit("settings-changed", to_json(settings));
}

void settle_settings(Settings& settings, const SoundManagerHandle& sounds) {
  normalize_settings(settings);
  repair_rules(settings.port_rules);
  sanitize_settings_for_available_sounds(settings, sounds);
}

void sync_voice_checks(AppState& app, const SoundMode& mode) {
  app.voice_checks.with_locked([&](std::optional<VoiceChecks>& checks) {
    if (checks) update_voice_checks(*checks, mode);
  });
}

}  // namespace tamboro

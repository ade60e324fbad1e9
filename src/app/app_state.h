#pragma once
// The app's shared state: made once at startup, then reached by every command and tray action.
//
// Locks: `settings->mutex` is held only for change + save + copy; while it is held the sound-mode
// check may wait for the sound thread, which never takes it. `voice_checks_mutex` is taken only
// after the settings lock has been released. No lock is held while a worker is told something or
// an event is emitted.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "detector/detector_service.h"
#include "app/shell.h"
#include "ports/port_monitor.h"
#include "settings/shared_settings.h"
#include "slap_counter/slap_counter.h"
#include "sounds/sound_manager.h"

namespace tamboro {

struct AppState {
  AppState(std::shared_ptr<SharedSettings> settings, DetectorHandle detector,
           PortMonitorHandle port_monitor, SoundManagerHandle sound_manager,
           std::shared_ptr<SlapCounterInner> slap_counter, std::shared_ptr<Shell> shell,
           std::filesystem::path config_dir, std::filesystem::path sysfs_root)
      : settings(std::move(settings)),
        detector(std::move(detector)),
        port_monitor(std::move(port_monitor)),
        sound_manager(std::move(sound_manager)),
        slap_counter(std::move(slap_counter)),
        shell(std::move(shell)),
        config_dir(std::move(config_dir)),
        sysfs_root(std::move(sysfs_root)) {}

  std::shared_ptr<SharedSettings> settings;
  DetectorHandle detector;
  PortMonitorHandle port_monitor;
  SoundManagerHandle sound_manager;
  std::mutex voice_checks_mutex;
  std::optional<VoiceChecks> voice_checks;  // empty until the tray is built
  std::shared_ptr<SlapCounterInner> slap_counter;

  std::shared_ptr<Shell> shell;
  std::filesystem::path config_dir;
  std::filesystem::path sysfs_root;  // where the port probe reads the machine's devices
};

// Sends the detector what these settings ask for: Start with their values when detection is on,
// Stop otherwise.
void send_detector_state(const AppState& app, const Settings& settings);

// Announces a settled record to the page.
void emit_settings_changed(Shell& shell, const Settings& settings);

}  // namespace tamboro

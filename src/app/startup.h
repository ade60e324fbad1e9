#pragma once
// The startup sequence, from loading the settings to the registered shared state. The desktop
// entry point and the tests both run it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/app_state.h"
#include "app/shell.h"
#include "app/start_at_login.h"
#include "audio/audio_output.h"
#include "detector/detector_service.h"
#include "ports/port_wakeup.h"
#include "sounds/sound_manager.h"
#include "util/file_store.h"
#include "util/result.h"

namespace tamboro {

// The platform pieces the app runs on: real ones in the app, doubles in tests.
struct AppPlatform {
  std::shared_ptr<Shell> shell;
  // The desktop's start at login; the commands answer that it is not available when absent.
  std::shared_ptr<StartAtLogin> start_at_login;
  DetectorSet detectors;
  AudioOutputFactory open_output;
  SoundManagerOptions sound_options;
  std::filesystem::path sysfs_root = "/sys";
  // How the writer puts a file on disk; empty: the real disk.
  FileStore::Write write_file;
  // The port monitor's device events; a timer alone when absent.
  std::unique_ptr<PortWakeup> port_wakeup;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // When a silent stream counts as lost, and when a spell without a microphone is notified
  // (zero: never).
  std::chrono::milliseconds stream_stall_after = kStreamStallAfter;
  std::chrono::milliseconds deaf_alert_after = kDeafAlertAfter;
  // Where its arrivals cannot be watched, how often a missing accelerometer is looked for while
  // the microphone stands in (zero: never).
  std::chrono::milliseconds accelerometer_recheck = kAccelerometerRecheck;
};

// Loads and settles the settings, starts the sound manager, the counter, the detector service and
// the port monitor, and starts detection when the settings ask for it. The error is the fatal
// text the process ends with.
Result<std::unique_ptr<AppState>> start_app(AppPlatform platform);

}  // namespace tamboro

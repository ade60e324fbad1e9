/*
 * Builds the app state step by step, creating each part after the ones it is handed; a failed step
 * returns its error text and drops what was built so far. The parts are joined by callbacks that
 * hold shared references: slaps and port events reach the sound manager through them, and the
 * detector and sound threads report to the status board. The order therefore matters, and
 * detection is asked for only once the threads are up.
 */
#include "app/startup.h"

#include "app/settings_change.h"
#include "app/slap_handler.h"
#include "ports/port_sound.h"
#include "util/log.h"

namespace tamboro {
namespace {

// The settings file, written from the live record. A failed write is said once, until one
// succeeds again; a command whose change it held also answers with it.
FileStore::FileId add_settings_file(FileStore& store, const std::filesystem::path& config_dir,
                                    std::shared_ptr<SharedSettings> settings) {
  // Shared so that the outcome of one write is still known at the next; a lambda could not change
  // a plain captured copy.
  auto failed = std::make_shared<bool>(false);  // writer thread only
  return store.add_file(
      Settings::config_path(config_dir),
      [settings] { return settings_file_text(settings->copy()); },
      [failed](const Result<void>& written) {
        // Fail, fail, success, fail logs twice: at the first failure and at the one after the
        // success.
        if (!written && !*failed)
          log_line("Failed to save settings: " + written.error() + "; they are kept in memory");
        *failed = !written;
      });
}

}  // namespace

Result<std::unique_ptr<AppState>> start_app(AppPlatform platform) {
  auto config_dir = platform.shell->config_dir();
  if (!config_dir) return fail("failed to get config dir");
  Settings settings = Settings::load(*config_dir);

  auto app = std::make_unique<AppState>();
  auto store = FileStore::start({.write = std::move(platform.write_file)});
  if (!store) return fail("failed to start the file writer: " + store.error());
  app->store = std::move(*store);
  auto data_dir = platform.shell->data_dir();
  if (!data_dir) return fail("failed to get app data dir");
  // Made before the sound thread, whose callback reports to it and keeps its own reference.
  auto board = std::make_shared<StatusBoard>(platform.shell);
  auto sound_thread =
      SoundManagerHandle::create(*data_dir / "sounds", platform.open_output, platform.sound_options,
                                 [board](bool ready) { board->set_output_ready(ready); });
  if (!sound_thread) return fail("failed to initialize sound manager: " + sound_thread.error());
  app->sound_thread = std::move(*sound_thread);
  app->sound_manager = SoundManagerHandle(app->sound_thread);

  // Settled before anything reads it, so the sound manager, the shared record, the file and the
  // detector start below all work from the same values.
  settle_settings(settings);
  app->sound_manager.set_mode(effective_sound_mode(settings));
  app->sound_manager.set_volume(settings.volume);

  app->settings = std::make_shared<SharedSettings>(settings);
  app->settings_file = add_settings_file(*app->store, *config_dir, app->settings);
  // The settled record goes to the file at once, so that a repaired file is repaired on disk.
  save_settings_soon(*app);
  app->slap_counter = SlapCounterInner::create(*config_dir, *app->store);
  // The board was made with a count of 0, before the counter existed. This sets the stored count
  // before any slap can be handled.
  board->set_slap_count(app->slap_counter->count());
  app->status = board;
  // Must be read before the spawn below moves platform.detectors away.
  app->accelerometer = platform.detectors.accelerometer;
  // The slap handler dereferences the counter and plays through the sound manager, so both have to
  // exist by now.
  auto detector_thread = DetectorHandle::spawn(
      make_slap_handler(platform.shell, app->sound_manager, app->slap_counter, board),
      std::move(platform.detectors), std::chrono::seconds(1),
      [shell = platform.shell](const InputLevel& level) {
        shell->emit(kInputLevel, to_json(level));
      },
      DetectorWatch{.on_state = [board](DetectorState state) { board->set_detector(state); },
                    .on_long_deaf = [board] { board->tell_no_microphone(); },
                    .stall_after = platform.stream_stall_after,
                    .deaf_alert_after = platform.deaf_alert_after,
                    .on_device = [board](const std::string& device) { board->set_device(device); },
                    .accelerometer_recheck = platform.accelerometer_recheck});
  if (!detector_thread) return fail("failed to start the detector: " + detector_thread.error());
  app->detector_thread = std::move(*detector_thread);
  app->detector = DetectorHandle(app->detector_thread);
  // The meter runs only while the page is in view. The shell outlives the app's state, so its
  // watch must not keep the detector thread alive.
  platform.shell->watch_window_visibility([detector = app->detector.weak()](bool visible) {
    detector.send(DetectorCmd::ShowLevel{visible});
  });

  // platform.now is called once for the clock and also passed on, so it must not be moved here:
  // arguments are evaluated in no fixed order, and the move could empty it before the call.
  auto port_handler = make_port_sound_handler(
      app->settings, make_port_sound_clock(platform.now()),
      [sounds = app->sound_manager](float level) { sounds.play(level); }, platform.now);
  auto port_monitor = PortMonitorHandle::spawn(
      std::move(port_handler), PortMonitorOptions{.sysfs_root = platform.sysfs_root,
                                                  .wakeup = std::move(platform.port_wakeup)});
  if (!port_monitor) return fail("failed to start the port monitor: " + port_monitor.error());
  app->port_monitor = std::move(*port_monitor);

  // Follows the last step that can fail, so a start that fails has never asked for detection.
  if (settings.enabled)
    app->detector.start(settings.detection_mode, settings.sensitivity, settings.cooldown_ms,
                        settings.mic_analysis);

  // Moved only now, because the steps above still use platform.shell.
  app->shell = std::move(platform.shell);
  app->start_at_login = std::move(platform.start_at_login);
  app->config_dir = *config_dir;
  app->sysfs_root = platform.sysfs_root;
  return app;
}

}  // namespace tamboro

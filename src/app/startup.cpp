#include "app/startup.h"

#include <system_error>

#include "app/slap_handler.h"
#include "app/sound_mode_reconcile.h"
#include "ports/port_capability.h"
#include "ports/port_sound.h"

namespace tamboro {

namespace {

Result<std::unique_ptr<AppState>> start_services(AppPlatform platform) {
  auto config_dir = platform.shell->config_dir();
  if (!config_dir) return fail("failed to get config dir");
  Settings settings = Settings::load(*config_dir);

  auto data_dir = platform.shell->data_dir();
  if (!data_dir) return fail("failed to get app data dir");
  auto sounds = SoundManagerHandle::create(*data_dir / "sounds", platform.open_output,
                                          platform.sound_options);
  if (!sounds) return fail("failed to initialize sound manager: " + sounds.error());

  normalize_settings(settings);
  repair_rules(settings.port_rules);
  sanitize_settings_for_available_sounds(settings, *sounds);
  Settings::save(settings, *config_dir);
  sounds->set_mode(effective_sound_mode(settings));

  auto shared_settings = std::make_shared<SharedSettings>(settings);
  auto counter = SlapCounterInner::create(*config_dir);
  auto detector = DetectorHandle::spawn(make_slap_handler(platform.shell, *sounds, counter),
                                        platform.capture, std::move(platform.detector_ended),
                                        std::move(platform.detector_handled));

  auto clock = make_port_sound_clock(platform.now());
  auto port_handler = make_port_sound_handler(
      shared_settings, clock, [sounds = *sounds](float level) { sounds.play(level); },
      platform.now);
  auto port_monitor = PortMonitorHandle::spawn(
      std::move(port_handler),
      PortMonitorOptions{.sysfs_root = platform.sysfs_root, .use_udev = platform.watch_udev});

  if (settings.enabled)
    detector.start(settings.detection_mode, settings.sensitivity, settings.cooldown_ms);

  return std::make_unique<AppState>(std::move(shared_settings), std::move(detector),
                                    std::move(port_monitor), std::move(*sounds), std::move(counter),
                                    platform.shell, *config_dir, platform.sysfs_root);
}

}  // namespace

Result<std::unique_ptr<AppState>> start_app(AppPlatform platform) {
  try {
    return start_services(std::move(platform));
  } catch (const std::system_error& e) {
    // The only throw left: no thread could be started for a worker.
    return fail(std::string("failed to start a worker thread: ") + e.what());
  }
}

}  // namespace tamboro

#pragma once
// The whole app core on its platform doubles: real settings file, real workers (sound manager on
// the output double, detector on the capture double, port monitor on an empty device tree), the
// recording shell.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include "app/commands.h"
#include "app/startup.h"
#include "app/tray_actions.h"
#include "support/fake_audio_capture.h"
#include "support/fake_audio_output.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace tamboro::testing {

class AppFixture : public ::testing::Test {
 protected:
  std::filesystem::path config_dir() const { return dir / "config"; }
  std::filesystem::path data_dir() const { return dir / "data"; }
  std::filesystem::path store_dir() const { return data_dir() / "sounds"; }

  // Writes a settings file for the next start.
  void write_settings(const std::string& text) { write_file(config_dir() / "settings.json", text); }

  Result<std::unique_ptr<AppState>> try_start() {
    AppPlatform platform;
    platform.shell = shell;
    platform.capture = capture;
    platform.open_output = FakeAudioOutput::factory_for(output);
    platform.sound_options.shuffle_seed = 7;
    platform.sysfs_root = dir / "sys";  // no devices: every port reading stays quiet
    platform.watch_udev = false;
    auto [ended, ended_receiver] = make_oneshot<bool>();
    platform.detector_ended = std::move(ended);
    platform.detector_handled = [log = detector_log_](const DetectorCmd& cmd) {
      std::lock_guard lock(log->mutex);
      log->lines.push_back(describe(cmd));
    };
    detector_ended_ = std::move(ended_receiver);
    return start_app(std::move(platform));
  }

  void start() {
    auto started = try_start();
    ASSERT_TRUE(started) << started.error();
    app = std::move(*started);
    auto built = build_tray(*app);
    ASSERT_TRUE(built) << built.error();
    tray = std::move(*built);
  }

  Result<Json> call(std::string_view name, Json args = Json::object()) {
    return dispatch_command(*app, name, args);
  }

  Settings stored_settings() { return settings_from_text(read_file(config_dir() / "settings.json")).value(); }

  // Waits until the sound thread has handled everything sent before (a reply comes in order).
  void settle_sounds() { app->sound_manager.get_pack_sounds(SoundMode::fixed(SoundMode::Kind::Fart)); }

  // Shuts the app down, waits for the detector thread to carry out every command it was sent, and
  // returns them in order: "start <mode> <sensitivity> <cooldown>" or "stop".
  std::vector<std::string> detector_commands_at_shutdown() {
    tray.reset();
    app.reset();
    EXPECT_EQ(detector_ended_.recv(), true);
    std::lock_guard lock(detector_log_->mutex);
    return detector_log_->lines;
  }

  static std::string describe(const DetectorCmd& cmd) {
    if (const auto* start = std::get_if<DetectorCmd::Start>(&cmd.value)) {
      std::ostringstream out;
      out << "start " << json_name(start->mode) << ' ' << start->sensitivity << ' '
          << start->cooldown_ms;
      return out.str();
    }
    return "stop";
  }

  // Polls a condition that another thread makes true; false when it never does.
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }

  std::vector<RecordedEvent> settings_events() { return shell->events_named("settings-changed"); }

  TempDir dir;
  std::shared_ptr<RecordingShell> shell =
      std::make_shared<RecordingShell>(dir / "config", dir / "data");
  std::shared_ptr<FakeAudioCapture> capture = std::make_shared<FakeAudioCapture>();
  std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
  std::unique_ptr<AppState> app;
  std::unique_ptr<TrayController> tray;

 private:
  struct DetectorLog {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  ReplyReceiver<bool> detector_ended_{nullptr};
  std::shared_ptr<DetectorLog> detector_log_ = std::make_shared<DetectorLog>();
};

}  // namespace tamboro::testing

#pragma once
// The whole app core on its platform doubles: real settings file, real workers (sound manager on
// the output and trash doubles, detector on the capture double, port monitor on an empty device
// tree), the recording shell.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/running_app.h"
#include "support/fake_audio_capture.h"
#include "support/fake_audio_output.h"
#include "support/fake_trash.h"
#include "support/recording_detector.h"
#include "support/recording_shell.h"
#include "support/settle_app.h"
#include "support/temp_dir.h"

namespace tamboro::testing {

class AppFixture : public ::testing::Test {
 protected:
  std::filesystem::path config_dir() const { return dir / "config"; }
  std::filesystem::path data_dir() const { return dir / "data"; }
  std::filesystem::path store_dir() const { return data_dir() / "sounds"; }

  // Writes a settings file for the next start.
  void write_settings(const std::string& text) { write_file(config_dir() / "settings.json", text); }

  AppPlatform platform() {
    AppPlatform platform;
    platform.shell = shell;
    platform.detectors = recording_detectors(capture, detector_starts_);
    platform.open_output = FakeAudioOutput::factory_for(output);
    platform.sound_options.shuffle_seed = 7;
    platform.sound_options.move_to_trash = FakeTrash::mover(trash);
    platform.sysfs_root = dir / "sys";  // no devices: every port reading stays quiet
    platform.start_at_login = start_at_login;
    platform.stream_stall_after = stream_stall_after;
    platform.deaf_alert_after = deaf_alert_after;
    platform.write_file = disk_writes;
    return platform;
  }

  void start() {
    auto started = RunningApp::start(platform());
    ASSERT_TRUE(started) << started.error();
    running = std::move(*started);
    // Started means the start's own writes are done too: tests read the files back.
    ASSERT_TRUE(app->store->flush(std::chrono::seconds(20)));
  }

  Result<Json> call(std::string_view name, Json args = Json::object()) {
    return dispatch_command(*app, name, args);
  }

  // A tray click, carried out: the action has run on the command thread and its write is done.
  void click(std::string_view id) {
    tray->on_menu_item(id);
    settle();
  }

  // Waits until the command thread and the writer have done all they were sent.
  void settle() { ASSERT_TRUE(settle_app(*commands, *app)) << "the app did not settle"; }

  // The settings file as the writer last wrote it, once every change so far is written.
  Settings stored_settings() {
    if (app) {
      EXPECT_TRUE(app->store->flush(std::chrono::seconds(20)));
    }
    return settings_from_text(read_file(config_dir() / "settings.json")).value();
  }

  // Waits until the sound thread has handled everything sent before (a reply comes in order).
  void settle_sounds() {
    app->sound_manager.get_pack_sounds(SoundMode::fixed(SoundMode::Kind::Fart));
  }

  // Shuts the app down, which waits for the detector thread to carry out every command it was
  // sent, and returns the detector starts in order: "<detector> <sensitivity> <cooldown>", with
  // " failed" after a start that failed (the accelerometer's, which the microphone follows).
  std::vector<std::string> detector_starts_at_shutdown() {
    running.stop().reset();
    return detector_starts_->lines();
  }

  // Waits (up to a generous limit) until the detector thread has finished `count` starts.
  bool wait_for_detector_starts(std::size_t count) { return detector_starts_->wait_for(count); }

  std::vector<RecordedEvent> settings_events() { return shell->events_named("settings-changed"); }

  TempDir dir;
  std::shared_ptr<RecordingShell> shell =
      std::make_shared<RecordingShell>(dir / "config", dir / "data");
  std::shared_ptr<FakeAudioCapture> capture = std::make_shared<FakeAudioCapture>();
  std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
  std::shared_ptr<FakeTrash> trash = std::make_shared<FakeTrash>(dir / "trash");
  std::shared_ptr<StartAtLogin> start_at_login;  // none unless a test gives one
  // The detector's watch on silent streams and long deaf spells: off unless a test sets it.
  std::chrono::milliseconds stream_stall_after{0};
  std::chrono::milliseconds deaf_alert_after{0};
  FileStore::Write disk_writes;  // the real disk unless a test gives another
  RunningApp running;
  // Its parts by their short names; each may be ended early (reset) in the order of `stop`.
  std::unique_ptr<AppState>& app = running.state;
  std::unique_ptr<PageCommandRunner>& commands = running.commands;
  std::unique_ptr<TrayController>& tray = running.tray;

 private:
  std::shared_ptr<DetectorStartLog> detector_starts_ = std::make_shared<DetectorStartLog>();
};

}  // namespace tamboro::testing

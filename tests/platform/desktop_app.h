#pragma once
// The app core on a real GtkShell (window, page, tray), with the audio doubles and its files in
// a test's folder. GTK must be initialised.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "app/startup.h"
#include "platform/linux/shell/gtk_shell.h"
#include "support/fake_audio_capture.h"
#include "support/fake_audio_output.h"
#include "support/temp_dir.h"

namespace tamboro::testing {

// The platform of a desktop app in `dir`: `shell` is made here. The settings window comes from
// `make_view`; the default, the program's module, is found only next to the program. The
// microphone is `capture`, or a fake of its own.
inline AppPlatform desktop_app_platform(const TempDir& dir, std::shared_ptr<FakeAudioOutput> output,
                                        std::shared_ptr<GtkShell>& shell,
                                        MakeSettingsView make_view = load_settings_view,
                                        std::shared_ptr<FakeAudioCapture> capture = nullptr) {
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  shell = GtkShell::create({}, std::move(make_view));
  AppPlatform platform;
  platform.shell = shell;
  platform.detectors =
      default_detectors(capture ? std::move(capture) : std::make_shared<FakeAudioCapture>());
  // A fake microphone delivers only what a test feeds it: no watch on silent streams.
  platform.stream_stall_after = std::chrono::milliseconds(0);
  platform.deaf_alert_after = std::chrono::milliseconds(0);
  platform.open_output = FakeAudioOutput::factory_for(std::move(output));
  platform.sysfs_root = dir / "sys";  // no devices: every port reading stays quiet
  return platform;
}

// Fills `shell` and `app`, the state alone; fails the test when either cannot start.
inline void start_desktop_app(const TempDir& dir, std::shared_ptr<FakeAudioOutput> output,
                              std::shared_ptr<GtkShell>& shell, std::unique_ptr<AppState>& app,
                              MakeSettingsView make_view = load_settings_view,
                              std::shared_ptr<FakeAudioCapture> capture = nullptr) {
  auto started = start_app(desktop_app_platform(dir, std::move(output), shell, std::move(make_view),
                                                std::move(capture)));
  ASSERT_TRUE(started) << started.error();
  app = std::move(*started);
}

}  // namespace tamboro::testing

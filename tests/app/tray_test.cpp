#include <gtest/gtest.h>

#include "app/tray_menu.h"
#include "app_fixture.h"
#include "sounds/sound_manager.h"
#include "support/gated_disk.h"
#include "support/log_capture.h"

namespace tamboro::testing {
namespace {

using TrayTest = AppFixture;

TEST_F(TrayTest, PauseAndResumeRelabelNormaliseAndFollowTheDetector) {
  start();
  // The tray's toggle settles the whole record, in the one range the page's setter keeps too.
  ASSERT_TRUE(call("set_cooldown", {{"value", 150}}));
  shell->clear_events();

  click("toggle");  // resume
  EXPECT_EQ(shell->toggle->label(), "Pause");
  EXPECT_TRUE(stored_settings().enabled);
  EXPECT_EQ(stored_settings().cooldown_ms, 150u);
  EXPECT_TRUE(capture->wait_for_open_attempts(1));

  click("toggle");  // pause
  EXPECT_EQ(shell->toggle->label(), "Resume");
  EXPECT_FALSE(stored_settings().enabled);
  EXPECT_TRUE(capture->wait_for_open_streams(0)) << "pausing stops the detector";

  const auto events = settings_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["enabled"], true);
  EXPECT_EQ(events[0].payload["cooldownMs"], 150);
  EXPECT_EQ(events[1].payload["enabled"], false);
  // Resume restarts with the saved (normalised) values.
  EXPECT_EQ(detector_starts_at_shutdown(),
            (std::vector<std::string>{"accelerometer 0.075 150 failed", "microphone 0.075 150"}));
}

TEST_F(TrayTest, ChoosingAPackChecksExactlyThatOne) {
  write_settings(R"({"soundMode": {"custom": "/somewhere"}, "customSoundPath": "/somewhere"})");
  write_file(dir / "x" / "boing.mp3", "");
  start();
  // The stored custom folder is not there, and stays the choice: no pack item is checked.
  EXPECT_EQ(shell->voice_marks(), (std::array<bool, 7>{}));
  EXPECT_EQ(stored_settings().custom_sound_path, "/somewhere");

  ASSERT_TRUE(call("set_sound_mode", {{"mode", "custom"}, {"customPath", (dir / "x").string()}}));
  EXPECT_EQ(shell->voice_marks(), (std::array<bool, 7>{}));
  shell->clear_events();

  click("voice_halo");
  EXPECT_EQ(shell->voice_marks(),
            (std::array<bool, 7>{false, true, false, false, false, false, false}));
  EXPECT_EQ(stored_settings().sound_mode, SoundMode::fixed(SoundMode::Kind::Halo));
  // Kept for the next time Custom is chosen in the page.
  EXPECT_EQ(stored_settings().custom_sound_path, (dir / "x").string());

  // The click itself unchecked the checked item; choosing it again leaves it checked.
  shell->voice[1]->set_checked(false);
  click("voice_halo");
  EXPECT_EQ(shell->voice_marks(),
            (std::array<bool, 7>{false, true, false, false, false, false, false}));
  EXPECT_EQ(settings_events().size(), 2u);

  click("voice_shuffle");
  EXPECT_EQ(shell->voice_marks(),
            (std::array<bool, 7>{false, false, false, false, false, false, true}));

  click("voice_halo");
  click("test");
  settle_sounds();
  EXPECT_EQ(output->last_start()->name.rfind("halo-sound-", 0), 0u);
}

TEST_F(TrayTest, TestSoundSettingsQuitAndIconClicks) {
  start();
  click("test");
  settle_sounds();
  ASSERT_TRUE(output->last_start());
  // The curve at 0.7, Sexy's gain 1.5, the default master volume 0.8.
  EXPECT_NEAR(output->last_start()->volume, 1.4608f * 0.8f, 1e-4);
  EXPECT_EQ(output->last_start()->purpose, SoundPurpose::Test);
  EXPECT_EQ(app->slap_counter->count(), 0u);

  click("settings");
  tray->on_icon_click(true);
  tray->on_icon_click(false);
  EXPECT_EQ(shell->window_shows(), 2);

  for (const char* inert : {"voice", "", "Quit", "voice_custom"}) click(inert);
  EXPECT_EQ(shell->exit_status(), std::nullopt);
  EXPECT_TRUE(shell->events().empty());
  click("quit");
  EXPECT_EQ(shell->exit_status(), 0);
}

TEST_F(TrayTest, ClicksOnTheDrawnTrayReachTheControllerWhileItLives) {
  start();
  shell->tray_events.on_icon_click(true);
  shell->tray_events.on_menu_item("toggle");
  settle();
  EXPECT_EQ(shell->window_shows(), 1);
  EXPECT_TRUE(stored_settings().enabled);
  tray.reset();
  shell->tray_events.on_icon_click(true);  // a late click from the desktop changes nothing
  shell->tray_events.on_menu_item("toggle");
  settle();
  EXPECT_EQ(shell->window_shows(), 1);
  EXPECT_TRUE(stored_settings().enabled);
}

class TrayOnAFullDiskTest : public AppFixture {
 protected:
  TrayOnAFullDiskTest() { disk_writes = disk.writer(); }
  // The app's last writes go through the disk, which goes with this class, before the app.
  void TearDown() override { running.stop().reset(); }
  GatedDisk disk;
};

// A click whose change the disk refuses still takes effect, and the failed save is said once:
// by the writer, not again by the tray.
TEST_F(TrayOnAFullDiskTest, AFailedSaveIsLoggedOnceAndTheChangeStands) {
  start();
  disk.fail_writes();
  LogCapture log;
  click("toggle");
  click("voice_halo");
  EXPECT_EQ(shell->toggle->label(), "Pause");
  EXPECT_TRUE(app->settings->copy().enabled);
  EXPECT_EQ(app->settings->copy().sound_mode, SoundMode::fixed(SoundMode::Kind::Halo));
  EXPECT_EQ(log.count_containing("Failed to save"), 1u) << log.text();
}

}  // namespace
}  // namespace tamboro::testing

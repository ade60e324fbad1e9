// What the app tells of its own state: the page's event and command, the tray's tooltip and icon,
// `ctl status`, the notification of a long spell without a microphone, and saves that fail.
#include "app/run_status.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/control_requests.h"
#include "app_fixture.h"

namespace tamboro::testing {
namespace {

using namespace std::chrono_literals;

TEST(RunStatusText, TooltipAndPayloadSayWhatIsSo) {
  struct Case {
    RunStatus status;
    std::uint64_t slaps;
    std::string tooltip;
    TrayLook look;
    Json payload;
  };
  // The slap count shows only while listening, with the singular for exactly 1: the paused case
  // has 12 slaps and a tooltip without them. A missing output adds a second line to the tooltip,
  // and an empty input leaves the "input" key out of the payload.
  const Case cases[] = {
      {{DetectorState::Listening, true, "microphone"},
       12,
       "Tamboro — listening · 12 slaps",
       TrayLook::Normal,
       {{"state", "listening"}, {"output", "ready"}, {"input", "microphone"}}},
      {{DetectorState::Listening, true, "accelerometer"},
       1,
       "Tamboro — listening · 1 slap",
       TrayLook::Normal,
       {{"state", "listening"}, {"output", "ready"}, {"input", "accelerometer"}}},
      {{DetectorState::Paused, true, ""},
       12,
       "Tamboro — paused",
       TrayLook::Paused,
       {{"state", "paused"}, {"output", "ready"}}},
      {{DetectorState::NoMicrophone, false, ""},
       0,
       "Tamboro — no microphone\nSounds cannot play: no sound output",
       TrayLook::Deaf,
       {{"state", "no-microphone"}, {"output", "unavailable"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_tooltip(c.status, c.slaps), c.tooltip);
    EXPECT_EQ(tray_look(c.status), c.look) << c.tooltip;
    EXPECT_EQ(to_json(c.status), c.payload) << c.tooltip;
  }
}

class RunStatusTest : public AppFixture {
 protected:
  Json state() { return call("get_detector_state").value(); }
  Json ctl_status() { return answer_control_request(*app, {{"request", "status"}}).answer.value(); }
  // Waits for the first event, then the second and so on, and each time looks at the newest one.
  // Events that came before the call count, so a state already announced is found at once. A state
  // quickly followed by another can be skipped, so ask only for states that last until the test
  // acts again. It gives false when no further event arrives in time.
  bool wait_for_state_event(const std::string& state) {
    for (std::size_t n = 1; shell->wait_for_events(kDetectorStateEvent, n); ++n)
      if (shell->events_named(kDetectorStateEvent).back().payload["state"] == state) return true;
    return false;
  }
};

TEST_F(RunStatusTest, NoMicrophoneIsShownEverywhereAndListeningOnceOneDelivers) {
  // Set before start(), because detection is stored as on and the first attempt to open the
  // microphone belongs to the start.
  capture->fail_opens_with("No input device found");
  write_settings(R"({"enabled": true})");
  start();
  ASSERT_TRUE(wait_for_state_event("no-microphone"));
  EXPECT_EQ(state(), (Json{{"state", "no-microphone"}, {"output", "ready"}}));
  EXPECT_EQ(ctl_status()["detector"], "no-microphone");
  EXPECT_EQ(ctl_status()["output"], "ready");
  EXPECT_EQ(shell->icon->look(), TrayLook::Deaf);
  EXPECT_EQ(shell->icon->tooltip(), "Tamboro — no microphone");

  // No command is sent here: the detector keeps trying by itself and finds the microphone on a
  // later attempt. An open stream alone is not yet "listening"; the state changes once a buffer
  // arrives, and silence is enough.
  capture->succeed_opens();
  ASSERT_TRUE(capture->wait_for_open_streams(1));
  ASSERT_TRUE(capture->feed(std::vector<float>(512, 0.0f), 1));
  ASSERT_TRUE(wait_for_state_event("listening"));
  EXPECT_EQ(shell->icon->look(), TrayLook::Normal);
  EXPECT_EQ(shell->icon->tooltip(), "Tamboro — listening · 0 slaps");

  ASSERT_TRUE(call("set_enabled", {{"enabled", false}}));
  ASSERT_TRUE(wait_for_state_event("paused"));
  EXPECT_EQ(ctl_status()["detector"], "paused");
  EXPECT_EQ(shell->icon->look(), TrayLook::Paused);
  EXPECT_EQ(shell->icon->tooltip(), "Tamboro — paused");
}

TEST_F(RunStatusTest, TheTooltipCountsSlapsAndFollowsAReset) {
  write_settings(R"({"enabled": true})");
  start();
  ASSERT_TRUE(capture->wait_for_open_streams(1));
  ASSERT_TRUE(capture->feed(std::vector<float>(512, 0.0f), 1));
  ASSERT_TRUE(wait_for_state_event("listening"));
  // Given straight to the status, so the slap counter itself is still at 0. The reset must
  // therefore send its 0 on to the tooltip even though the counter's value does not change.
  app->status->set_slap_count(12);
  EXPECT_EQ(shell->icon->tooltip(), "Tamboro — listening · 12 slaps");
  ASSERT_TRUE(call("reset_slap_count"));
  EXPECT_EQ(shell->icon->tooltip(), "Tamboro — listening · 0 slaps");
}

TEST_F(RunStatusTest, AnOutputThatDoesNotOpenIsReported) {
  // An output that exists but does not open leaves the app running with sounds unavailable. One
  // that cannot be created at all ends the start instead, as the startup tests show.
  output->fail_next_open("no sound server");
  start();
  EXPECT_EQ(state(), (Json{{"state", "paused"}, {"output", "unavailable"}}));
  EXPECT_EQ(ctl_status()["output"], "unavailable");
  EXPECT_EQ(shell->icon->tooltip(), "Tamboro — paused\nSounds cannot play: no sound output");
  // The next sound opens it: ready again.
  ASSERT_TRUE(call("test_sound"));
  // The output is opened for the sound, so the state is read only after the sound work has
  // settled.
  settle_sounds();
  EXPECT_EQ(state()["output"], "ready");
}

TEST_F(RunStatusTest, ALongSpellWithoutAMicrophoneIsNotifiedOnce) {
  // Shortens the wait before the notification; it has to be set before start() to take effect.
  deaf_alert_after = 100ms;
  capture->fail_opens_with("No input device found");
  write_settings(R"({"enabled": true})");
  start();
  ASSERT_TRUE(shell->wait_for_events(kNotificationRecord, 1));
  const auto notes = shell->events_named(kNotificationRecord);
  EXPECT_EQ(notes[0].payload["title"], "Tamboro hears nothing");
  // Three more failed attempts after the notification give a second one the chance to appear.
  ASSERT_TRUE(capture->wait_for_open_attempts(capture->open_attempts() + 3));
  EXPECT_EQ(shell->events_named(kNotificationRecord).size(), 1u);
}

TEST_F(RunStatusTest, AllIsWellAtStartNotifiesNothing) {
  deaf_alert_after = 100ms;
  write_settings(R"({"enabled": true})");
  start();
  ASSERT_TRUE(capture->wait_for_open_streams(1));
  ASSERT_TRUE(capture->feed(std::vector<float>(512, 0.0f), 1));
  ASSERT_TRUE(wait_for_state_event("listening"));
  // An event that must not come cannot be waited for, so the test sleeps three times the 100 ms
  // delay, long enough for a wrongly running alert to show.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(shell->events_named(kNotificationRecord).empty());
}

// A settings file that cannot be written: here a folder stands where the file should be, which
// no rename can replace (and which fails the same way for every user, root included).
TEST_F(RunStatusTest, AChangeThatCannotBeSavedSaysSoAndIsKeptInMemory) {
  // The app starts with a writable file, so only the later saves fail and not the start itself.
  start();
  std::filesystem::remove(config_dir() / "settings.json");
  std::filesystem::create_directories(config_dir() / "settings.json" / "in-the-way");
  shell->clear_events();

  // Each command that saves settings is tried in turn on one app. save_settings comes first with a
  // copy taken as the array is built: placed later, it would put the old volume and cooldown back
  // over the 0.3 and 150 checked below.
  const struct {
    const char* command;
    Json args;
  } changes[] = {
      {"save_settings", {{"newSettings", to_json(app->settings->copy())}}},
      {"set_volume", {{"value", 0.3}}},
      {"set_cooldown", {{"value", 150}}},
      {"set_enabled", {{"enabled", true}}},
      {"toggle_enabled", Json::object()},
      {"set_sound_mode", {{"mode", "halo"}}},
  };
  for (const auto& change : changes) {
    auto reply = call(change.command, change.args);
    ASSERT_FALSE(reply) << change.command;
    // Position 0 means the error begins with this text; what follows is the system's reason and is
    // left open.
    EXPECT_EQ(reply.error().rfind("Failed to save settings: ", 0), 0u)
        << change.command << ": " << reply.error();
  }
  const Settings kept = app->settings->copy();
  EXPECT_FLOAT_EQ(kept.volume, 0.3f);
  EXPECT_EQ(kept.cooldown_ms, 150u);
  EXPECT_EQ(settings_events().size(), std::size(changes)) << "the page still follows the value";

  // With the folder gone, only the volume is set again. The cooldown of 150, whose own save
  // failed, must reach the file along with it.
  std::filesystem::remove_all(config_dir() / "settings.json");
  ASSERT_TRUE(call("set_volume", {{"value", 0.4}}));
  EXPECT_FLOAT_EQ(stored_settings().volume, 0.4f);
  EXPECT_EQ(stored_settings().cooldown_ms, 150u) << "the next save writes the whole record";
}

}  // namespace
}  // namespace tamboro::testing

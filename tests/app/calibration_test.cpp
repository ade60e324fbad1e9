// Calibration on the app's doubles: three slaps set the sensitivity just below the softest, saved,
// announced and listened with; a cancel, a time-out or another change to detection leaves the
// settings, the count and the detector's values as they were, and so does a `ctl` client that
// stops asking for the progress; what is refused.

#include "app/calibration.h"

#include <future>
#include <thread>

#include "app/control_requests.h"
#include "app_fixture.h"
#include "detector/mic/mic_analysis.h"
#include "support/gated_disk.h"
#include "support/log_capture.h"

namespace tamboro::testing {
namespace {

using namespace std::chrono_literals;

// A quiet room, and a slap on a steady `base` with one spike of 0.5: loud and spiky enough for
// the classic analysis at a low sensitivity, too soft for the default one (its rms stays under
// 0.075).
std::vector<float> quiet_buffer() {
  return std::vector<float>(512, 0.001f);
}

std::vector<float> soft_slap(float base) {
  std::vector<float> samples(512, base);
  samples[100] = 0.5f;
  return samples;
}

// The level the classic analysis measures for that slap.
float level_of(const std::vector<float>& samples) {
  return measure_first_channel(samples.data(), samples.size(), 1)->rms;
}

constexpr float kSoftest = 0.02f;
constexpr float kSofter = 0.025f;
constexpr float kSoft = 0.03f;

class CalibrationTest : public AppFixture {
 protected:
  // Listening with the classic analysis and the shortest cooldown, so that calibration listens
  // with its own least spacing.
  void start_listening() {
    write_settings(R"({"enabled": true, "detectionMode": "microphone", "cooldownMs": 100,
                       "micAnalysis": "classic"})");
    start();
    ASSERT_TRUE(capture->wait_for_open_attempts(1));
  }

  // A command run on the command thread, as the page's and `ctl`'s are, with its final answer.
  Result<Json> command(const std::string& name, Json args = Json::object()) {
    return on_command_thread(
        name, [name, args](AppState& state) { return run_command(state, name, args); });
  }

  // A request of `tamboro ctl`, as the socket hands it to the command thread.
  Result<Json> ctl_request(const std::string& name) {
    return on_command_thread(name, [name](AppState& state) {
      return answer_control_request(state, Json{{"request", name}});
    });
  }

  Result<Json> on_command_thread(const std::string& what, PageCommandRunner::Task task) {
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    auto answered = answer->get_future();
    commands->run(what, std::move(task),
                  [answer](Result<Json> result) { answer->set_value(std::move(result)); });
    if (answered.wait_for(20s) != std::future_status::ready) return fail("no answer in 20 s");
    return answered.get();
  }

  // Waits until the detector's stream of the `attempt`th start runs and has learnt the quiet room
  // (its first 20 buffers), then `more` quiet buffers.
  void listen_on_stream(std::size_t attempt, int more = 0) {
    ASSERT_TRUE(capture->wait_for_open_attempts(attempt));
    ASSERT_TRUE(capture->wait_for_open_streams(1));
    ASSERT_EQ(capture->current_stream_attempt(), attempt);
    for (int i = 0; i < 25 + more; ++i) ASSERT_TRUE(capture->feed(quiet_buffer(), 1));
  }

  // A slap once the detector's cooldown since the last one has surely passed (the wait is the
  // detector's rule, not what is checked).
  void slap(float base) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kCalibrationSpacingMs) + 20ms);
    ASSERT_TRUE(capture->feed(quiet_buffer(), 1));
    ASSERT_TRUE(capture->feed(soft_slap(base), 1));
  }

  std::vector<Json> progress() {
    std::vector<Json> out;
    for (const auto& event : shell->events_named(kCalibrationProgress))
      out.push_back(event.payload);
    return out;
  }

  bool wait_for_progress(std::size_t count) {
    return shell->wait_for_events(kCalibrationProgress, count);
  }

  // Starts a calibration, lets it hear a slap, ends it by a cancel or its time limit, and checks
  // that the settings, the count and the detector's values are as they were.
  void ends_leaving_everything_as_it_was(bool times_out) {
    start_listening();
    if (times_out) app->calibration->time_limit = 2s;
    listen_on_stream(1);
    const std::string before = read_file(config_dir() / "settings.json");

    ASSERT_TRUE(command("start_calibration"));
    listen_on_stream(2);
    slap(kSoftest);
    int heard = 1;
    if (times_out) {
      // The slap may come after the time limit: the end says how many it heard.
      ASSERT_TRUE(wait_for_progress(2));
      heard = progress().back()["state"] == "heard" ? 1 : 0;
      ASSERT_TRUE(wait_for_progress(2 + heard));
      EXPECT_EQ(progress().back(), step("timed-out", heard));
    } else {
      ASSERT_TRUE(wait_for_progress(2));
      auto cancelled = command("cancel_calibration");
      ASSERT_TRUE(cancelled) << cancelled.error();
      EXPECT_EQ(*cancelled, step("cancelled", heard));
      EXPECT_EQ(progress().back(), step("cancelled", heard));
    }

    settle();
    EXPECT_EQ(read_file(config_dir() / "settings.json"), before);
    EXPECT_FALSE(app->settings->copy().calibration);
    EXPECT_TRUE(settings_events().empty());
    EXPECT_EQ(app->slap_counter->count(), 0u);
    EXPECT_TRUE(shell->events_named("slap-count-changed").empty());
    // Asked again, the progress is the last one; a second cancel changes nothing.
    EXPECT_EQ(command("get_calibration_progress"), progress().back());
    EXPECT_EQ(command("cancel_calibration"), progress().back());
    // Detection runs with the values it had before.
    EXPECT_EQ(detector_starts_at_shutdown(),
              (std::vector<std::string>{"microphone 0.075 100", "microphone 0.01 300",
                                        "microphone 0.075 100"}));
  }

  static Json step(const char* state, int heard) {
    return Json{{"session", 1}, {"state", state}, {"heard", heard}, {"needed", 3}};
  }
};

TEST_F(CalibrationTest, ThreeSlapsSetTheSensitivityJustBelowTheSoftestSavedAnnouncedAndHeard) {
  start_listening();
  listen_on_stream(1);
  // At the default sensitivity the soft slap goes unheard.
  slap(kSoftest);
  ASSERT_EQ(app->slap_counter->count(), 0u);
  const std::string before = read_file(config_dir() / "settings.json");

  auto started = command("start_calibration");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, step("listening", 0));
  listen_on_stream(2);
  for (const float base : {kSoft, kSoftest, kSofter}) slap(base);
  ASSERT_TRUE(wait_for_progress(5));

  const std::vector<float> levels = {level_of(soft_slap(kSoft)), level_of(soft_slap(kSoftest)),
                                     level_of(soft_slap(kSofter))};
  // 0.7 × 0.0298 = 0.0209, on the slider's step at or below it: 0.0198 (98 %).
  const float sensitivity = 0.0198f;
  Json done = step("done", 3);
  done["sensitivity"] = json_float(sensitivity);
  EXPECT_EQ(progress(), (std::vector<Json>{step("listening", 0), step("heard", 1), step("heard", 2),
                                           step("heard", 3), done}));
  // "done" came once the file held the new record.
  const Settings stored = settings_from_text(read_file(config_dir() / "settings.json")).value();
  EXPECT_NE(read_file(config_dir() / "settings.json"), before);
  EXPECT_EQ(stored.sensitivity, sensitivity);
  ASSERT_TRUE(stored.calibration);
  EXPECT_EQ(stored.calibration->analysis, MicAnalysis::Classic);
  EXPECT_EQ(stored.calibration->sensitivity, sensitivity);
  ASSERT_EQ(stored.calibration->levels.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(stored.calibration->levels[i], levels[i]);
  const auto announced = settings_events();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].payload, to_json(stored));

  // None of the calibration's slaps was counted or answered.
  EXPECT_EQ(app->slap_counter->count(), 0u);
  EXPECT_TRUE(shell->events_named("slap-count-changed").empty());
  settle_sounds();
  EXPECT_TRUE(output->events().empty());

  // Detection listens again with the new sensitivity, and hears the soft slap it missed before,
  // once the fresh stream's noise floor has settled in the quiet room.
  listen_on_stream(3, 100);
  slap(kSoftest);
  EXPECT_EQ(app->slap_counter->count(), 1u);
  EXPECT_EQ(detector_starts_at_shutdown(),
            (std::vector<std::string>{"microphone 0.075 100", "microphone 0.01 300",
                                      "microphone 0.0198 100"}));
}

TEST_F(CalibrationTest, ACancelLeavesEverythingAsItWas) {
  ends_leaving_everything_as_it_was(false);
}

TEST_F(CalibrationTest, ATimeOutLeavesEverythingAsItWas) {
  ends_leaving_everything_as_it_was(true);
}

// `ctl calibrate` asks for the progress every 100 ms; one whose terminal was closed asks no more,
// and the app cancels its calibration itself. The page asks nothing and its calibration runs on.
TEST_F(CalibrationTest, OneStartedByCtlWhoseClientStopsAskingIsCancelledOneByThePageRunsOn) {
  start_listening();
  listen_on_stream(1);
  const std::string before = read_file(config_dir() / "settings.json");
  app->calibration->client_silence_limit = 100ms;
  LogCapture log;
  constexpr std::string_view kGone = "Calibration cancelled: `tamboro ctl calibrate` has not asked";

  auto started = ctl_request("calibrate");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, step("listening", 0));
  ASSERT_TRUE(wait_for_progress(2));
  EXPECT_EQ(progress().back(), step("cancelled", 0));
  EXPECT_EQ(ctl_request("calibrate-progress"), step("cancelled", 0));
  EXPECT_EQ(log.count_containing(kGone), 1u) << log.text();

  // Started from the page, it ends at its time limit, long after the client's silence.
  app->calibration->time_limit = 1s;
  ASSERT_TRUE(command("start_calibration"));
  ASSERT_TRUE(wait_for_progress(4));
  Json timed_out = step("timed-out", 0);
  timed_out["session"] = 2;
  EXPECT_EQ(progress().back(), timed_out);
  EXPECT_EQ(log.count_containing(kGone), 1u) << log.text();

  settle();
  EXPECT_EQ(read_file(config_dir() / "settings.json"), before);
  EXPECT_TRUE(settings_events().empty());
  EXPECT_EQ(detector_starts_at_shutdown(),
            (std::vector<std::string>{"microphone 0.075 100", "microphone 0.01 300",
                                      "microphone 0.075 100", "microphone 0.01 300",
                                      "microphone 0.075 100"}));
}

TEST_F(CalibrationTest, AnotherChangeToDetectionEndsItAndTakesItsPlace) {
  start_listening();
  ASSERT_TRUE(command("start_calibration"));
  auto changed = command("set_cooldown", {{"value", 400}});
  ASSERT_TRUE(changed) << changed.error();
  ASSERT_TRUE(wait_for_progress(2));
  EXPECT_EQ(progress().back(), step("cancelled", 0));
  EXPECT_FALSE(stored_settings().calibration);
  EXPECT_EQ(detector_starts_at_shutdown(),
            (std::vector<std::string>{"microphone 0.075 100", "microphone 0.01 300",
                                      "microphone 0.075 400"}));
}

TEST_F(CalibrationTest, AStartIsRefusedWhilePausedWhileCalibratingAndWithoutAMicrophone) {
  write_settings(R"({"enabled": false, "detectionMode": "microphone"})");
  start();
  const std::string before = read_file(config_dir() / "settings.json");
  const auto refused = [&](const char* why) {
    SCOPED_TRACE(why);
    const auto events = shell->events_named(kCalibrationProgress).size();
    auto answer = command("start_calibration");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), why);
    settle();
    EXPECT_EQ(shell->events_named(kCalibrationProgress).size(), events);
  };
  refused("Slap detection is paused: resume it to calibrate");
  EXPECT_EQ(read_file(config_dir() / "settings.json"), before);

  ASSERT_TRUE(command("set_enabled", {{"enabled", true}}));
  ASSERT_TRUE(command("start_calibration"));
  refused("A calibration is already running");
  ASSERT_TRUE(command("cancel_calibration"));

  // The microphone goes, once detection listens again as before, and does not come back.
  listen_on_stream(3);
  capture->fail_opens_with("no such device");
  ASSERT_TRUE(capture->raise_error("device gone"));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (app->status->status().detector != DetectorState::NoMicrophone) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the detector never said it is deaf";
    std::this_thread::sleep_for(5ms);
  }
  refused("No microphone delivers sound: calibration needs one");
}

class CalibrationOnAFailingDiskTest : public CalibrationTest {
 protected:
  CalibrationOnAFailingDiskTest() { disk_writes = disk.writer(); }
  // The app's last writes go through the disk, which goes with this class, before the app.
  void TearDown() override {
    tray.reset();
    commands.reset();
    app.reset();
  }
  GatedDisk disk;
};

TEST_F(CalibrationOnAFailingDiskTest, ASensitivityThatCannotBeSavedIsInEffectAndSaysWhy) {
  start_listening();
  ASSERT_TRUE(command("start_calibration"));
  listen_on_stream(2);
  disk.fail_writes();
  for (const float base : {kSoft, kSoftest, kSofter}) slap(base);
  ASSERT_TRUE(wait_for_progress(5));
  const Json last = progress().back();
  EXPECT_EQ(last["state"], "failed");
  EXPECT_EQ(last["heard"], 3);
  EXPECT_EQ(last["sensitivity"], json_float(0.0198f));
  EXPECT_EQ(last["error"], "Failed to save settings: No space left on device");
  EXPECT_EQ(app->settings->copy().sensitivity, 0.0198f);
  ASSERT_TRUE(wait_for_detector_starts(3));
}

TEST(CalibratedSensitivity, SevenTenthsOfTheSoftestOnTheSlidersStepAtOrBelowIt) {
  struct Case {
    std::vector<float> levels;
    std::optional<float> sensitivity;
  };
  const Case cases[] = {
      {{0.0298f, 0.0372f, 0.0334f}, 0.0198f},  // 0.0209 → 98 %
      {{0.1f, 0.1f, 0.1f}, 0.0688f},           // 0.07 → 88 %
      {{0.06f}, 0.0394f},                      // 0.042 → 94 %
      {{0.011f, 0.2f}, 0.01f},                 // below the range's end: 100 %
      {{0.9f, 1.0f}, 0.4951f},                 // above the slider's last step: 1 %
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels.empty() ? 0.0f : c.levels[0]);
    EXPECT_EQ(calibrated_sensitivity(c.levels), c.sensitivity);
  }
}

}  // namespace
}  // namespace tamboro::testing

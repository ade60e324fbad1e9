// The requests of `tamboro ctl`, answered by the whole app core through the page's commands: the
// page hears of every change and the tray's pack marks follow, as for the page's own changes.

#include "app/control_requests.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace tamboro::testing {
namespace {

class ControlRequestsTest : public AppFixture {
 protected:
  // Blocks until the request has its final answer, so a test may read the settings file or the
  // recorded events on the next line. A refusal comes back as the error side of the Result and
  // does not fail the test by itself.
  Result<Json> ask(Json request) { return wait_for_answer(answer_control_request(*app, request)); }

  // The value passes through with whatever JSON type it has, which lets the refusal cases send a
  // string or a fraction where a number belongs.
  static Json set(std::string_view setting, Json value) {
    return {{"request", "set"}, {"setting", setting}, {"value", std::move(value)}};
  }
};

TEST_F(ControlRequestsTest, StatusIsTheRecordAsStoredTheCountAndWhatDetectionDoes) {
  write_settings(
      R"({"sensitivity":0.2,"cooldownMs":1200,"volume":0.5,"soundMode":"halo","micAnalysis":"strict"})");
  write_file(config_dir() / "slap_count.txt", "12");
  start();
  // Read after start(), because starting normalises and rewrites the file. The detection mode is
  // absent from the text above, so the expected answer borrows it from the stored record instead
  // of fixing a default here.
  const Json stored = to_json(stored_settings());
  // The whole object is compared, so an extra or a missing key fails too. The file says nothing of
  // "enabled", which therefore reads false and makes the detector "paused".
  const Json expected = {{"enabled", false},        {"detectionMode", stored["detectionMode"]},
                         {"sensitivity", 0.2},      {"volume", 0.5},
                         {"cooldownMs", 1200},      {"soundMode", "halo"},
                         {"micAnalysis", "strict"}, {"slapCount", 12},
                         {"detector", "paused"},    {"output", "ready"},
                         {"device", nullptr}};
  EXPECT_EQ(ask({{"request", "status"}}), Result<Json>(expected));
}

TEST_F(ControlRequestsTest, SettingsChangeAsThePageChangesThem) {
  struct Case {
    Json request;
    const char* key;
    Json stored;
    std::array<bool, 7> marks;  // the tray's pack items, sexy … shuffle
  };
  const std::array<bool, 7> sexy = {true, false, false, false, false, false, false};
  // All cases run in order against one app, and each change stays for the next. The pack cases
  // must come last: any earlier one would move the mark away from Sexy, which the volume, cooldown
  // and analysis cases expect to find. Packs are asked for by the tray's spelling and stored by
  // the page's, so "combo_hit" is kept as "comboHit".
  const Case cases[] = {
      {set("sensitivity", 0.2), "sensitivity", 0.2, sexy},
      {set("volume", 0.25), "volume", 0.25, sexy},
      {set("volume", 5), "volume", 1.0, sexy},  // clamped as the page's setter clamps it
      {set("cooldown", 300), "cooldownMs", 300, sexy},
      {set("analysis", "strict"), "micAnalysis", "strict", sexy},
      {set("analysis", "smart"), "micAnalysis", "smart", sexy},
      {set("analysis", "classic"), "micAnalysis", "classic", sexy},
      {set("pack", "halo"), "soundMode", "halo", {false, true, false, false, false, false, false}},
      {set("pack", "combo_hit"),
       "soundMode",
       "comboHit",
       {false, false, false, true, false, false, false}},
      {set("pack", "shuffle"),
       "soundMode",
       "shuffle",
       {false, false, false, false, false, false, true}},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump());
    // Drops the events of the case before, so the count of one below belongs to this request
    // alone.
    shell->clear_events();
    EXPECT_EQ(ask(c.request), Result<Json>(nullptr));
    const auto events = settings_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload[c.key], c.stored);
    EXPECT_EQ(to_json(stored_settings())[c.key], c.stored);
    EXPECT_EQ(shell->voice_marks(), c.marks);
  }
}

TEST_F(ControlRequestsTest, PauseAndResumeSetDetectionWhateverItWas) {
  start();
  // The order takes both requests through both starting states: resume from off, resume from on,
  // pause from on, pause from off. An implementation that toggled would fail at the second step.
  for (const char* request : {"resume", "resume", "pause", "pause", "resume"}) {
    SCOPED_TRACE(request);
    shell->clear_events();
    const bool on = std::string_view(request) == "resume";
    EXPECT_EQ(ask({{"request", request}}), Result<Json>(nullptr));
    EXPECT_EQ(stored_settings().enabled, on);
    const auto events = settings_events();
    // One event is expected even when the request repeats the present state.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["enabled"], on);
    EXPECT_TRUE(capture->wait_for_open_streams(on ? 1 : 0)) << "the detector follows";
  }
}

TEST_F(ControlRequestsTest, RefusedValuesAreAnsweredWithTheCommandsTextAndChangeNothing) {
  struct Case {
    Json request;
    std::string error;
  };
  // Three kinds of refusal meet here. A wrong type is reported in the command's own argument name
  // ('value', or 'mode' for the pack), a well-typed but unknown value gets the setter's text, and
  // a malformed request is described as such. Numbers are not rounded or wrapped: 150.5 and -1 are
  // both errors. Pack names are trimmed and lower-cased before the check, so " Custom " is still
  // custom, while analysis names must match exactly.
  const Case cases[] = {
      {set("volume", "loud"),
       "invalid argument 'value' for command 'set_volume': expected a number"},
      {set("sensitivity", "0.2"),
       "invalid argument 'value' for command 'set_sensitivity': expected a number"},
      {set("cooldown", 150.5),
       "invalid argument 'value' for command 'set_cooldown': expected an unsigned integer"},
      {set("cooldown", -1),
       "invalid argument 'value' for command 'set_cooldown': expected an unsigned integer"},
      {set("pack", "loud"), "Unknown sound mode 'loud'"},
      {set("analysis", "Strict"), "Invalid microphone analysis: Strict"},
      {set("pack", 3), "invalid argument 'mode' for command 'set_sound_mode': expected a string"},
      // The tray's packs only: a folder of one's own is the window's to choose.
      {set("pack", "custom"),
       "The custom pack is chosen in the settings window, together with its folder"},
      {set("pack", " Custom "),
       "The custom pack is chosen in the settings window, together with its folder"},
      {set("colour", "red"), "Unknown setting 'colour'"},
      {{{"request", "set"}, {"setting", "volume"}},
       "a \"set\" request names its \"setting\" and gives its \"value\""},
      {{{"request", "explode"}}, "Unknown request 'explode'"},
  };
  start();
  const std::string before = read_file(config_dir() / "settings.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump());
    EXPECT_EQ(ask(c.request), Result<Json>(fail(c.error)));
  }
  // Nothing clears the events inside the loop, so this one check covers every case.
  EXPECT_TRUE(shell->events().empty());
  EXPECT_EQ(read_file(config_dir() / "settings.json"), before);
}

TEST_F(ControlRequestsTest, ResetCountAndTestSound) {
  write_file(config_dir() / "slap_count.txt", "41");
  start();
  EXPECT_EQ(ask({{"request", "reset-count"}}), Result<Json>(nullptr));
  EXPECT_EQ(read_file(config_dir() / "slap_count.txt"), "0");
  const auto counts = shell->events_named("slap-count-changed");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].payload, 0);

  EXPECT_EQ(ask({{"request", "test"}}), Result<Json>(nullptr));
  // The sound has to have started before the output's last start is read.
  settle_sounds();
  ASSERT_TRUE(output->last_start());
  // The tray's level 0.7, Sexy's gain 1.5, the default master volume 0.8.
  EXPECT_NEAR(output->last_start()->volume, 1.4608f * 0.8f, 1e-4);
  // A test sound is not a slap: the count stays at the 0 the reset left.
  EXPECT_EQ(ask({{"request", "status"}}).value()["slapCount"], 0);

  // The answer to "test" waits for the output to open, which is how the failure reaches the caller
  // with the system's reason at its end.
  output->fail_next_open("Connection refused");
  EXPECT_EQ(ask({{"request", "test"}}),
            Result<Json>(fail("Failed to play sound: the audio output cannot open: Connection "
                              "refused")));
}

}  // namespace
}  // namespace tamboro::testing

// What `tamboro ctl calibrate` says about the progress the running copy reports, step by step.

#include "platform/linux/ctl/control_calibration.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tamboro::testing {
namespace {

// Builds one report as the running copy would send it. Session 7 and three needed slaps are fixed,
// to match the follower made in the test below; the entries of `more` are copied in last, so a key
// already present would be replaced.
Json progress(const char* state, int heard, Json more = Json::object()) {
  Json out = {{"session", 7}, {"state", state}, {"heard", heard}, {"needed", 3}};
  for (auto& [key, value] : more.items()) out[key] = value;
  return out;
}

// The follower's answer in a form that can be compared whole and printed. An empty `exit_status`
// means the follower gave no exit status at that step.
struct Said {
  std::string out;
  std::string err;
  std::optional<int> exit_status;
  friend bool operator==(const Said&, const Said&) = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. PrintToString quotes
// the texts and escapes their newlines, so a missing line end shows up.
std::ostream& operator<<(std::ostream& os, const Said& said) {
  return os << "out=" << ::testing::PrintToString(said.out)
            << " err=" << ::testing::PrintToString(said.err)
            << " exit=" << (said.exit_status ? std::to_string(*said.exit_status) : "none");
}

TEST(CalibrationFollower, SaysEachNewSlapOnceAndHowItEnded) {
  struct Case {
    const char* name;
    std::vector<Json> steps;
    Said last;  // what the last step says
  };
  // Slaps are told by difference from the step before: with heard going 0, 1, 1, 3, slap 1 belongs
  // to the second step, so the last one says only slaps 2 and 3.
  const Case cases[] = {
      {"listening says nothing yet", {progress("listening", 0)}, {"", "", std::nullopt}},
      {"each slap heard once, also when two come between two looks",
       {progress("listening", 0), progress("heard", 1), progress("heard", 1), progress("heard", 3)},
       {"Heard slap 2 of 3\nHeard slap 3 of 3\n", "", std::nullopt}},
      {"done with the sensitivity and its percentage",
       {progress("heard", 3), progress("done", 3, {{"sensitivity", 0.0198}})},
       {"Sensitivity set to 0.0198 (98 %)\n", "", 0}},
      {"done seen first says the slaps too",
       {progress("done", 3, {{"sensitivity", 0.255}})},
       {"Heard slap 1 of 3\nHeard slap 2 of 3\nHeard slap 3 of 3\nSensitivity set to 0.255 (50 "
        "%)\n",
        "", 0}},
      {"cancelled",
       {progress("heard", 1), progress("cancelled", 1)},
       {"", "Calibration cancelled; nothing changed\n", 1}},
      {"timed out",
       {progress("timed-out", 2)},
       {"Heard slap 1 of 3\nHeard slap 2 of 3\n",
        "Calibration timed out: 2 of 3 slaps heard in 20 s; nothing changed\n", 1}},
      {"failed with the app's reason",
       {progress("failed", 3,
                 {{"sensitivity", 0.0198},
                  {"error", "Failed to save settings: No space left on device"}})},
       {"Heard slap 1 of 3\nHeard slap 2 of 3\nHeard slap 3 of 3\n",
        "Failed to save settings: No space left on device\n", 1}},
      {"another session took its place",
       {progress("listening", 0), Json{{"session", 8}, {"state", "listening"}, {"heard", 0}}},
       {"", "Another calibration has taken this one's place\n", 1}},
      {"an answer that is not a progress",
       {Json(nullptr)},
       {"", "the running copy sent an unreadable calibration progress\n", 1}},
      {"a state it does not know",
       {progress("resting", 0)},
       {"", "the running copy sent an unreadable calibration progress\n", 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new follower for each case, since it remembers how many slaps it has told.
    CalibrationFollower follower(7);
    Said said;
    for (const Json& step : c.steps) {
      const auto told = follower.follow(step);
      // Overwritten at each step, so output from earlier steps is not compared.
      said = {told.out, told.err, told.exit_status};
    }
    EXPECT_EQ(said, c.last);
  }
}

TEST(SensitivityPercent, AsTheSliderShowsIt) {
  // The values fit a falling line from 0.01 (100 %) to 0.5 (0 %), rounded and held at both ends:
  // (0.5 - 0.075) / 0.49 is 86.7 %, shown as 87.
  const std::pair<double, int> cases[] = {{0.01, 100}, {0.0198, 98}, {0.075, 87},  {0.255, 50},
                                          {0.4951, 1}, {0.5, 0},     {0.001, 100}, {0.9, 0}};
  for (const auto& [sensitivity, percent] : cases)
    EXPECT_EQ(sensitivity_percent(sensitivity), percent) << sensitivity;
}

}  // namespace
}  // namespace tamboro::testing

#include "detector/accel/jolt_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "detector/accel/accel_trace.h"
#include "detector/accel/jolt_level.h"
#include "detector/input_level.h"
#include "support/accel_traces.h"

namespace tamboro::testing {
namespace {

using Event = AccelEvent;

std::vector<Jolt> slaps_in(const AccelScene& scene, double rate, double seconds,
                           float sensitivity = 0.075f, std::uint64_t cooldown_ms = 300) {
  return analyse_accel_trace(scene.render(rate, seconds), sensitivity, cooldown_ms).slaps;
}

struct SceneCase {
  const char* name;
  std::vector<Event> events;
  std::vector<double> slaps_at;  // where the counted slaps begin
};

// What moves a laptop without a slap, and slaps among them, at the sensor rates laptops offer.
TEST(JoltAnalysisTest, CountsSlapsAndNotTiltsLidsPickUpsWalkingOrTyping) {
  const SceneCase cases[] = {
      {"three slaps",
       {{Event::Slap, 1.0, 5}, {Event::Slap, 2.013, 6}, {Event::Slap, 3.007, 10}},
       {1.0, 2.013, 3.007}},
      {"a slow tilt", {{Event::Tilt, 1.0, 40, 2.0}}, {}},
      {"a quick tilt", {{Event::Tilt, 1.0, 90, 0.3}}, {}},
      {"a step in the direction of gravity", {{Event::Step, 1.0, 30}}, {}},
      {"the lid opened", {{Event::Lid, 0.5, 100, 1.5}}, {}},
      {"picked up and set down", {{Event::PickUp, 0.5, 2.5, 1.0}}, {}},
      {"walking with it", {{Event::Walk, 0.5, 2.5, 3.0}}, {}},
      {"typing", {{Event::Typing, 0.5, 0.4, 3.0}}, {}},
      {"a slap while typing", {{Event::Typing, 0.5, 0.4, 3.0}, {Event::Slap, 2.02, 5}}, {2.02}},
      {"a slap during a tilt", {{Event::Tilt, 1.0, 60, 2.0}, {Event::Slap, 2.0, 5}}, {2.0}},
  };
  for (const double rate : {50.0, 100.0, 400.0, 1000.0, 1600.0}) {
    for (const SceneCase& c : cases) {
      AccelScene scene;
      for (const Event& e : c.events) scene.add(e);
      const auto found = slaps_in(scene, rate, 4.0);
      std::vector<double> onsets;
      for (const Jolt& j : found) onsets.push_back(j.onset_t);
      ASSERT_EQ(onsets.size(), c.slaps_at.size()) << c.name << " at " << rate << " Hz";
      for (std::size_t i = 0; i < onsets.size(); ++i) {
        // Decided within two readings, or 25 ms, of the slap's start.
        EXPECT_NEAR(onsets[i], c.slaps_at[i], std::max(2.0 / rate, 0.025) + 1e-6)
            << c.name << " at " << rate << " Hz";
        EXPECT_LE(found[i].t - found[i].onset_t, std::max(1.0 / rate, 0.0085) + 1e-6)
            << c.name << " at " << rate << " Hz";
      }
    }
  }
}

// The laptop lies flat or tilted (gravity turned from z towards y) and is jolted along each axis
// and two diagonals: a jolt across gravity barely changes the magnitude of the acceleration, yet it
// counts once like one along gravity, and measures alike. From the same poses, turning, opening
// the lid, lifting or walking still counts nothing.
TEST(JoltAnalysisTest, AJoltCountsOnceInEveryDirectionAndATurnNeverHoweverTheLaptopLies) {
  const struct {
    const char* name;
    Vec3 along;
  } jolts[] = {{"x", {1, 0, 0}},
               {"y", {0, 1, 0}},
               {"z", {0, 0, 1}},
               {"x and z", {1, 0, 1}},
               {"x and y", {1, 1, 0}}};
  const struct {
    const char* name;
    Event event;
    double seconds;
  } moves[] = {
      {"a slow tilt", {Event::Tilt, 1.0, 40, 2.0}, 3.5},
      {"a quick tilt", {Event::Tilt, 1.0, 90, 0.3}, 2.0},
      {"a step in the direction of gravity", {Event::Step, 1.0, 30}, 2.0},
      {"the lid opened", {Event::Lid, 0.5, 100, 1.5}, 2.5},
      {"picked up and set down", {Event::PickUp, 0.5, 2.5, 1.0}, 2.0},
      {"walking with it", {Event::Walk, 0.5, 2.5, 3.0}, 4.0},
  };
  constexpr double kSlapAt = 1.0063;  // between readings, as a real slap falls
  for (const double rate : {50.0, 100.0, 400.0, 1600.0}) {
    std::vector<float> peaks;
    for (const double lying : {0.0, 30.0, 60.0}) {
      const std::string where = std::to_string(static_cast<int>(rate)) + " Hz, lying at " +
                                std::to_string(static_cast<int>(lying)) + "°";
      const Event pose{Event::Step, -1.0, lying};
      for (const auto& jolt : jolts) {
        SCOPED_TRACE(std::string("a jolt along ") + jolt.name + " at " + where);
        AccelScene scene;
        scene.add(pose).add({Event::Slap, kSlapAt, 5, 0.05, jolt.along});
        const auto found = slaps_in(scene, rate, 2.0);
        EXPECT_EQ(found.size(), 1u);
        if (found.size() != 1u) continue;
        EXPECT_NEAR(found[0].onset_t, kSlapAt, std::max(2.0 / rate, 0.025));
        // Decided while the laptop still rings from it.
        EXPECT_LE(found[0].t - found[0].onset_t, 0.06);
        peaks.push_back(found[0].peak);
      }
      for (const auto& move : moves) {
        SCOPED_TRACE(std::string(move.name) + " at " + where);
        AccelScene scene;
        scene.add(pose).add(move.event);
        EXPECT_EQ(slaps_in(scene, rate, move.seconds).size(), 0u);
      }
    }
    // One sensitivity hears the same jolt in every direction.
    const auto [low, high] = std::minmax_element(peaks.begin(), peaks.end());
    EXPECT_LE(*high, 1.15f * *low) << rate << " Hz";
  }
}

TEST(JoltAnalysisTest, TheSensitivitySetsTheThresholdAndTheForceFollowsThePeak) {
  EXPECT_FLOAT_EQ(jolt_threshold_for(0.075f), 1.5f);
  EXPECT_FLOAT_EQ(jolt_threshold_for(0.01f), 0.2f);
  EXPECT_FLOAT_EQ(jolt_threshold_for(0.5f), 10.0f);
  AccelScene scene;
  scene.add({Event::Slap, 0.5, 1.2}).add({Event::Slap, 1.5, 4}).add({Event::Slap, 2.5, 20});
  // Least sensitive: only the hard one; default: the two harder; most: all three.
  EXPECT_EQ(slaps_in(scene, 400, 3.0, 0.5f).size(), 1u);
  EXPECT_EQ(slaps_in(scene, 400, 3.0, 0.075f).size(), 2u);
  const auto all = slaps_in(scene, 400, 3.0, 0.01f);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_LT(all[0].force, all[1].force);
  EXPECT_LT(all[1].force, all[2].force);
  EXPECT_FLOAT_EQ(all[2].force, 1.0f);  // at most 1
  for (const Jolt& j : all) {
    EXPECT_GT(j.force, 0.0f);
    EXPECT_FLOAT_EQ(j.level, j.peak / 20.0f);
  }
}

TEST(JoltAnalysisTest, TheCooldownHidesASecondSlapAndARingingSlapCountsOnce) {
  AccelScene scene;
  scene.add({Event::Slap, 0.5, 6}).add({Event::Slap, 0.8, 6}).add({Event::Slap, 1.6, 6});
  const auto found = slaps_in(scene, 1000, 2.0, 0.075f, 750);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NEAR(found[0].onset_t, 0.5, 0.01);
  EXPECT_NEAR(found[1].onset_t, 1.6, 0.01);
  EXPECT_EQ(slaps_in(scene, 1000, 2.0, 0.075f, 100).size(), 3u);
}

TEST(JoltAnalysisTest, AGapOrAClockThatGoesBackStartsAfreshWithoutASlap) {
  JoltAnalysis analysis(0.075f, 750);
  const auto g = static_cast<float>(kStandardGravity);
  std::vector<AccelSample> readings;
  for (int i = 0; i < 200; ++i) readings.push_back({i * 0.005, 0, 0, g});
  // After a second without readings the laptop lies otherwise, and gravity reads larger.
  for (int i = 0; i < 200; ++i) readings.push_back({2.0 + i * 0.005, 0, g, 1.5f});
  for (int i = 0; i < 200; ++i) readings.push_back({0.5 + i * 0.005, 0, 0, g});
  for (const AccelSample& s : readings) EXPECT_FALSE(analysis.feed(s)) << "at " << s.t;
}

// The level meter's reading of what the laptop feels, noted batch by batch as the reader hands
// readings on (4 at a time) and taken once at the end: the largest jolt in the sensitivity's
// unit, so that it passes the slider's threshold exactly when the jolt passes the decision's,
// and whether a slap was decided. The marker is the slider's alone.
TEST(JoltLevelTest, TheMeterShowsTheLargestJoltInTheSensitivitysUnitAndWhetherASlapCounted) {
  const struct {
    const char* name;
    std::vector<Event> events;
    float rms_at_least;
    float rms_below;
    bool counted;
  } cases[] = {
      {"at rest", {}, 0.0f, 0.005f, false},
      {"a slow tilt", {{Event::Tilt, 0.5, 40, 1.0}}, 0.0f, 0.01f, false},
      {"a soft knock under the threshold", {{Event::Slap, 0.5, 0.8}}, 0.01f, 0.075f, false},
      {"a slap", {{Event::Slap, 0.5, 6}}, 0.075f, 1.0f, true},
  };
  constexpr float kSensitivity = 0.075f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccelScene scene;
    for (const Event& e : c.events) scene.add(e);
    const std::vector<AccelSample> readings = scene.render(400, 2.0);
    JoltAnalysis analysis(kSensitivity, 300);
    InputLevelMeter meter;
    std::optional<Jolt> slap;
    for (std::size_t at = 0; at < readings.size(); at += 4) {
      JoltLevel batch;
      for (std::size_t i = at; i < std::min(at + 4, readings.size()); ++i) {
        const std::optional<Jolt> decided = analysis.feed(readings[i]);
        batch.add(analysis.jolt(), decided);
        if (decided) slap = decided;
      }
      meter.note(batch.level());
    }
    const std::optional<InputLevel> reading = meter.take();
    ASSERT_TRUE(reading);
    EXPECT_GE(reading->rms, c.rms_at_least);
    EXPECT_LT(reading->rms, c.rms_below);
    EXPECT_EQ(reading->counted, c.counted);
    EXPECT_EQ(slap.has_value(), c.counted);
    // The reading of a slap is its level, which the calibration compares with the sensitivity.
    if (slap) {
      EXPECT_FLOAT_EQ(reading->rms, slap->level);
    }
    EXPECT_EQ(reading->threshold, 0.0f);
    EXPECT_EQ(reading->noise_floor, 0.0f);
  }
}

TEST(AccelTraceTest, ReadsTheCsvAndSaysWhichLineIsWrong) {
  const auto good =
      parse_accel_trace("# recorded on a desk\nt, x, y, z\n0,0.1,-0.2,9.8\n\n0.01,1e-1,0,9.81\r\n");
  ASSERT_TRUE(good) << good.error();
  ASSERT_EQ(good->size(), 2u);
  EXPECT_DOUBLE_EQ((*good)[1].t, 0.01);
  EXPECT_FLOAT_EQ((*good)[1].x, 0.1f);
  EXPECT_FLOAT_EQ((*good)[1].z, 9.81f);
  const std::pair<const char*, const char*> bad[] = {
      {"", "the header \"t,x,y,z\" is missing"},
      {"time,x,y,z\n0,0,0,9.8\n", "line 1: the header \"t,x,y,z\" is missing"},
      {"t,x,y,z\n0,0,0\n", "line 2: not four numbers t,x,y,z"},
      {"t,x,y,z\n0,0,0,9.8,1\n", "line 2: not four numbers t,x,y,z"},
      {"t,x,y,z\n0,0,zero,9.8\n", "line 2: not four numbers t,x,y,z"},
      {"t,x,y,z\n0,0,0,nan\n", "line 2: not four numbers t,x,y,z"},
      {"t,x,y,z\n0.5,0,0,9.8\n0.5,0,0,9.8\n", "line 3: the time does not rise"},
  };
  for (const auto& [text, error] : bad) {
    const auto parsed = parse_accel_trace(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

}  // namespace
}  // namespace tamboro::testing

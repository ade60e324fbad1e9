// Every start (a resume, a setting that restarts detection, a sound server that came back) begins
// with a warm-up that learns the room. Slaps count from the start, and one among the warm-up's
// first pieces spoils nothing after it.

#include <gtest/gtest.h>

#include <vector>

#include "detector/mic/slap_analysis.h"
#include "support/sound_scene.h"

namespace tamboro {
namespace {

using testing::SoundScene;
constexpr int kRate = SoundScene::kRate;

// Whether an analysis counts exactly the knocks at `expected` (in seconds, within 20 ms) over a
// scene in buffers of 512 frames.
void expect_heard(const SoundScene& scene, MicAnalysis kind, const std::vector<double>& expected) {
  SlapAnalysis analysis(kind, 0.075f, 300, kRate, MicClock::time_point{});
  const std::vector<float>& in = scene.samples();
  std::vector<double> out;
  for (std::size_t first = 0; first < in.size(); first += 512) {
    const std::size_t count = std::min<std::size_t>(512, in.size() - first);
    const auto now =
        MicClock::time_point{} +
        std::chrono::nanoseconds(static_cast<long long>(static_cast<double>(first) * 1e9 / kRate));
    const SlapVerdict v = analysis.analyse(in.data() + first, count, 1, now);
    if (v.slap)
      out.push_back((static_cast<double>(first + count) - static_cast<double>(v.onset_age_frames)) /
                    kRate);
  }
  ASSERT_EQ(out.size(), expected.size()) << ::testing::PrintToString(out);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], expected[i], 0.02) << i;
}

TEST(WarmUp, ASlapAmongTheFirstBuffersCountsAndSpoilsNothingAfterIt) {
  // Knocks 60 ms into the stream and then every 1.2 s, a little softer than the first.
  SoundScene scene(5.0);
  scene.knock(0.06, 0.8);
  for (double at : {1.26, 2.46, 3.66}) scene.knock(at, 0.5);
  for (MicAnalysis kind : {MicAnalysis::Classic, MicAnalysis::Strict, MicAnalysis::Smart}) {
    SCOPED_TRACE(json_name(kind));
    expect_heard(scene, kind, {0.06, 1.26, 2.46, 3.66});
  }
}

TEST(WarmUp, TheRoomIsLearntFromItsMedianNotItsLoudestMoment) {
  // A steady hum the warm-up hears, then knocks well above it: the floor is the hum's, so each is
  // heard at once.
  SoundScene scene(4.0);
  scene.swell(0.0, 0.02, 0.001, 3.99, 120.0f).knock(0.1, 0.8).knock(1.0, 0.4).knock(2.0, 0.4);
  for (MicAnalysis kind : {MicAnalysis::Classic, MicAnalysis::Strict, MicAnalysis::Smart}) {
    SCOPED_TRACE(json_name(kind));
    expect_heard(scene, kind, {0.1, 1.0, 2.0});
  }
}

}  // namespace
}  // namespace tamboro

/*
 * Checks how a microphone buffer becomes a slap verdict: samples are reduced to an rms and a peak,
 * and these are judged against a MicState that also carries the noise floor and the last slap from
 * call to call. Judging tests mostly pass made-up levels instead of samples, so that each limit
 * can be approached exactly. The state is changed in place, so the order of calls within a test
 * matters. Time comes from the time points passed in, so no test has to wait.
 */
#include "detector/mic/mic_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tamboro {
namespace {

using std::chrono::milliseconds;

// A fixed moment keeps the results independent of when the tests run, and an hour past the clock's
// epoch leaves room for earlier time points.
const MicClock::time_point kStart = MicClock::time_point{} + std::chrono::hours(1);

// A stream that has finished its warm-up with the floor at `floor`.
MicState settled(float sensitivity, float floor, MicClock::time_point start = kStart) {
  MicState state = MicState::fresh(sensitivity, start);
  // The WarmUp test feeds this many buffers before it expects a learnt floor. Setting the count
  // and the floor by hand lets a test begin at any floor without playing a room first.
  state.buffers_seen = 20;
  state.noise_floor = floor;
  return state;
}

TEST(FloorMultiplier, IsOnePointFivePlusSixTimesTheSensitivity) {
  struct Case {
    float sensitivity;
    float multiplier;
  };
  for (const Case& c : {Case{0.01f, 1.56f}, Case{0.075f, 1.95f}, Case{0.5f, 4.5f}}) {
    EXPECT_FLOAT_EQ(floor_multiplier_for(c.sensitivity), c.multiplier) << c.sensitivity;
    // The comparison is exact: the parameters must carry the very value the function returns, not
    // one computed another way that rounds differently.
    EXPECT_EQ(MicParams::make(c.sensitivity, 750).floor_multiplier,
              floor_multiplier_for(c.sensitivity));
  }
}

TEST(MeasureFirstChannel, MeasuresOnlyTheFirstChannelOverWholeFrames) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    int channels;
    float rms;
    float peak;
  };
  // In the partial frame case three squares of 0.09 are divided by two whole frames, so the rms is
  // about 0.367, above the peak of 0.3.
  const std::vector<Case> cases = {
      {"mono", {0.5f, -0.5f, 0.5f, -0.5f}, 1, 0.5f, 0.5f},
      {"a negative peak counts by its size",
       {0.1f, -0.9f, 0.1f, 0.1f},
       1,
       std::sqrt((0.01f * 3 + 0.81f) / 4),
       0.9f},
      {"stereo ignores a loud right channel",
       {0.5f, 1.0f, -0.5f, 1.0f, 0.5f, 1.0f, -0.5f, 1.0f},
       2,
       0.5f,
       0.5f},
      {"four channels", {0.2f, 0.9f, 0.9f, 0.9f, -0.2f, 0.9f, 0.9f, 0.9f}, 4, 0.2f, 0.2f},
      {"channel count 0 is taken as mono", {0.3f, -0.3f}, 0, 0.3f, 0.3f},
      // A trailing partial frame lends its first sample; the mean is over the whole frames.
      {"partial last frame", {0.3f, 0.0f, 0.3f, 0.0f, 0.3f}, 2, std::sqrt(0.27f / 2), 0.3f},
      {"silence", {0.0f, 0.0f, 0.0f}, 1, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    auto level = measure_first_channel(c.samples.data(), c.samples.size(), c.channels);
    ASSERT_TRUE(level) << c.name;
    // The rms passes through a sum and a root and gets a tolerance; the peak is the size of a
    // single sample.
    EXPECT_NEAR(level->rms, c.rms, 1e-6) << c.name;
    EXPECT_FLOAT_EQ(level->peak, c.peak) << c.name;
  }
}

TEST(MeasureFirstChannel, LongBuffersAgreeWithAPlainSum) {
  for (int channels : {1, 2, 3}) {
    // Lengths just below, at and just above 8 would expose a loop that takes samples in groups and
    // mishandles the remainder.
    for (std::size_t frames : {1u, 7u, 8u, 9u, 512u, 1023u}) {
      std::vector<float> samples(frames * channels);
      double squares = 0;
      float peak = 0;
      for (std::size_t i = 0; i < samples.size(); ++i) {
        // Every fifth sample is scaled up. Since 5 shares no factor with 2 or 3, in longer buffers
        // these samples fall on the first channel as well as on the others.
        samples[i] = std::sin(static_cast<float>(i) * 0.37f) * (i % 5 == 0 ? 0.9f : 0.2f);
        if (i % channels == 0) {
          // The reference sum is kept in double, so its own rounding stays far below the tolerance
          // of 1e-5.
          squares += double(samples[i]) * samples[i];
          peak = std::max(peak, std::fabs(samples[i]));
        }
      }
      auto level = measure_first_channel(samples.data(), samples.size(), channels);
      ASSERT_TRUE(level);
      EXPECT_NEAR(level->rms, std::sqrt(squares / frames), 1e-5) << channels << "x" << frames;
      EXPECT_EQ(level->peak, peak) << channels << "x" << frames;
    }
  }
}

TEST(MeasureFirstChannel, NaNSamplesNeverBecomeThePeak) {
  // The NaN follows the largest sample and precedes a smaller one: if it replaced the running
  // peak, the result would be NaN or 0.1 instead of 0.2.
  const std::vector<float> samples = {0.2f, std::numeric_limits<float>::quiet_NaN(), 0.1f};
  auto level = measure_first_channel(samples.data(), samples.size(), 1);
  ASSERT_TRUE(level);
  EXPECT_EQ(level->peak, 0.2f);
}

TEST(AnalyseBuffer, BufferShorterThanTheChannelCountIsIgnoredWithoutCounting) {
  MicState state = MicState::fresh(0.075f, kStart);
  const MicParams params = MicParams::make(0.075f, 750);
  const float samples[] = {0.9f};
  // One sample for two channels makes no whole frame, and zero samples make none either. Counting
  // such a buffer would use up a place in the warm-up without a level to learn from.
  EXPECT_FALSE(analyse_buffer(state, params, samples, 1, 2, kStart).slap);
  EXPECT_FALSE(analyse_buffer(state, params, samples, 0, 1, kStart).slap);
  EXPECT_EQ(state.buffers_seen, 0u);
  EXPECT_EQ(state.room.count, 0u);
  // The same sample taken as mono is a whole frame and is counted, so the zeros above come from
  // the length alone.
  analyse_buffer(state, params, samples, 1, 1, kStart);
  EXPECT_EQ(state.buffers_seen, 1u);
}

// The warm-up learns the room from the median of its buffers, and hears slaps as it does: a slap
// among them counts, and neither it nor a loud moment lifts the floor.
TEST(WarmUp, LearnsTheRoomFromItsMedianAndHearsSlapsMeanwhile) {
  struct Case {
    const char* name;
    float room_rms;  // the steady buffers (crest 1.5: nothing sharp)
    float loud_rms;  // buffer 10: a loud, sharp moment (crest 5)
    bool slap;       // whether that moment is heard as a slap
    float floor;     // after the warm-up
  };
  // The expected floor is 1.2 times the room's rms: 0.01 gives 0.012 and 0.05 gives 0.06. Silence
  // would give 0 and ends at the minimum of 0.003.
  for (const Case& c : {Case{"a slap in a quiet room", 0.01f, 0.3f, true, 0.012f},
                        Case{"a slap in a noisy room", 0.05f, 0.3f, true, 0.06f},
                        Case{"too soft for the sensitivity", 0.01f, 0.05f, false, 0.012f},
                        Case{"silence", 0.0f, 0.0f, false, 0.003f}}) {
    SCOPED_TRACE(c.name);
    MicState state = MicState::fresh(0.075f, kStart);
    // Without a cooldown, a steady buffer wrongly heard right after the slap would be counted too,
    // not hidden.
    const MicParams params = MicParams::make(0.075f, 0);
    int slaps = 0;
    for (int i = 0; i < 20; ++i) {
      // One loud buffer in twenty leaves the median at the room's rms, whereas a mean would rise
      // from 0.01 to 0.0245 in the first case.
      const BufferLevel level = i == 10 ? BufferLevel{c.loud_rms, c.loud_rms * 5}
                                        : BufferLevel{c.room_rms, c.room_rms * 1.5f};
      slaps += judge_level(state, params, level, kStart + milliseconds(600 * i)).slap ? 1 : 0;
    }
    EXPECT_EQ(slaps, c.slap ? 1 : 0);
    EXPECT_EQ(state.buffers_seen, 20u);
    EXPECT_FLOAT_EQ(state.noise_floor, c.floor);
  }
}

TEST(WarmUp, TheFirstBufferIsJudged) {
  MicState state = MicState::fresh(0.075f, kStart);
  const MicParams params = MicParams::make(0.075f, 750);
  // An rms of 0.2 exceeds both the sensitivity and 0.075 × 1.95, about 0.146, and the crest is
  // 4.5.
  EXPECT_TRUE(judge_level(state, params, {0.2f, 0.9f}, kStart).slap);
}

TEST(Judge, DecidesBySensitivityFloorAndCrest) {
  struct Case {
    const char* name;
    float sensitivity;
    float floor;
    BufferLevel level;
    bool slap;
  };
  // A slap needs an rms above the sensitivity and above the floor times its multiplier, and a
  // crest above 1.8. With a floor of 0.003 the second limit is only 0.00585, so the first five
  // cases turn on the other two.
  const std::vector<Case> cases = {
      {"quiet room, spiky", 0.075f, 0.003f, {0.08f, 0.2f}, true},
      {"quiet room, not spiky (crest 1.5)", 0.075f, 0.003f, {0.08f, 0.12f}, false},
      {"rms equal to the sensitivity", 0.075f, 0.003f, {0.075f, 0.3f}, false},
      {"crest exactly 1.8", 0.075f, 0.003f, {0.25f, 0.45f}, false},
      {"crest just above 1.8", 0.075f, 0.003f, {0.25f, 0.4501f}, true},
      // Just after a start the floor still equals the sensitivity: rms must exceed 0.075 × 1.95.
      {"fresh floor, rms 0.14", 0.075f, 0.075f, {0.14f, 0.5f}, false},
      {"fresh floor, rms 0.15", 0.075f, 0.075f, {0.15f, 0.5f}, true},
  };
  for (const Case& c : cases) {
    // Each case gets its own state, or the cooldown after one slap would hide the next.
    MicState state = settled(c.sensitivity, c.floor);
    auto verdict = judge_level(state, MicParams::make(c.sensitivity, 750), c.level, kStart);
    EXPECT_EQ(verdict.slap, c.slap) << c.name;
  }
}

TEST(Judge, QuietRoomSlapReportsForceAndLogLine) {
  MicState state = settled(0.075f, 0.003f);
  auto verdict = judge_level(state, MicParams::make(0.075f, 750), {0.08f, 0.2f}, kStart);
  ASSERT_TRUE(verdict.slap);
  EXPECT_NEAR(verdict.force, 0.08f / 0.3f, 1e-6);
  EXPECT_FLOAT_EQ(verdict.crest, 2.5f);
  // A buffer this loud leaves the floor where it was.
  EXPECT_EQ(verdict.noise_floor, 0.003f);
  EXPECT_EQ(trigger_line(verdict),
            "MicDetector: TRIGGER! rms=0.0800, noise_floor=0.0030, crest=2.50, force=0.27");
}

// Without the guard, a peak of 0.01 over an rms of 0.00005 would report a crest of 200 for near
// silence, and an rms of 0 would divide by zero.
TEST(Judge, CrestIsZeroUpToTheRmsGuard) {
  struct Case {
    float rms;
    float crest;
  };
  // The guard is strict: an rms of exactly 0.0001 still has no crest.
  for (const Case& c :
       {Case{0.00005f, 0.0f}, Case{0.0001f, 0.0f}, Case{0.0002f, 0.01f / 0.0002f}}) {
    MicState state = settled(0.075f, 0.003f);
    EXPECT_FLOAT_EQ(judge_level(state, MicParams::make(0.075f, 750), {c.rms, 0.01f}, kStart).crest,
                    c.crest)
        << c.rms;
  }
}

TEST(SlapForce, IsRmsOverPointThreeClampedToOne) {
  EXPECT_NEAR(slap_force(0.08f), 0.26667f, 1e-5);
  EXPECT_FLOAT_EQ(slap_force(0.3f), 1.0f);
  EXPECT_EQ(slap_force(0.6f), 1.0f);
  EXPECT_EQ(slap_force(0.0f), 0.0f);
  MicState state = settled(0.075f, 0.003f);
  // The verdict's force is clamped as well: 0.55 / 0.3 would be about 1.83.
  EXPECT_EQ(judge_level(state, MicParams::make(0.075f, 750), {0.55f, 1.0f}, kStart).force, 1.0f);
}

TEST(Floor, TracksQuietBuffersAndIgnoresLoudOnes) {
  struct Case {
    const char* name;
    float floor;
    float rms;
    float after;
  };
  // Below 2.5 times the floor, a buffer moves it by 0.3 percent of the difference: from 0.01 with
  // an rms of 0.02 it goes to 0.01003.
  const std::vector<Case> cases = {
      {"decays towards a quieter room", 0.075f, 0.0f, 0.997f * 0.075f},
      {"rises towards a louder room", 0.01f, 0.02f, 0.997f * 0.01f + 0.003f * 0.02f},
      {"never below the minimum", 0.003f, 0.0f, 0.003f},
      // Computed in float, so that the rms is exactly the gate and not a rounding below it.
      {"at 2.5 times the floor it stays", 0.004f, 2.5f * 0.004f, 0.004f},
  };
  for (const Case& c : cases) {
    MicState state = settled(0.5f, c.floor);
    // Peak and rms are equal, a crest of 1, so no case is a slap.
    judge_level(state, MicParams::make(0.5f, 750), {c.rms, c.rms}, kStart);
    EXPECT_FLOAT_EQ(state.noise_floor, c.after) << c.name;
  }
}

TEST(Cooldown, HoldsBackAndFreezesTheFloorUntilItEnds) {
  const MicParams params = MicParams::make(0.075f, 500);
  MicState state = settled(0.075f, 0.01f);
  EXPECT_TRUE(judge_level(state, params, {0.2f, 0.9f}, kStart).slap);
  // In the cooldown nothing counts, and quiet buffers do not move the floor.
  EXPECT_FALSE(judge_level(state, params, {0.0f, 0.0f}, kStart + milliseconds(50)).slap);
  EXPECT_FALSE(judge_level(state, params, {0.2f, 0.9f}, kStart + milliseconds(100)).slap);
  EXPECT_FALSE(judge_level(state, params, {0.2f, 0.9f}, kStart + milliseconds(499)).slap);
  // Had the silent buffer at 50 ms counted, the floor would now be 0.997 × 0.01 = 0.00997.
  EXPECT_EQ(state.noise_floor, 0.01f);
  // The cooldown runs from the last counted slap: the loud buffers at 100 and 499 ms did not
  // restart it, and exactly 500 ms is enough.
  EXPECT_TRUE(judge_level(state, params, {0.2f, 0.9f}, kStart + milliseconds(500)).slap);
}

TEST(Cooldown, FirstSlapAfterAStartIsNotHeldBack) {
  MicState state = MicState::fresh(0.075f, kStart);
  state.buffers_seen = 20;
  state.noise_floor = 0.003f;
  // The slap comes at the very moment of the start, so a fresh state must not look as if one had
  // just been heard.
  EXPECT_TRUE(judge_level(state, MicParams::make(0.075f, 10'000), {0.2f, 0.9f}, kStart).slap);
}

TEST(Cooldown, LongerThanTheStartHeadStartHoldsBackEverySlap) {
  // This value does not fit a signed 64-bit count. If it wrapped to a negative number, the
  // cooldown would seem to be over already.
  const MicParams params = MicParams::make(0.075f, std::numeric_limits<std::uint64_t>::max());
  MicState state = settled(0.075f, 0.003f);
  EXPECT_FALSE(judge_level(state, params, {0.2f, 0.9f}, kStart).slap);
  EXPECT_FALSE(judge_level(state, params, {0.2f, 0.9f}, kStart + std::chrono::hours(1000)).slap);
}

TEST(BuffersSeen, Saturates) {
  MicState state = settled(0.075f, 0.003f);
  // One more increment would wrap to 0 and make a long-running stream look as if its warm-up had
  // begun again.
  state.buffers_seen = std::numeric_limits<std::uint32_t>::max();
  EXPECT_TRUE(judge_level(state, MicParams::make(0.075f, 750), {0.2f, 0.9f}, kStart).slap);
  EXPECT_EQ(state.buffers_seen, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace tamboro

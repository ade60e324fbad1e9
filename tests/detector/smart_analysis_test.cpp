#include "detector/mic/smart_analysis.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <vector>

#include "detector/mic/recording_analysis.h"
#include "detector/mic/slap_analysis.h"
#include "support/sound_scene.h"

namespace tamboro {
namespace {

using testing::SoundScene;
constexpr int kRate = SoundScene::kRate;
const std::filesystem::path kFixtures = TAMBORO_TEST_FIXTURES;

MicClock::time_point time_of(std::size_t frame) {
  return MicClock::time_point{} +
         std::chrono::nanoseconds(static_cast<long long>(static_cast<double>(frame) * 1e9 / kRate));
}

struct Heard {
  double onset_seconds;
  double latency_ms;
  SlapVerdict verdict;
};

// What an analysis reports over a scene delivered in buffers of `buffer` frames; `echo_peak` is
// what our own playback is said to bring to the microphone throughout.
std::vector<Heard> slaps_in(const SoundScene& scene, MicAnalysis kind, std::size_t buffer = 512,
                            float echo_peak = 0.0f, std::uint64_t cooldown_ms = 750) {
  SlapAnalysis analysis(kind, 0.075f, cooldown_ms, kRate, MicClock::time_point{});
  const std::vector<float>& in = scene.samples();
  std::vector<Heard> out;
  for (std::size_t first = 0; first < in.size(); first += buffer) {
    const std::size_t count = std::min(buffer, in.size() - first);
    SlapVerdict v = analysis.analyse(in.data() + first, count, 1, time_of(first), echo_peak);
    if (!v.slap) continue;
    const double end = static_cast<double>(first + count);
    out.push_back({(end - static_cast<double>(v.onset_age_frames)) / kRate,
                   static_cast<double>(v.onset_age_frames) * 1000.0 / kRate, v});
  }
  return out;
}

// Real recordings (tools/corpus/make_corpus.py made them from Debian packages): loud speech and
// loud music on which the classic analysis hears slaps, and three percussive hits in a quiet room
// at 1, 2 and 3 s.
TEST(SmartAnalysis, HearsTheSlapsOfARecordingAndNotItsSpeechOrMusic) {
  struct Case {
    const char* file;
    std::vector<double> heard;
  };
  for (const Case& c :
       {Case{"speech.flac", {}}, Case{"music.flac", {}}, Case{"slaps.flac", {1.0, 2.0, 3.0}}}) {
    SCOPED_TRACE(c.file);
    RecordingOptions options;
    options.analysis = MicAnalysis::Smart;
    const auto report = analyse_recording(kFixtures / c.file, options);
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(report->slaps.size(), c.heard.size());
    for (std::size_t i = 0; i < c.heard.size(); ++i) {
      EXPECT_NEAR(report->slaps[i].time_seconds, c.heard[i], 0.01);
      ASSERT_TRUE(report->slaps[i].strict && report->slaps[i].strict->shape);
      EXPECT_LE(report->slaps[i].strict->latency_ms, 25.0);
    }
  }
}

TEST(SmartAnalysis, DecidesWithin25MillisecondsInAnyBuffering) {
  SoundScene scene(3.0);
  scene.knock(1.0, 0.8).knock(2.0, 0.8);
  // Buffers longer than the analysis's pieces are taken apart and reach the same verdicts.
  for (std::size_t buffer : {512u, 441u, 64u, 4096u}) {
    SCOPED_TRACE(buffer);
    const auto heard = slaps_in(scene, MicAnalysis::Smart, buffer);
    ASSERT_EQ(heard.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_NEAR(heard[i].onset_seconds, 1.0 + static_cast<double>(i), 0.002);
      if (buffer <= 512) {
        EXPECT_LE(heard[i].latency_ms, 25.0);
      }
      EXPECT_GT(heard[i].verdict.level, 0.075f);
    }
  }
}

// Over a loud low sound (a vowel, a bass note) a knock adds little to the whole but much above a
// few kHz: the smart analysis opens an onset where the high band jumps, the strict one only where
// the whole does.
TEST(SmartAnalysis, FindsAKnockOverALoudLowSoundByItsHighBand) {
  SoundScene scene(3.0);
  scene.swell(0.5, 0.5, 0.2, 2.3, 180.0f).knock(2.0, 0.6);
  auto onsets_near = [&](MicAnalysis kind) {
    SlapAnalysis analysis(kind, 0.075f, 750, kRate, MicClock::time_point{});
    analysis.measure_only();
    const std::vector<float>& in = scene.samples();
    int near = 0;
    for (std::size_t first = 0; first < in.size(); first += 512) {
      const std::size_t count = std::min<std::size_t>(512, in.size() - first);
      const SlapVerdict v = analysis.analyse(in.data() + first, count, 1, time_of(first));
      const double onset =
          (static_cast<double>(first + count) - static_cast<double>(v.onset_age_frames)) / kRate;
      if (v.strict.decided && std::abs(onset - 2.0) < 0.005) ++near;
    }
    return near;
  };
  EXPECT_EQ(onsets_near(MicAnalysis::Smart), 1);
  EXPECT_EQ(onsets_near(MicAnalysis::Strict), 0);
}

// The smart analysis takes an onset's loudness from its loudest millisecond, so a short click is as
// loud as it sounds; the strict one spreads it over 12 ms.
TEST(SmartAnalysis, AShortClickIsAsLoudAsItsLoudestMillisecond) {
  const SoundScene scene = SoundScene(2.0).click(1.0, 0.3, 0.001);
  const auto smart = slaps_in(scene, MicAnalysis::Smart);
  ASSERT_EQ(smart.size(), 1u);
  EXPECT_GT(smart[0].verdict.level, 0.15f);
  EXPECT_TRUE(slaps_in(scene, MicAnalysis::Strict).empty());
}

// The measures tell a tone (a voice, a note) from a burst of noise (a knock) at its onset.
TEST(SmartAnalysis, ShapeMeasuresTellATonesOnsetFromAKnocks) {
  struct Case {
    const char* name;
    SoundScene scene;
    bool periodic;
  };
  const Case cases[] = {
      {"a knock", SoundScene(2.0).knock(1.0, 0.6), false},
      {"a 150 Hz tone that starts abruptly", SoundScene(2.0).swell(1.0, 0.6, 0.001, 0.3, 150.0f),
       true},
      {"a 300 Hz tone that starts abruptly", SoundScene(2.0).swell(1.0, 0.6, 0.001, 0.3, 300.0f),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlapAnalysis analysis(MicAnalysis::Smart, 0.075f, 750, kRate, MicClock::time_point{});
    analysis.measure_only();
    const std::vector<float>& in = c.scene.samples();
    std::optional<OnsetShape> shape;
    for (std::size_t first = 0; first < in.size(); first += 512) {
      const SlapVerdict v = analysis.analyse(
          in.data() + first, std::min<std::size_t>(512, in.size() - first), 1, time_of(first));
      EXPECT_FALSE(v.slap);  // measuring counts nothing
      if (v.shaped && !shape) shape = v.shape;
    }
    ASSERT_TRUE(shape);
    const float flatness_early = shape->values[4];
    if (c.periodic) {
      // The period before the onset is silent, which lowers the figure for the lower tone.
      EXPECT_GT(shape->periodicity(), 0.65f);
      EXPECT_LT(flatness_early, -20.0f);
    } else {
      EXPECT_LT(shape->periodicity(), 0.5f);
      EXPECT_GT(flatness_early, -8.0f);
    }
    // Nothing came before: the onset stands out in every octave.
    EXPECT_EQ(shape->values[OnsetShape::kBandStandOutDb], 40.0f);
  }
}

// Our own playback: a knock counts only when it is louder than what our sound brings to the
// microphone, in every analysis.
TEST(SmartAnalysis, EveryAnalysisHearsOnlyKnocksAboveOurOwnPlayback) {
  SoundScene scene(2.0);
  scene.knock(1.0, 0.5);
  for (MicAnalysis kind : kMicAnalyses) {
    SCOPED_TRACE(std::string(json_name(kind)));
    EXPECT_EQ(slaps_in(scene, kind, 512, 0.0f).size(), 1u);
    EXPECT_EQ(slaps_in(scene, kind, 512, 0.3f).size(), 1u);
    EXPECT_EQ(slaps_in(scene, kind, 512, 0.7f).size(), 0u);
  }
}

TEST(SmartAnalysis, AnOnsetLikeTheOnesJustBeforeIsNotNew) {
  // Knocks every 400 ms, as a drum in music, then a much louder one.
  SoundScene scene(4.5);
  for (double at = 2.0; at < 3.7; at += 0.4) scene.knock(at, 0.2);
  scene.knock(4.0, 0.95);
  SlapAnalysis analysis(MicAnalysis::Smart, 0.02f, 100, kRate, MicClock::time_point{});
  analysis.measure_only();
  const std::vector<float>& in = scene.samples();
  std::vector<float> novelty;
  for (std::size_t first = 0; first < in.size(); first += 512) {
    const SlapVerdict v = analysis.analyse(
        in.data() + first, std::min<std::size_t>(512, in.size() - first), 1, time_of(first));
    if (v.shaped) novelty.push_back(v.shape.values[OnsetShape::kBandStandOutDb]);
  }
  ASSERT_EQ(novelty.size(), 6u);
  EXPECT_EQ(novelty.front(), 40.0f);  // nothing before it
  // Noise knocks differ a little from octave to octave; the louder one by 13 dB.
  for (std::size_t i = 1; i + 1 < novelty.size(); ++i) EXPECT_LT(novelty[i], 8.0f) << i;
  EXPECT_GT(novelty.back(), 10.0f);
}

TEST(SmartAnalysis, GarbageSamplesCountNothingAndLeaveNoTrace) {
  SoundScene scene(3.0);
  scene.knock(2.5, 0.8);
  std::vector<float> samples = scene.samples();
  // A stretch of garbage from a broken device: not numbers, infinities, values far past full scale.
  for (std::size_t i = 24000; i < 30000; ++i) {
    samples[i] = i % 3 == 0   ? std::numeric_limits<float>::quiet_NaN()
                 : i % 3 == 1 ? std::numeric_limits<float>::infinity()
                              : 1e30f;
  }
  SlapAnalysis analysis(MicAnalysis::Smart, 0.075f, 750, kRate, MicClock::time_point{});
  std::vector<double> heard;
  for (std::size_t first = 0; first < samples.size(); first += 512) {
    const std::size_t count = std::min<std::size_t>(512, samples.size() - first);
    const SlapVerdict v = analysis.analyse(samples.data() + first, count, 1, time_of(first));
    if (v.slap) heard.push_back(static_cast<double>(first) / kRate);
  }
  // The knock two seconds after the garbage is still heard, and nothing else is.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_NEAR(heard[0], 2.5, 0.03);
}

}  // namespace
}  // namespace tamboro

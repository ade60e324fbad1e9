#include "detector/mic/strict_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "detector/mic/recording_analysis.h"
#include "support/sound_scene.h"

namespace tamboro {
namespace {

const std::filesystem::path kFixtures = TAMBORO_TEST_FIXTURES;

std::vector<double> slap_times(const std::filesystem::path& file, MicAnalysis analysis) {
  RecordingOptions options;
  options.analysis = analysis;
  auto report = analyse_recording(kFixtures / file, options);
  EXPECT_TRUE(report) << report.error();
  std::vector<double> times;
  if (report) {
    for (const RecordedSlap& slap : report->slaps) times.push_back(slap.time_seconds);
  }
  return times;
}

// Real recordings (tools/corpus/make_corpus.py made them from Debian packages): loud speech and
// loud music on which the classic analysis hears slaps, and three percussive hits in a quiet
// room, one second apart, at 1, 2 and 3 s.
TEST(StrictAnalysis, IgnoresSpeechAndMusicThatClassicHearsAndKeepsTheSlaps) {
  struct Case {
    const char* file;
    bool classic_hears_some;
    std::vector<double> strict_hears;
  };
  for (const Case& c : {Case{"speech.flac", true, {}}, Case{"music.flac", true, {}},
                        Case{"slaps.flac", true, {1.0, 2.0, 3.0}}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(!slap_times(c.file, MicAnalysis::Classic).empty(), c.classic_hears_some);
    const std::vector<double> strict = slap_times(c.file, MicAnalysis::Strict);
    ASSERT_EQ(strict.size(), c.strict_hears.size());
    // The strict time is the slap's own start, to the millisecond block.
    for (std::size_t i = 0; i < strict.size(); ++i) EXPECT_NEAR(strict[i], c.strict_hears[i], 0.01);
  }
  EXPECT_EQ(slap_times("slaps.flac", MicAnalysis::Classic).size(), 3u);
}

constexpr int kRate = testing::SoundScene::kRate;

// A scene whose slaps can be listed.
class Scene : public testing::SoundScene {
 public:
  explicit Scene(double seconds) : SoundScene(seconds) {}
  Scene& knock(double at, float peak) {
    SoundScene::knock(at, peak);
    return *this;
  }
  Scene& swell(double at, float peak, double rise, double hold) {
    SoundScene::swell(at, peak, rise, hold);
    return *this;
  }

  // The slaps reported when the scene is delivered in buffers of `buffer` frames, each with its
  // decision delay in milliseconds.
  std::vector<std::pair<double, double>> slaps(std::size_t buffer = 512, int rate = kRate) const {
    const StrictParams params = StrictParams::make(0.075f, 750, rate);
    StrictState state = StrictState::fresh(0.075f, MicClock::time_point{});
    std::vector<std::pair<double, double>> out;
    const std::vector<float>& in = samples();
    for (std::size_t first = 0; first < in.size(); first += buffer) {
      const std::size_t count = std::min(buffer, in.size() - first);
      const auto now = MicClock::time_point{} +
                       std::chrono::nanoseconds(static_cast<long long>(first * 1e9 / rate));
      const StrictVerdict v = analyse_strict(state, params, in.data() + first, count, 1, now);
      if (!v.buffer.slap) continue;
      const double end = static_cast<double>(first + count);
      out.emplace_back((end - static_cast<double>(v.onset_age_frames)) / rate,
                       static_cast<double>(v.onset_age_frames) * 1000.0 / rate);
    }
    return out;
  }
};

TEST(StrictAnalysis, DecidesWithin25MillisecondsWhateverTheBuffers) {
  const Scene scene = Scene(3.0).knock(1.0, 0.8).knock(2.0, 0.8);
  // The same slaps at the same times in any buffering; the decision at most 12 ms plus one
  // buffer after the onset.
  for (std::size_t buffer : {512u, 441u, 256u, 64u}) {
    SCOPED_TRACE(buffer);
    const auto slaps = scene.slaps(buffer);
    ASSERT_EQ(slaps.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_NEAR(slaps[i].first, 1.0 + static_cast<double>(i), 0.002);
      EXPECT_LE(slaps[i].second, 12.5 + 1000.0 * static_cast<double>(buffer) / kRate);
      EXPECT_LE(slaps[i].second, 25.0);
    }
  }
}

// Soft slaps (well below full scale, so each must stand out from the 1.5 s before it) a little
// more than a second apart, as a calibration asks for them: a reported slap is left out of that
// memory wherever its first block falls among the memory's 10 ms entries, so the next one is heard
// too. Which entry that is depends on where the stream began (the shifts, a block at a time) and on
// how many blocks the cooldown held back; the buffers the server cuts the stream into change
// nothing.
TEST(StrictAnalysis, HearsSoftSlapsASecondApartInAnyBuffersAndAtAnyShift) {
  for (int shift_blocks = 0; shift_blocks < StrictState::kChunkBlocks; ++shift_blocks) {
    const double start = 1.0 + 0.001 * shift_blocks;
    const Scene scene =
        Scene(4.5).knock(start, 0.6).knock(start + 1.04, 0.6).knock(start + 2.08, 0.6);
    for (std::size_t buffer : {512u, 768u, 1024u, 4096u, 441u}) {
      SCOPED_TRACE(::testing::Message()
                   << "shift " << shift_blocks << " ms, buffers of " << buffer);
      const auto slaps = scene.slaps(buffer);
      EXPECT_EQ(slaps.size(), 3u);
      for (std::size_t i = 0; i < std::min<std::size_t>(slaps.size(), 3); ++i)
        EXPECT_NEAR(slaps[i].first, start + 1.04 * static_cast<double>(i), 0.002);
    }
  }
}

TEST(StrictAnalysis, SoundsThatAreNoSlapsAreIgnored) {
  struct Case {
    const char* name;
    Scene scene;
    std::size_t slaps;
  };
  // The tones swell over 300 ms: no onset of their own.
  const Case cases[] = {
      {"a knock alone", Scene(2.0).knock(1.0, 0.5), 1},
      // Stand-out: no louder than a sound of the moment before, as the next syllable is.
      {"a knock as loud as a sound half a second before",
       Scene(2.0).swell(0.2, 0.5, 0.3, 0.1).knock(1.1, 0.5), 0},
      {"a knock well above a sound half a second before",
       Scene(2.0).swell(0.2, 0.1, 0.3, 0.1).knock(1.1, 0.5), 1},
      // As a slap on the laptop reaches its own microphone: near full scale, it need not.
      {"a knock near full scale after a sound almost as loud",
       Scene(2.0).swell(0.2, 0.85, 0.3, 0.1).knock(1.1, 0.95), 1},
      // Jump: out of a sound that is on, however much louder than it.
      {"a knock on a held tone", Scene(3.0).swell(0.2, 0.25, 0.3, 2.5).knock(2.0, 0.9), 0},
      {"a loud tone that starts abruptly", Scene(2.0).swell(1.0, 0.6, 0.002, 0.3), 1},
      // Loudness: below the sensitivity.
      {"a faint knock", Scene(2.0).knock(1.0, 0.05), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.scene.slaps().size(), c.slaps) << c.name;
}

}  // namespace
}  // namespace tamboro

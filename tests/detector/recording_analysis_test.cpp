/*
 * Writes synthetic recordings to a temporary directory and checks the report made from each, from
 * decoding the file to the times of its slaps. The sound is faint noise with short bursts added at
 * chosen frames, so the expected slaps are known in advance. Bursts start at multiples of 512
 * frames, the buffer length, so a burst's start is also the start of the buffer that holds it.
 */
#include "detector/mic/recording_analysis.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace tamboro {
namespace {

constexpr int kRate = 48000;

// A quiet room with a decaying noise burst starting at each of `knock_frames` on `knock_channel`.
std::vector<float> room(double seconds, int channels, const std::vector<int>& knock_frames,
                        int knock_channel = 0) {
  // The fixed seed makes each call draw the same sequence, so a failure can be repeated.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  const int frames = static_cast<int>(seconds * kRate);
  std::vector<float> samples(static_cast<std::size_t>(frames) * channels);
  for (float& s : samples) s = 0.002f * noise(random);
  for (int start : knock_frames) {
    // A burst lasts 1920 frames, or 40 ms. By then it has decayed to about 0.001, below the room's
    // noise of 0.002, so cutting it off leaves no audible step. The second condition stops a late
    // burst at the end of the samples.
    for (int i = 0; i < kRate / 25 && start + i < frames; ++i) {
      // Samples are interleaved, so the frame is multiplied by the channel count before the
      // channel is added.
      samples[(start + i) * channels + knock_channel] +=
          0.9f * std::exp(-i / (kRate * 0.006f)) * noise(random);
    }
  }
  return samples;
}

void write_audio(const std::filesystem::path& path, const std::vector<float>& samples, int channels,
                 int format) {
  // A failed ASSERT_TRUE leaves only this helper, which has to return void for it; the calling
  // test carries on, already marked as failed.
  ASSERT_TRUE(testing::write_audio_file(path, samples, channels, kRate, format));
}

std::vector<double> slap_times(const RecordingReport& report) {
  std::vector<double> times;
  for (const auto& slap : report.slaps) times.push_back(slap.time_seconds);
  return times;
}

TEST(RecordingAnalysis, FindsTheKnocksInEveryFormatAndHonoursTheCooldown) {
  struct Case {
    const char* name;
    int format;
  };
  // Knocks at 1.0 s, 2.5 s and 2.8 s: the third falls inside the 750 ms cooldown of the second.
  const std::vector<int> knocks = {512 * 94, 512 * 234, 512 * 262};
  const std::vector<float> samples = room(3.5, 1, knocks);
  for (const Case& c : {Case{"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                        Case{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                        Case{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                        Case{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}}) {
    testing::TempDir dir;
    const auto path = dir / (std::string("room.") + c.name);
    write_audio(path, samples, 1, c.format);
    auto report = analyse_recording(path, RecordingOptions{});
    ASSERT_TRUE(report) << c.name << ": " << report.error();
    const std::vector<double> times = slap_times(*report);
    ASSERT_EQ(times.size(), 2u) << c.name;
    // Lossy formats may shift the sound by a little padding at the start.
    EXPECT_NEAR(times[0], knocks[0] / double(kRate), 0.06) << c.name;
    // The tolerance is far below the 0.3 s between the last two knocks, so reporting the third in
    // place of the second would fail here.
    EXPECT_NEAR(times[1], knocks[1] / double(kRate), 0.06) << c.name;
    EXPECT_EQ(report->sample_rate, kRate);
    EXPECT_EQ(report->channels, 1);
  }
}

TEST(RecordingAnalysis, TimeIsTheStartOfTheBufferHoldingTheSlap) {
  testing::TempDir dir;
  write_audio(dir / "room.wav", room(2.0, 1, {512 * 94}), 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  auto report = analyse_recording(dir / "room.wav", RecordingOptions{});
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->slaps.size(), 1u);
  // The knock begins with buffer 94, at frame 48128, which is about 1.00267 s.
  EXPECT_DOUBLE_EQ(report->slaps[0].time_seconds, 512 * 94 / double(kRate));
  // The division rounds up: 96000 frames fill 187.5 buffers, and the half-full last one counts,
  // which makes 188.
  EXPECT_EQ(report->buffers, (2 * kRate + 511) / 512u);
  EXPECT_EQ(report->frames, 2u * kRate);
  EXPECT_GT(report->slaps[0].crest, 1.8f);
  EXPECT_GT(report->slaps[0].force, 0.3f);
}

TEST(RecordingAnalysis, MultiChannelFilesAreJudgedByTheFirstChannel) {
  testing::TempDir dir;
  write_audio(dir / "left.wav", room(2.0, 2, {512 * 94}, 0), 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // Both files draw the same random numbers, so they differ only in the channel that carries the
  // knock.
  write_audio(dir / "right.wav", room(2.0, 2, {512 * 94}, 1), 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  auto left = analyse_recording(dir / "left.wav", RecordingOptions{});
  auto right = analyse_recording(dir / "right.wav", RecordingOptions{});
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->slaps.size(), 1u);
  EXPECT_EQ(right->slaps.size(), 0u);
}

TEST(RecordingAnalysis, AHigherSensitivityValueHearsLess) {
  testing::TempDir dir;
  write_audio(dir / "room.wav", room(2.0, 1, {512 * 94}), 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // Over its first 512 frames the burst has an rms of roughly 0.27, which is below a sensitivity
  // of 0.5.
  auto report = analyse_recording(dir / "room.wav", RecordingOptions{0.5f, 750, 512});
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->slaps.empty());
}

TEST(RecordingAnalysis, UnreadableFilesFailWithTheirPath) {
  testing::TempDir dir;
  testing::write_file(dir / "notes.wav", "this is not audio");
  // One file exists but holds no audio, the other does not exist; both must give an error, not an
  // empty report.
  for (const auto& path : {dir / "notes.wav", dir / "missing.wav"}) {
    auto report = analyse_recording(path, RecordingOptions{});
    ASSERT_FALSE(report);
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix and leaves the reason after the colon open.
    EXPECT_EQ(report.error().rfind("Cannot read '" + path.string() + "': ", 0), 0u)
        << report.error();
  }
}

}  // namespace
}  // namespace tamboro

/*
 * Follows a sound from encoded bytes to samples ready for the output. decode_audio reads it whole,
 * SoundReader and SoundDecoder open it for reading in parts, convert_audio and FormatConverter fit
 * rate and channels to the output, and limit_sample keeps a sample below full scale. The inputs
 * are mostly made on the spot, by libsndfile or as plain WAV bytes, so their true length is known.
 * Limits on rate and channels are pinned by a value on either side of each border.
 */
#include "audio/decoder.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>

#include "sounds/builtin_sounds.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"
#include "wav_fixture.h"

namespace tamboro {
namespace {

using testing::TempDir;
using testing::wav_bytes;

// A short tone written by libsndfile in the given container, returned as the file's bytes.
std::string encode_tone(int format, int rate, int channels, int frames) {
  TempDir dir;
  // The name has no extension, so the container follows from the format argument alone.
  const auto path = dir / "tone";
  std::vector<float> samples(static_cast<std::size_t>(frames * channels));
  for (int i = 0; i < frames; ++i) {
    // Samples are interleaved, with the same value in each channel. A step of 0.05 radians is
    // about 351 Hz at 44.1 kHz, and half of full scale leaves room for the overshoot of lossy
    // codecs.
    for (int c = 0; c < channels; ++c) samples[i * channels + c] = 0.5f * std::sin(i * 0.05f);
  }
  // An empty result stands for a failed write, which a caller has to check before it decodes.
  if (!testing::write_audio_file(path, samples, channels, rate, format)) return {};
  return testing::read_file(path);
}

TEST(DecodeAudio, ReadsEachSupportedContainerFromMemory) {
  struct Case {
    const char* label;
    int format;
  };
  const Case cases[] = {
      {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
  };
  for (const Case& c : cases) {
    const std::string bytes = encode_tone(c.format, 44100, 2, 22050);
    ASSERT_FALSE(bytes.empty()) << c.label;
    auto decoded = decode_audio(bytes);
    ASSERT_TRUE(decoded) << c.label << ": " << decoded.error();
    EXPECT_EQ(decoded->format.sample_rate, 44100) << c.label;
    EXPECT_EQ(decoded->format.channels, 2) << c.label;
    // Lossy codecs such as MP3 may pad the start and the end, so the length is compared with a
    // tolerance.
    EXPECT_NEAR(static_cast<double>(decoded->frames()), 22050.0, 2000.0) << c.label;
  }
}

TEST(DecodeAudio, RefusesRatesAndChannelCountsNoSoundUses) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    const char* error;  // empty when the file decodes
  };
  const Case cases[] = {
      {1, 1, "unsupported sample rate 1 Hz"},
      {999, 2, "unsupported sample rate 999 Hz"},
      {1000, 1, ""},
      {384000, 2, ""},
      {384001, 1, "unsupported sample rate 384001 Hz"},
      {44100, 64, ""},
      {44100, 65, "unsupported channel count 65"},
  };
  for (const Case& c : cases) {
    const std::string bytes = wav_bytes(c.rate, c.channels, 100u * c.channels);
    auto decoded = decode_audio(bytes);
    // Decoding whole and decoding piece by piece for an output are two ways in, and both must
    // refuse a file with the same text.
    auto for_output = SoundDecoder::open(std::string_view(bytes), AudioFormat{48000, 2});
    if (*c.error == '\0') {
      ASSERT_TRUE(decoded) << c.rate << " Hz: " << decoded.error();
      EXPECT_EQ(decoded->frames(), 100u) << c.rate;
      EXPECT_TRUE(for_output) << c.rate;
    } else {
      ASSERT_FALSE(decoded) << c.rate << " Hz, " << c.channels << " channels";
      EXPECT_EQ(decoded.error(), c.error);
      ASSERT_FALSE(for_output) << c.rate;
      EXPECT_EQ(for_output.error(), c.error);
    }
  }
  // Audio built by hand with such a rate is not resampled into an absurd buffer either.
  EXPECT_TRUE(convert_audio({{1, 1}, std::vector<float>(1000, 0.1f)}, {48000, 2}).empty());
}

TEST(DecodeAudio, StopsAfterTenMinutes) {
  // Eleven minutes at 1 kHz: the longest stretch that the slowest accepted rate allows.
  const std::string bytes = wav_bytes(1000, 1, 660'000);
  auto decoded = decode_audio(bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  // 660,000 mono samples at 1000 Hz last 660 seconds. The limit keeps 600 of them, and cutting the
  // rest is not an error.
  EXPECT_EQ(decoded->frames(), 600'000u);
}

TEST(DecodeAudio, AFrameCountInTheHeaderDoesNotSizeMemory) {
  std::string bytes = encode_tone(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 4410);
  // The stream header's 36-bit total sample count (after "fLaC", the block header and 10 bytes of
  // block and frame sizes, below the rate, channels and bit depth) claims 2^28 - 1 frames.
  ASSERT_GT(bytes.size(), 26u);
  ASSERT_EQ(bytes.substr(0, 4), "fLaC");
  const std::uint64_t claimed = (std::uint64_t{1} << 28) - 1;
  // The upper half of byte 21 belongs to the bit depth and must be kept; only its low four bits
  // are the top of the count. The claimed 2^28 - 1 leaves those at zero and fills the next four
  // bytes, highest first, with 0F FF FF FF.
  bytes[21] = static_cast<char>((bytes[21] & 0xf0) | ((claimed >> 32) & 0x0f));
  for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<char>((claimed >> (24 - 8 * i)) & 0xff);
  auto decoded = decode_audio(bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_NEAR(static_cast<double>(decoded->frames()), 4410.0, 100.0);
  // Capacity shows what was reserved, which size() would hide. Trusting the header would mean some
  // 268 million stereo frames, about 2 GiB of floats.
  EXPECT_LT(decoded->samples.capacity(), 4 * (bytes.size() + decoded->samples.size()));
}

TEST(DecodeAudio, ReadsABuiltInSound) {
  auto decoded = decode_audio(builtin_sounds()[0].bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->format.channels, 1);
  EXPECT_GT(decoded->frames(), 10000u);
}

TEST(DecodeAudio, GarbageAndEmptyBytesFailWithText) {
  for (std::string bytes :
       {std::string("this is not a sound file at all, just text"), std::string()}) {
    auto decoded = decode_audio(bytes);
    ASSERT_FALSE(decoded);
    EXPECT_FALSE(decoded.error().empty());
  }
}

TEST(SoundReader, ReadsAFileAsFromMemoryAndRefusesWhatIsNoRegularFile) {
  TempDir dir;
  const std::string bytes = encode_tone(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 22050);
  testing::write_file(dir / "tone.flac", bytes);
  auto from_file = SoundReader::open(SoundSource(dir / "tone.flac"));
  ASSERT_TRUE(from_file) << from_file.error();
  std::vector<float> read;
  // Room for 500 stereo frames, far less than the tone, so the file has to be read in many steps.
  std::vector<float> piece(1000);
  for (;;) {
    auto got = (*from_file)->read(piece);
    ASSERT_TRUE(got) << got.error();
    if (*got == 0) break;
    // read counts frames, so a stereo piece holds twice as many floats. The buffer keeps its size,
    // and what lies beyond them is left from an earlier read.
    read.insert(read.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*got * 2));
  }
  EXPECT_EQ(read, decode_audio(bytes)->samples);

  // Opening a pipe for reading normally waits for a writer, and there is none, so a reader that
  // did not refuse it would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  // The empty name joined to dir gives the folder itself.
  const std::pair<const char*, const char*> refused[] = {
      {"missing.wav", "No such file or directory"},
      {"pipe.wav", "not a regular file"},
      {"", "Is a directory"},
  };
  for (auto [name, error] : refused) {
    auto opened = SoundReader::open(SoundSource(dir / name));
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error(), error);
  }
}

// The sound thread converts a piece at a time: the pieces' sizes must not change a sample.
TEST(FormatConverter, PiecesOfAnySizeGiveTheSamplesOfTheWhole) {
  struct Case {
    AudioFormat from;
    AudioFormat to;
  };
  const Case cases[] = {
      {{44100, 1}, {48000, 2}}, {{48000, 2}, {44100, 2}}, {{22050, 6}, {48000, 2}},
      {{8000, 2}, {192000, 1}}, {{48000, 1}, {48000, 2}}, {{1220, 1}, {48000, 8}},
  };
  for (const Case& c : cases) {
    DecodedAudio whole{c.from, {}};
    // 3001 frames are no multiple of 7 or 480, so those runs end with a short piece, while 4096
    // takes the whole sound at once.
    for (int i = 0; i < 3001 * c.from.channels; ++i) whole.samples.push_back(std::sin(i * 0.37f));
    const std::vector<float> expected = convert_audio(whole, c.to);
    for (std::size_t piece : {1u, 7u, 480u, 4096u}) {
      SCOPED_TRACE(std::to_string(c.from.sample_rate) + " Hz to " +
                   std::to_string(c.to.sample_rate) + " Hz, pieces of " + std::to_string(piece));
      FormatConverter converter(c.from, c.to);
      std::vector<float> got;
      // Piece sizes count frames, so a step is multiplied by the channels and a frame is not split
      // between two pushes.
      const std::size_t step = piece * static_cast<std::size_t>(c.from.channels);
      for (std::size_t at = 0; at < whole.samples.size(); at += step) {
        const std::size_t n = std::min(step, whole.samples.size() - at);
        converter.push(std::span<const float>(whole.samples.data() + at, n), got);
      }
      // Interpolation needs the next frame, so the converter may still hold something back; finish
      // gives it out now that no more input comes.
      converter.finish(got);
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(ConvertAudio, MapsChannelsAndResamplesToTheTarget) {
  DecodedAudio mono{{24000, 1}, {0.0f, 1.0f, 0.0f, -1.0f}};
  // Same rate, mono to stereo: every sample copied to both sides.
  EXPECT_EQ(convert_audio({{24000, 1}, {0.25f, -0.5f}}, {24000, 2}),
            (std::vector<float>{0.25f, 0.25f, -0.5f, -0.5f}));
  // Stereo to mono: the mean.
  EXPECT_EQ(convert_audio({{24000, 2}, {0.2f, 0.4f}}, {24000, 1}), (std::vector<float>{0.3f}));
  // Doubling the rate interpolates between neighbours.
  const auto up = convert_audio(mono, {48000, 1});
  // Four frames have three gaps, so twice the rate gives 3 * 2 + 1 = 7 frames: 0, 0.5, 1, 0.5, 0,
  // -0.5, -1. Nothing is made up after the last one.
  ASSERT_EQ(up.size(), 7u);
  EXPECT_FLOAT_EQ(up[1], 0.5f);
  EXPECT_FLOAT_EQ(up[3], 0.5f);
  EXPECT_FLOAT_EQ(up[6], -1.0f);
  // 44.1 kHz to 48 kHz keeps the duration.
  DecodedAudio second{{44100, 1}, std::vector<float>(44100, 0.1f)};
  const auto resampled = convert_audio(second, {48000, 2});
  // By the same rule 44,099 gaps give about 47,999 frames, one short of a full second, hence the
  // tolerance.
  EXPECT_NEAR(static_cast<double>(resampled.size()) / 2, 48000.0, 2.0);
  EXPECT_TRUE(convert_audio({{44100, 1}, {}}, {48000, 2}).empty());
}

TEST(LimitSample, LinearBelowTheKneeAndNeverFullScale) {
  EXPECT_FLOAT_EQ(limit_sample(0.5f), 0.5f);
  EXPECT_FLOAT_EQ(limit_sample(-0.8f), -0.8f);
  // 0.8 is the largest level checked as unchanged, so the first limited value may not fall below
  // it.
  float previous = 0.8f;
  for (float x = 0.85f; x < 4.0f; x += 0.05f) {
    const float y = limit_sample(x);
    EXPECT_GE(y, previous) << x;  // loud stays louder: no wrap-around
    EXPECT_LT(y, 1.0f) << x;
    EXPECT_FLOAT_EQ(limit_sample(-x), -y);
    previous = y;
  }
  // A sample that is not a number becomes silence instead of reaching the device.
  EXPECT_EQ(limit_sample(std::nanf("")), 0.0f);
}

}  // namespace
}  // namespace tamboro

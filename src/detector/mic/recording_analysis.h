#pragma once
// The slap analysis run over a recorded audio file instead of a live microphone: the file is cut
// into buffers of a chosen size and each buffer is judged at the time of its first sample, so the
// verdicts are those the live detector would reach on the same sound delivered in such buffers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "util/result.h"

namespace tamboro {

// The most samples (frames × channels) one analysed buffer may hold: a long buffer of a file with
// many channels would otherwise ask for gigabytes.
inline constexpr std::size_t kMaxRecordingBufferSamples = std::size_t{1} << 24;

struct RecordingOptions {
  float sensitivity = 0.075f;
  std::uint64_t cooldown_ms = 750;
  std::size_t buffer_frames = 512;
};

struct RecordedSlap {
  double time_seconds = 0;  // where the buffer that held the slap begins
  float rms = 0;
  float noise_floor = 0;
  float crest = 0;
  float force = 0;
};

struct RecordingReport {
  std::vector<RecordedSlap> slaps;
  int sample_rate = 0;
  int channels = 0;
  std::uint64_t frames = 0;
  std::uint64_t buffers = 0;

  double duration_seconds() const {
    return sample_rate > 0 ? static_cast<double>(frames) / sample_rate : 0.0;
  }
};

// Decodes the file (WAV, FLAC, Ogg Vorbis, MP3 and whatever else libsndfile reads) and runs the
// analysis over it. Fails with "Cannot read '<path>': <reason>" when it cannot be decoded, and
// with "A buffer of … is too large: …" when a buffer would exceed kMaxRecordingBufferSamples.
Result<RecordingReport> analyse_recording(const std::filesystem::path& path,
                                          const RecordingOptions& options);

}  // namespace tamboro

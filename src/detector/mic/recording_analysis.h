#pragma once
// The slap analysis run over a recorded audio file instead of a live microphone: the file is cut
// into buffers of a chosen size and each buffer is judged at the time of its first sample, so the
// verdicts are those the live detector would reach on the same sound delivered in such buffers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "detector/mic/smart_analysis.h"
#include "detector/mic/strict_analysis.h"
#include "settings/value_types.h"
#include "util/result.h"

namespace tamboro {

// The most samples (frames × channels) one analysed buffer may hold: a long buffer of a file with
// many channels would otherwise ask for gigabytes.
inline constexpr std::size_t kMaxRecordingBufferSamples = std::size_t{1} << 24;

struct RecordingOptions {
  float sensitivity = kDefaultSensitivity;
  std::uint64_t cooldown_ms = kDefaultCooldownMs;
  std::size_t buffer_frames = 512;
  MicAnalysis analysis = MicAnalysis::Classic;
  // Smart: report every onset with its shape, and count none (no cooldown hides the next onset):
  // what the classifier is trained on.
  bool every_onset = false;
};

// A slap the strict or the smart analysis heard: where it began, when it was decided, and why it
// counted.
struct StrictSlap {
  double onset_seconds = 0;
  double latency_ms = 0;  // from the onset to the end of the buffer that decided it
  OnsetFeatures onset;
  std::optional<OnsetShape> shape;  // the smart analysis's measures
};

struct RecordedSlap {
  // Classic: where the buffer that held the slap begins. Strict and smart: where the slap begins
  // (to the millisecond block).
  double time_seconds = 0;
  float rms = 0;
  float noise_floor = 0;
  float crest = 0;
  float force = 0;
  std::optional<StrictSlap> strict;
};

// An onset the smart analysis measured.
struct MeasuredOnset {
  double onset_seconds = 0;
  bool slap = false;         // what its shape says
  bool loud_enough = false;  // whether it passed the loudness tests
  OnsetFeatures onset;
  OnsetShape shape;
};

struct RecordingReport {
  std::vector<RecordedSlap> slaps;
  std::vector<MeasuredOnset> onsets;  // with `every_onset`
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

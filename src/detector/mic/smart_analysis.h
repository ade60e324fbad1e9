#pragma once
// The smart slap analysis: the onsets of the strict analysis, each judged on its shape by a small
// classifier trained on recorded hits and backgrounds (tools/corpus/train.py).
//
// What tells a slap from a voice, a note or a key when all of them start abruptly:
//   - periodicity: voiced speech and musical notes repeat themselves every 2.5 to 20 ms from their
//     first moments; a knock, a slap or a clap does not.
//   - spectral flatness early and late in the onset: a slap is a burst of noise across the
//     spectrum; a note or a vowel puts its energy into a few partials.
//   - where the energy lies (above 4 kHz, below 400 Hz) and how fast it dies away.
//   - how much each octave from 200 Hz up rose against the moment before: a slap raises them all
//     at once; a syllable or a note raises a few.
//   - how the octaves compare with those of the onsets of the last 1.5 s: the next beat of a
//     drum in the music or the next syllable is like the last ones; a slap is louder somewhere.
//   - the jump and the stand-out of the strict analysis.
// Every measure is a ratio: none depends on how loud the onset is, which the sensitivity judges
// as in the other analyses (the rms over the onset's 12 ms against the slider's threshold and the
// noise floor).
//
// The decision comes when the strict analysis decides, 12 ms after the onset (with 512-frame
// buffers at 44.1 kHz at most 24 ms after the slap began). The shape is measured only for onsets
// loud enough to count. Nothing here allocates after `fresh`, locks, reads a clock or writes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "detector/mic/strict_analysis.h"

namespace tamboro {

// The shape of one onset, the classifier's input. The order is the model's (smart_model.h).
struct OnsetShape {
  static constexpr std::size_t kCount = 19;
  static constexpr std::array<std::string_view, kCount> kNames = {
      "jumpDb",         "standOutDb",     "crestDb",        "periodicity", "flatnessEarlyDb",
      "flatnessLateDb", "highRatioDb",    "lowRatioDb",     "decayDb",     "attackMs",
      "rise200Db",      "rise400Db",      "rise800Db",      "rise1600Db",  "rise3200Db",
      "rise6400Db",     "bandStandOutDb", "meanStandOutDb", "recentOnsets"};
  std::array<float, kCount> values{};
  float score = 0.0f;  // the classifier's log-odds that this is a slap

  // Where some measures are in `values`.
  static constexpr std::size_t kJumpDb = 0;
  static constexpr std::size_t kStandOutDb = 1;
  static constexpr std::size_t kPeriodicity = 3;
  static constexpr std::size_t kFirstRise = 10;
  static constexpr std::size_t kBandStandOutDb = 16;

  float periodicity() const { return values[kPeriodicity]; }
};

// The classifier's log-odds for a shape.
float slap_log_odds(const OnsetShape& shape);
// Whether an onset of this shape (and score) is a slap: the classifier says so, or it comes
// abruptly and without a pitch, and either far above anything of the last 1.5 s or near full
// scale, as a slap on the laptop itself reaches its own microphone (the classifier knows only the
// hits it was trained on; a clap or a knock in a silent room is a slap whatever it sounds like).
bool shape_says_slap(const OnsetShape& shape, const OnsetFeatures& onset);

struct SmartState {
  static constexpr std::size_t kOctaves = 6;  // 200 Hz to 12.8 kHz
  static constexpr std::size_t kRemembered = 32;
  // An onset of the last moments: where it began (+1; 0 for none) and its octaves' power.
  struct RememberedOnset {
    std::uint64_t frame_after = 0;
    std::array<float, kOctaves> octaves{};
  };

  // The first channel's last samples, indexed by frame from the stream's start.
  static constexpr std::size_t kRingFrames = 16384;
  // A buffer is taken in pieces of at most this many frames, so the ring still holds an onset's
  // samples when it is decided.
  static constexpr std::size_t kPieceFrames = 2048;
  static constexpr std::size_t kSpectrumSize = 256;

  StrictState onsets;
  std::array<float, kRingFrames> ring{};
  std::uint64_t frames = 0;  // frames put into the ring so far
  // The spectrum's window and twiddle factors, made once per stream.
  std::array<float, kSpectrumSize> window{};
  std::array<float, kSpectrumSize / 2> cosines{};
  std::array<float, kSpectrumSize / 2> sines{};
  // The onsets seen lately, slaps left out; `remembered_next` is the oldest.
  std::array<RememberedOnset, kRemembered> remembered{};
  std::size_t remembered_next = 0;
  // The shape of the onset judged last, for the report.
  OnsetShape last_shape;
  bool shaped = false;
  // Measure and score every onset but count none, so that no cooldown hides the next: what the
  // classifier is trained on.
  bool measure_only = false;

  static SmartState fresh(float sensitivity, MicClock::time_point start);
};

// The verdict on one buffer: that of the onset machinery, and the shape of an onset judged in it.
struct SmartVerdict {
  StrictVerdict onsets;
  bool shaped = false;  // an onset loud enough to count was measured in this buffer
  OnsetShape shape;
};

// Analyses one buffer. `echo_peak` as for the strict analysis.
SmartVerdict analyse_smart(SmartState& state, const StrictParams& params, const float* interleaved,
                           std::size_t sample_count, int channels, MicClock::time_point now,
                           float echo_peak = 0.0f);

// Measures the shape of the onset at `onset_frame` from the ring (exposed for tests).
OnsetShape measure_shape(const SmartState& state, const StrictParams& params,
                         const OnsetFeatures& onset, std::uint64_t onset_frame);

}  // namespace tamboro

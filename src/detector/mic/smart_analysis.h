#pragma once
// The smart slap analysis: the onsets of the strict analysis, found also where only the sound's
// high band jumps, each judged on its shape by a small model fitted on recorded hits and
// backgrounds of many packages (tools/corpus/train.py).
//
// What tells a slap from a voice, a note or a key when all of them start abruptly:
//   - the jump of the whole and of the high band against the 40 ms before: a slap comes out of
//     whatever plays, and is loudest where speech and music are weakest, above a few kHz;
//   - the stand-out: louder than anything of the last 1.5 s, and in some octave louder than the
//     onsets of that time (the next beat of a drum in the music, the next syllable or key is like
//     the last ones);
//   - periodicity: voiced speech and musical notes repeat themselves every 2.5 to 20 ms from their
//     first moments; a knock, a slap or a clap does not;
//   - spectral flatness early in the onset, how much the top octaves rose, how soon it peaks, and
//     how many onsets came lately.
// The model is monotone in each measure it uses (a higher jump never makes a slap less likely, a
// clearer pitch never more): it cannot learn a quirk of its training recordings against physics.
// Every measure is a ratio: none depends on how loud the onset is, which the sensitivity judges:
// the onset's loudest millisecond (a short click is as loud as it sounds) against the slider's
// threshold. An onset that comes abruptly out of a quiet moment, or nearly fills the microphone's
// range as a slap on the laptop itself does, counts whatever the model says.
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

// The shape of one onset: what the model may judge (generated/smart_model.h names the measures it
// uses).
struct OnsetShape {
  static constexpr std::size_t kCount = 21;
  static constexpr std::array<std::string_view, kCount> kNames = {
      "jumpDb",         "standOutDb",     "crestDb",        "periodicity",  "flatnessEarlyDb",
      "flatnessLateDb", "highRatioDb",    "lowRatioDb",     "decayDb",      "attackMs",
      "rise200Db",      "rise400Db",      "rise800Db",      "rise1600Db",   "rise3200Db",
      "rise6400Db",     "bandStandOutDb", "meanStandOutDb", "recentOnsets", "highJumpDb",
      "highStandOutDb"};
  std::array<float, kCount> values{};
  float score = 0.0f;  // the model's log-odds that this is a slap

  // Where some measures are in `values`.
  static constexpr std::size_t kJumpDb = 0;
  static constexpr std::size_t kStandOutDb = 1;
  static constexpr std::size_t kPeriodicity = 3;
  static constexpr std::size_t kFirstRise = 10;
  static constexpr std::size_t kBandStandOutDb = 16;

  float periodicity() const { return values[kPeriodicity]; }
};

// The onset machinery's values for the smart analysis: onsets of the high band too, and the
// loudness of an onset's loudest millisecond.
StrictParams smart_params(float sensitivity, std::uint64_t cooldown_ms, int sample_rate);

// The model's log-odds for a shape.
float slap_log_odds(const OnsetShape& shape);
// Whether an onset of this shape (and score) is a slap: the model says so, or it comes abruptly,
// and either far above anything of the last 1.5 s or near full scale, as a slap on the laptop
// itself reaches its own microphone (the model knows only the hits it was fitted on; a clap, a
// knock or a wood block in a silent room is a slap whatever it sounds like).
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
  bool last_loud_enough = false;  // whether that onset passed the loudness tests
  // Measure and score every onset, loud or not, but count none, so that no cooldown hides the
  // next: what the model is fitted on.
  bool measure_only = false;

  static SmartState fresh(float sensitivity, MicClock::time_point start);
};

// The verdict on one buffer: that of the onset machinery, and the shape of an onset judged in it.
struct SmartVerdict {
  StrictVerdict onsets;
  bool shaped = false;  // an onset loud enough to count was measured in this buffer
  bool loud_enough = false;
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

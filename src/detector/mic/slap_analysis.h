#pragma once
// One stream's slap analysis, classic, strict or smart, behind one call per buffer, with what the
// level meter shows of every buffer.
//
// Like the analyses it holds, it takes no lock, reads no clock and writes nothing; the caller
// passes the time of the buffer and holds its own lock around `analyse`.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "detector/mic/mic_analysis.h"
#include "detector/mic/smart_analysis.h"
#include "detector/mic/strict_analysis.h"
#include "settings/value_types.h"

namespace tamboro {

// The verdict on one buffer in either analysis.
struct SlapVerdict {
  bool slap = false;
  float force = 0.0f;
  // A slap's loudness as the analysis measured it against the sensitivity: the buffer's rms
  // (classic), the rms over the onset's 12 ms (strict) or over its loudest millisecond (smart).
  float level = 0.0f;
  // The buffer's own level, for the meter: first-channel rms and crest, the noise floor and the
  // relative threshold (floor × multiplier) after this buffer, and whether it would have counted
  // as a slap had the cooldown allowed it.
  float rms = 0.0f;
  float crest = 0.0f;
  float noise_floor = 0.0f;
  float threshold = 0.0f;
  bool counted = false;
  // How far before the end of this buffer the slap began (strict and smart; 0 for classic, whose
  // slap is the buffer itself).
  std::uint64_t onset_age_frames = 0;
  // The diagnostic line of a slap.
  std::string trigger_line() const;

  BufferVerdict classic;     // the classic verdict, as it always was
  StrictVerdict strict;      // the onsets of the strict and the smart analysis
  bool shaped = false;       // smart: an onset's shape was measured in this buffer
  bool loud_enough = false;  // that onset passed the loudness tests
  OnsetShape shape;
};

class SlapAnalysis {
 public:
  // A fresh analysis (a new warm-up) for a stream started at `start`. The strict and the smart
  // analyses need the stream's sample rate.
  SlapAnalysis(MicAnalysis kind, float sensitivity, std::uint64_t cooldown_ms, int sample_rate,
               MicClock::time_point start);

  MicAnalysis kind() const { return kind_; }

  // Smart: measure and score every onset but count none (for training the classifier).
  void measure_only();

  // `echo_peak`: the loudest our own playback could be at the microphone just now; a slap must be
  // louder (0 when nothing of ours plays).
  SlapVerdict analyse(const float* interleaved, std::size_t sample_count, int channels,
                      MicClock::time_point now, float echo_peak = 0.0f);

 private:
  struct Classic {
    MicParams params;
    MicState state;
  };
  struct Strict {
    StrictParams params;
    StrictState state;
  };
  struct Smart {
    StrictParams params;
    SmartState state;
  };
  MicAnalysis kind_;
  std::variant<Classic, Strict, Smart> analysis_;
};

}  // namespace tamboro

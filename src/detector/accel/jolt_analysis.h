#pragma once
// The slap decision on an accelerometer's readings: a slap is a sharp jolt of the laptop.
//
// Gravity and every change of orientation are removed by following the magnitude of the
// acceleration, not its direction: turning the laptop, opening the lid or a sudden step in the
// direction of gravity leaves the magnitude at 1 g. Slow changes of the magnitude (picking the
// laptop up, setting it down, walking with it) are removed by a high-pass: the jolt is a reading's
// distance from a baseline that follows the magnitude with a time constant of 50 ms. A slap is a
// reading whose jolt reaches the threshold and whose magnitude swung by at least 60 % of that
// jolt within the last 15 ms (counting the reading before them): a jerk, which a swell of the
// same size never has. The slap is decided at its peak: at the first reading that
// is lower than the one before, or 8 ms after the threshold was crossed, whichever comes first.
// A slap silences detection for the cooldown.
//
// The threshold is set by the settings' sensitivity (0.01 .. 0.5, lower hears softer slaps):
// sensitivity × 20 m/s², so 0.2 m/s² at the most sensitive, 1.5 m/s² by default and 10 m/s² at the
// least. A slap's `level` is its peak jolt in the sensitivity's unit (peak / 20 m/s²), which the
// calibration compares with the sensitivity; its force is the peak over 6 m/s², at most 1.
//
// Readings carry their own time, so the live detector and the offline analyser reach the same
// verdicts; any steady rate from 50 Hz to 1.6 kHz works, and a gap of more than 0.25 s between two
// readings starts the filters afresh. Nothing here locks, reads a clock or writes anything.

#include <cstdint>
#include <optional>

#include "detector/accel/accel_sample.h"

namespace tamboro {

// The jolt one sensitivity asks for, in m/s².
float jolt_threshold_for(float sensitivity);

struct Jolt {
  double t = 0;        // the time of the reading that decided it
  double onset_t = 0;  // the time of the reading that crossed the threshold
  float peak = 0;      // the largest jolt, m/s²
  float force = 0;     // 0..1
  float level = 0;     // peak / 20 m/s²: the sensitivity's unit
};

class JoltAnalysis {
 public:
  JoltAnalysis(float sensitivity, std::uint64_t cooldown_ms);

  // Takes the next reading; a slap when this reading decides one.
  std::optional<Jolt> feed(const AccelSample& sample);

  float threshold() const { return threshold_; }
  // The last reading's jolt (high-passed magnitude), m/s².
  float jolt() const { return static_cast<float>(jolt_); }

 private:
  void restart(const AccelSample& sample, double magnitude);
  bool sharp(double now, double jolt) const;

  float threshold_;
  double cooldown_s_;
  bool started_ = false;
  double last_t_ = 0;
  double baseline_ = 0;                // the slow part of the magnitude, m/s²
  double trend_ = 0;                   // and how fast it changes, m/s³
  double jolt_ = 0;                    // the last reading's distance from it
  std::optional<double> quiet_until_;  // the cooldown
  double settle_until_ = 0;            // the filters' start-up
  // The recent magnitudes, for the jerk: time and value, newest last.
  static constexpr int kRecent = 32;
  double recent_t_[kRecent] = {};
  double recent_m_[kRecent] = {};
  int recent_count_ = 0;
  int recent_head_ = 0;
  // A jolt over the threshold, not decided yet.
  struct Armed {
    double onset_t;
    float peak;
  };
  std::optional<Armed> armed_;
};

}  // namespace tamboro

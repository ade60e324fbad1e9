#pragma once
// The slap decision on an accelerometer's readings: a slap is a sharp jolt of the laptop.
//
// Gravity and slow changes (tilting the laptop, opening the lid, picking it up, walking with it)
// are removed from each axis by a high-pass: the jolt is the length of the vector by which a
// reading misses where the readings before it were heading (their smoothed level and trend, time
// constant 50 ms), so a jolt counts in every direction, across gravity as much as along it. A
// slap is a reading whose jolt reaches the threshold and that lies at least 60 % of that jolt away
// from one of the readings of the last 15 ms (counting the one before them): a jerk, which a
// swell of the same size never has.
//
// A jerk that also swings the magnitude of the acceleration by 60 % of the jolt is decided at its
// peak: at the first reading whose jolt is lower than the one before, or 8 ms after the threshold
// was crossed, whichever comes first. One that leaves the magnitude as it was may be a quick turn
// of the laptop, which moves the vector as far: it counts only once the vector springs back to
// within half its farthest of where it was heading (the laptop rings on its feet at 30 Hz and
// more; a turn stays turned), within 50 ms or at the first reading after; otherwise it is let go.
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

#include <array>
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
  // The last reading's jolt (the length of its high-passed vector), m/s².
  float jolt() const { return static_cast<float>(jolt_); }

 private:
  using Axes = std::array<double, 3>;
  // How far the readings of the jerk window lie from this one, and how far their magnitudes spread.
  struct Swing {
    double vector = 0;
    double magnitude = 0;
  };
  void restart(double t, const Axes& reading);
  void remember(double t, const Axes& reading);
  Swing swing(double now, const Axes& reading) const;

  float threshold_;
  double cooldown_s_;
  bool started_ = false;
  double last_t_ = 0;
  Axes baseline_ = {};                 // the slow part of each axis, m/s²
  Axes trend_ = {};                    // and how fast it changes, m/s³
  double jolt_ = 0;                    // the last reading's distance from where it was heading
  std::optional<double> quiet_until_;  // the cooldown
  double settle_until_ = 0;            // the filters' start-up
  // The recent readings, for the jerk: time and axes, newest last.
  static constexpr int kRecent = 32;
  double recent_t_[kRecent] = {};
  Axes recent_a_[kRecent] = {};
  int recent_count_ = 0;
  int recent_head_ = 0;
  // A jolt over the threshold, not decided yet.
  struct Armed {
    double onset_t;
    double peak;
    bool across;        // the magnitude stayed: it must spring back
    Axes heading_from;  // where the readings were heading at the onset, and how fast
    Axes heading_rate;
  };
  std::optional<Armed> armed_;
};

}  // namespace tamboro

#include "detector/accel/jolt_analysis.h"

#include <algorithm>
#include <cmath>

namespace tamboro {
namespace {

constexpr double kBaselineTau = 0.05;  // s: a high-pass at about 3 Hz
constexpr double kJerkWindow = 0.015;  // s
constexpr double kJerkShare = 0.6;     // of the jolt
constexpr double kPeakWindow = 0.008;  // s from the crossing to the latest decision
constexpr double kLongestGap = 0.25;   // s between two readings of one run
constexpr double kSettle = 0.1;        // s the filters need after a start
constexpr float kLevelScale = 20.0f;   // m/s² per unit of sensitivity
constexpr float kForceScale = 6.0f;    // m/s² of jolt for full force

}  // namespace

float jolt_threshold_for(float sensitivity) {
  return sensitivity * kLevelScale;
}

JoltAnalysis::JoltAnalysis(float sensitivity, std::uint64_t cooldown_ms)
    : threshold_(jolt_threshold_for(sensitivity)),
      cooldown_s_(static_cast<double>(cooldown_ms) / 1000.0) {}

void JoltAnalysis::restart(const AccelSample& sample, double magnitude) {
  started_ = true;
  baseline_ = magnitude;
  trend_ = 0;
  jolt_ = 0;
  recent_count_ = 0;
  armed_.reset();
  settle_until_ = sample.t + kSettle;
}

bool JoltAnalysis::sharp(double now, double jolt) const {
  double low = recent_m_[(recent_head_ + kRecent - 1) % kRecent];
  double high = low;
  for (int i = 1; i <= recent_count_; ++i) {
    const int at = (recent_head_ + kRecent - i) % kRecent;
    low = std::min(low, recent_m_[at]);
    high = std::max(high, recent_m_[at]);
    if (recent_t_[at] < now - kJerkWindow) break;  // one reading from before the window counts
  }
  return high - low >= kJerkShare * jolt;
}

std::optional<Jolt> JoltAnalysis::feed(const AccelSample& sample) {
  const double m = std::sqrt(static_cast<double>(sample.x) * sample.x +
                             static_cast<double>(sample.y) * sample.y +
                             static_cast<double>(sample.z) * sample.z);
  if (!std::isfinite(m)) return std::nullopt;
  const double dt = sample.t - last_t_;
  if (!started_ || dt <= 0 || dt > kLongestGap) {
    // A first reading, a gap, or a clock that went back: the filters start again from here.
    if (started_ && dt == 0) return std::nullopt;  // the same reading twice
    if (started_ && dt < 0) quiet_until_.reset();
    restart(sample, m);
    last_t_ = sample.t;
    recent_t_[recent_head_] = sample.t;
    recent_m_[recent_head_] = m;
    recent_head_ = (recent_head_ + 1) % kRecent;
    recent_count_ = 1;
    return std::nullopt;
  }
  // The jolt is the reading's distance from where the readings before it were heading (their
  // smoothed level and trend), so that a slap's first reading counts in full even at a slow rate
  // and a steady swell not at all.
  const double previous_jolt = std::abs(jolt_);
  const double predicted = baseline_ + trend_ * dt;
  jolt_ = m - predicted;
  const double a = dt / (kBaselineTau + dt);
  baseline_ = predicted + a * jolt_;
  trend_ += a * a * jolt_ / dt;
  last_t_ = sample.t;
  recent_t_[recent_head_] = sample.t;
  recent_m_[recent_head_] = m;
  recent_head_ = (recent_head_ + 1) % kRecent;
  recent_count_ = std::min(recent_count_ + 1, kRecent);

  const auto jolt = static_cast<float>(std::abs(jolt_));
  if (sample.t < settle_until_) return std::nullopt;
  if (quiet_until_ && sample.t < *quiet_until_) return std::nullopt;

  if (!armed_) {
    if (jolt < threshold_ || !sharp(sample.t, jolt)) return std::nullopt;
    armed_ = Armed{sample.t, jolt};
    return std::nullopt;  // the peak is at this reading or later
  }
  armed_->peak = std::max(armed_->peak, jolt);
  const bool past_peak = jolt < previous_jolt;
  if (!past_peak && sample.t - armed_->onset_t < kPeakWindow) return std::nullopt;

  Jolt found;
  found.t = sample.t;
  found.onset_t = armed_->onset_t;
  found.peak = armed_->peak;
  found.force = std::clamp(found.peak / kForceScale, 0.0f, 1.0f);
  found.level = found.peak / kLevelScale;
  armed_.reset();
  quiet_until_ = sample.t + cooldown_s_;
  return found;
}

}  // namespace tamboro

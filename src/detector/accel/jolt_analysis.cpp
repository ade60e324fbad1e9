#include "detector/accel/jolt_analysis.h"

#include <algorithm>
#include <cmath>

namespace tamboro {
namespace {

constexpr double kBaselineTau = 0.05;  // s: a high-pass at about 3 Hz
constexpr double kJerkWindow = 0.015;  // s
constexpr double kJerkShare = 0.6;     // of the jolt
constexpr double kPeakWindow = 0.008;  // s from the crossing to the latest decision
// A slap's ringing (31 Hz and up, decaying within about 30 ms on the traces) is back within half
// its farthest well inside 50 ms at every rate; a quick turn (90° in 0.2 s) comes back by nothing.
constexpr double kSpringBackShare = 0.5;    // of the farthest
constexpr double kSpringBackWindow = 0.05;  // s from the crossing
constexpr double kLongestGap = 0.25;        // s between two readings of one run
constexpr double kSettle = 0.1;             // s the filters need after a start
constexpr float kLevelScale = 20.0f;        // m/s² per unit of sensitivity
constexpr float kForceScale = 6.0f;         // m/s² of jolt for full force

double length(double x, double y, double z) {
  return std::sqrt(x * x + y * y + z * z);
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return length(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

}  // namespace

float jolt_threshold_for(float sensitivity) {
  return sensitivity * kLevelScale;
}

JoltAnalysis::JoltAnalysis(float sensitivity, std::uint64_t cooldown_ms)
    : threshold_(jolt_threshold_for(sensitivity)),
      cooldown_s_(static_cast<double>(cooldown_ms) / 1000.0) {}

void JoltAnalysis::restart(double t, const Axes& reading) {
  started_ = true;
  baseline_ = reading;
  trend_ = {};
  jolt_ = 0;
  recent_count_ = 0;
  armed_.reset();
  settle_until_ = t + kSettle;
}

void JoltAnalysis::remember(double t, const Axes& reading) {
  recent_t_[recent_head_] = t;
  recent_a_[recent_head_] = reading;
  recent_head_ = (recent_head_ + 1) % kRecent;
  recent_count_ = std::min(recent_count_ + 1, kRecent);
}

JoltAnalysis::Swing JoltAnalysis::swing(double now, const Axes& reading) const {
  Swing swing;
  double low = length(reading[0], reading[1], reading[2]);
  double high = low;
  for (int i = 1; i <= recent_count_; ++i) {
    const int at = (recent_head_ + kRecent - i) % kRecent;
    swing.vector = std::max(swing.vector, distance(reading, recent_a_[at]));
    const Axes& then = recent_a_[at];
    const double magnitude = length(then[0], then[1], then[2]);
    low = std::min(low, magnitude);
    high = std::max(high, magnitude);
    if (recent_t_[at] < now - kJerkWindow) break;  // one reading from before the window counts
  }
  swing.magnitude = high - low;
  return swing;
}

std::optional<Jolt> JoltAnalysis::feed(const AccelSample& sample) {
  const Axes reading = {sample.x, sample.y, sample.z};
  if (!std::isfinite(reading[0]) || !std::isfinite(reading[1]) || !std::isfinite(reading[2]))
    return std::nullopt;
  const double dt = sample.t - last_t_;
  if (!started_ || dt <= 0 || dt > kLongestGap) {
    // A first reading, a gap, or a clock that went back: the filters start again from here.
    if (started_ && dt == 0) return std::nullopt;  // the same reading twice
    if (started_ && dt < 0) quiet_until_.reset();
    restart(sample.t, reading);
    last_t_ = sample.t;
    remember(sample.t, reading);
    return std::nullopt;
  }
  // Each axis's jolt is the reading's distance from where the readings before it were heading
  // (their smoothed level and trend), so that a slap's first reading counts in full even at a slow
  // rate and a steady swell not at all.
  const double previous_jolt = jolt_;
  const Axes heading_rate = trend_;
  Axes predicted;
  const double a = dt / (kBaselineTau + dt);
  const double trend_gain = a * a / dt;
  for (std::size_t i = 0; i < 3; ++i) {
    predicted[i] = baseline_[i] + trend_[i] * dt;
    const double miss = reading[i] - predicted[i];
    baseline_[i] = predicted[i] + a * miss;
    trend_[i] += trend_gain * miss;
  }
  jolt_ = distance(reading, predicted);
  last_t_ = sample.t;
  remember(sample.t, reading);

  if (sample.t < settle_until_) return std::nullopt;
  if (quiet_until_ && sample.t < *quiet_until_) return std::nullopt;

  if (!armed_) {
    if (jolt_ < threshold_) return std::nullopt;
    const Swing swung = swing(sample.t, reading);
    if (swung.vector < kJerkShare * jolt_) return std::nullopt;
    armed_ = Armed{sample.t, jolt_, swung.magnitude < kJerkShare * jolt_, predicted, heading_rate};
    return std::nullopt;  // the peak is at this reading or later
  }
  const double since = sample.t - armed_->onset_t;
  if (!armed_->across) {
    armed_->peak = std::max(armed_->peak, jolt_);
    const bool past_peak = jolt_ < previous_jolt;
    if (!past_peak && since < kPeakWindow) return std::nullopt;
  } else {
    Axes expected;
    for (std::size_t i = 0; i < 3; ++i)
      expected[i] = armed_->heading_from[i] + armed_->heading_rate[i] * since;
    const double away = distance(reading, expected);
    armed_->peak = std::max(armed_->peak, away);
    if (away > kSpringBackShare * armed_->peak) {
      if (since >= kSpringBackWindow) armed_.reset();  // it stayed: a turn
      return std::nullopt;
    }
  }

  Jolt found;
  found.t = sample.t;
  found.onset_t = armed_->onset_t;
  found.peak = static_cast<float>(armed_->peak);
  found.force = std::clamp(found.peak / kForceScale, 0.0f, 1.0f);
  found.level = found.peak / kLevelScale;
  armed_.reset();
  quiet_until_ = sample.t + cooldown_s_;
  return found;
}

}  // namespace tamboro

#pragma once
// What the accelerometer shows on the level meter (input_level.h): the largest jolt of a batch of
// readings in the sensitivity's unit (jolt / 20 m/s², as a slap's `level`), so that the meter's
// fill and the slider's threshold are compared as the decision compares them, and whether a slap
// was decided in it. The relative threshold and the noise floor stay 0: the accelerometer has no
// noise-floor rule, so the page's marker sits at the slider's threshold.
//
// One batch on one thread; no allocation, no lock.

#include <algorithm>
#include <cmath>
#include <optional>

#include "detector/accel/jolt_analysis.h"
#include "detector/input_level.h"

namespace tamboro {

class JoltLevel {
 public:
  // After each reading: the analysis's jolt at it (either sign) and the slap it decided, if any.
  void add(float jolt, const std::optional<Jolt>& decided) {
    if (std::isfinite(jolt)) peak_ = std::max(peak_, std::abs(jolt));
    if (decided) {
      // Its peak may have come in an earlier batch: the reading that counts shows it.
      peak_ = std::max(peak_, decided->peak);
      counted_ = true;
    }
  }

  InputLevel level() const {
    return {peak_ / jolt_threshold_for(1.0f), 0.0f, 0.0f, 0.0f, counted_};
  }

 private:
  float peak_ = 0.0f;  // m/s²
  bool counted_ = false;
};

}  // namespace tamboro

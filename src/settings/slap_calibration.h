#pragma once
// What calibration learnt of the user's slap, kept in the settings record under "calibration":
// the loudness of each slap it heard, as the analysis measured it against the sensitivity, that
// analysis, and the sensitivity it set from them. The levels of one analysis say nothing about
// another, so the record names its own; and the sensitivity may have been moved since, which the
// record alone cannot tell: compare it with the record's `sensitivity`.
//
// Its JSON form: {"levels": [0.031, 0.042, 0.036], "analysis": "classic", "sensitivity": 0.0217}.
// Every member is required; `null` (or no key at all) means "never calibrated".

#include <vector>

#include "settings/value_types.h"
#include "util/json.h"
#include "util/result.h"

namespace tamboro {

struct SlapCalibration {
  std::vector<float> levels;
  MicAnalysis analysis = MicAnalysis::Classic;
  float sensitivity = kDefaultSensitivity;
  friend bool operator==(const SlapCalibration&, const SlapCalibration&) = default;
};

Json to_json(const SlapCalibration& calibration);

// Strict: an object with the three members in their forms; anything else fails.
Result<SlapCalibration> slap_calibration_from_json(const Json& value);

}  // namespace tamboro

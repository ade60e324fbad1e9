/*
 * Turns a calibration record into its JSON object and back. Reading takes the members in the order
 * levels, analysis, sensitivity, and the first one that is missing or has the wrong type ends the
 * read with an error, so a half-filled record never reaches the caller.
 */
#include "settings/slap_calibration.h"

#include <string>

namespace tamboro {
namespace {

// The pointer leads into `object`, so it holds only while that value lives unchanged. A member
// holding null is found here and fails at the caller's type check.
Result<const Json*> member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "` in `calibration`");
  return &*it;
}

}  // namespace

Json to_json(const SlapCalibration& c) {
  Json levels = Json::array();
  for (const float level : c.levels) levels.push_back(json_float(level));
  Json out = Json::object();
  out["levels"] = std::move(levels);
  out["analysis"] = to_json(c.analysis);
  out["sensitivity"] = json_float(c.sensitivity);
  return out;
}

Result<SlapCalibration> slap_calibration_from_json(const Json& value) {
  if (!value.is_object()) return fail("invalid type for `calibration`: expected an object");
  SlapCalibration out;

  TAMBORO_TRY(levels, member(value, "levels"));
  if (!(*levels)->is_array())
    return fail("invalid type for `calibration.levels`: expected a list of numbers");
  // An empty list passes, but one element that is no number fails the whole record.
  for (const Json& level : **levels) {
    if (!level.is_number())
      return fail("invalid type for `calibration.levels`: expected a list of numbers");
    out.levels.push_back(json_to_float(level));
  }

  TAMBORO_TRY(analysis_member, member(value, "analysis"));
  TAMBORO_TRY(analysis, mic_analysis_from_json(**analysis_member));
  out.analysis = *analysis;

  TAMBORO_TRY(sensitivity, member(value, "sensitivity"));
  if (!(*sensitivity)->is_number())
    return fail("invalid type for `calibration.sensitivity`: expected a number");
  out.sensitivity = json_to_float(**sensitivity);
  return out;
}

}  // namespace tamboro

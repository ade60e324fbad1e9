#include "detector/input_level.h"

namespace tamboro {

Json to_json(const InputLevel& level) {
  Json out = Json::object();
  out["rms"] = json_float(level.rms);
  out["noiseFloor"] = json_float(level.noise_floor);
  out["threshold"] = json_float(level.threshold);
  out["crest"] = json_float(level.crest);
  out["counted"] = level.counted;
  return out;
}

}  // namespace tamboro

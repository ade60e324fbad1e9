#include "detector/input_level.h"

#include <algorithm>
#include <cmath>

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

namespace {

// The meter's left end; its right end is full scale.
constexpr double kMeterFloorDb = -60.0;

}  // namespace

int meter_position(float level) {
  if (!(level > 0.0f)) return 0;  // silence, and NaN
  const double db = 20.0 * std::log10(static_cast<double>(level));
  const double along = std::clamp((db - kMeterFloorDb) / -kMeterFloorDb * 100.0, 0.0, 100.0);
  // Halves go up, as the page rounds them.
  return static_cast<int>(std::floor(along + 0.5));
}

MeterPicture meter_picture(const InputLevel& level) {
  return {meter_position(level.rms), meter_position(level.threshold), level.counted};
}

bool LevelSendFilter::should_send(const InputLevel& level, Clock::time_point now) {
  const MeterPicture picture = meter_picture(level);
  const bool due =
      !sent_ || picture != sent_->picture || now - sent_->at + look_interval_ > longest_gap_;
  if (due) sent_ = Sent{picture, now};
  return due;
}

}  // namespace tamboro

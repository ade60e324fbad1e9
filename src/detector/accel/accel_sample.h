#pragma once
// One reading of an accelerometer: when it was taken and the acceleration along the device's three
// axes, in m/s² (gravity included: a laptop at rest reads about 9.81 in all).

namespace tamboro {

struct AccelSample {
  double t = 0;  // seconds, on any clock that only moves forward (the sensor's, or the trace's)
  float x = 0;
  float y = 0;
  float z = 0;
};

// Standard gravity, m/s²: the unit sensors that count in g are converted with.
inline constexpr double kStandardGravity = 9.80665;

}  // namespace tamboro

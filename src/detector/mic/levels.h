#pragma once
// What the microphone analyses share about levels: the least energy they divide by, decibels of
// an energy ratio, and the peak of a slap on the laptop itself.

#include <algorithm>
#include <cmath>

namespace tamboro {

inline constexpr float kEnergyGuard = 1e-12f;

// 10 log10 of an energy (or power) ratio, the ratio held above kEnergyGuard.
inline float energy_db(float ratio) {
  return 10.0f * std::log10(std::max(ratio, kEnergyGuard));
}

// A slap on the laptop reaches its own microphone at or near full scale (about -2 dBFS), which a
// voice or music in the room seldom does.
inline constexpr float kNearFullScale = 0.8f;

}  // namespace tamboro

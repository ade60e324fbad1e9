#pragma once
// What the microphone analyses share about levels: the least energy they divide by, the room's
// level at a start, decibels of an energy ratio, and the peak of a slap on the laptop itself.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace tamboro {

inline constexpr float kEnergyGuard = 1e-12f;

// How loud a room is, learnt at the start of a stream from the levels of its first pieces: their
// median, which a slap or two among them does not move. A sharp piece (one heard as a slap) is
// left out by the caller.
template <std::size_t N>
struct RoomLevel {
  std::array<float, N> levels{};
  std::size_t count = 0;

  void add(float level) {
    if (count < N) levels[count++] = level;
  }
  // The median of what was added (the upper one of an even count), or `none` before anything was.
  float median(float none) const {
    if (count == 0) return none;
    std::array<float, N> sorted = levels;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(count));
    return *middle;
  }
};

// 10 log10 of an energy (or power) ratio, the ratio held above kEnergyGuard.
inline float energy_db(float ratio) {
  return 10.0f * std::log10(std::max(ratio, kEnergyGuard));
}

// A slap on the laptop reaches its own microphone at or near full scale (about -2 dBFS), which a
// voice or music in the room seldom does.
inline constexpr float kNearFullScale = 0.8f;

}  // namespace tamboro

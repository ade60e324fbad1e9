#pragma once
// Synthetic accelerometer traces for the tests and the benchmark: a laptop at rest on a desk
// (gravity along z and a little sensor noise) with slaps in any direction, tilts, lid moves,
// pick-ups, walking and typing laid over it, sampled at any rate. Deterministic: the noise is a
// fixed sequence.
//
// Header-only, so that the benchmark (which links no test support) can use it too.

#include <cmath>
#include <cstdint>
#include <vector>

#include "detector/accel/accel_sample.h"

namespace tamboro::testing {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

// One thing that happens to the laptop, from `at` seconds.
struct AccelEvent {
  enum Kind { Slap, Tilt, Step, Lid, PickUp, Walk, Typing } kind = Slap;
  double at = 0;
  double size = 4.0;  // m/s² (Slap, Lid's bump, PickUp, Walk, Typing); degrees (Tilt, Step, Lid)
  double seconds = 0.05;  // how long it lasts (Tilt, Lid, PickUp, Walk, Typing)
  Vec3 along{0, 0, 1};    // the direction of a slap's jolt in the sensor's frame (Slap)
};

inline constexpr double kPi = 3.14159265358979323846;

inline Vec3 unit(Vec3 v) {
  const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / n, v.y / n, v.z / n};
}

// A direction across `d`: x where x is across enough (so a slap along z rings sideways along x),
// otherwise y.
inline Vec3 across(Vec3 d) {
  const Vec3 e = std::abs(d.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const double k = e.x * d.x + e.y * d.y + e.z * d.z;
  return unit({e.x - k * d.x, e.y - k * d.y, e.z - k * d.z});
}

// A damped oscillation of `size` m/s² at `hz`, decaying with `tau` seconds, `dt` after its start.
inline double ringing(double dt, double size, double hz, double tau) {
  if (dt < 0) return 0;
  return size * std::exp(-dt / tau) * std::sin(2 * kPi * hz * dt);
}

// 0 before, 1 after, a smooth S in between.
inline double ease(double dt, double seconds) {
  if (dt <= 0) return 0;
  if (dt >= seconds) return 1;
  return 0.5 - 0.5 * std::cos(kPi * dt / seconds);
}

// A raised-cosine bump of height 1 over `seconds`.
inline double bump(double dt, double seconds) {
  if (dt <= 0 || dt >= seconds) return 0;
  return 0.5 - 0.5 * std::cos(2 * kPi * dt / seconds);
}

class AccelScene {
 public:
  explicit AccelScene(double noise = 0.02) : noise_(noise) {}
  AccelScene& add(AccelEvent event) {
    events_.push_back(event);
    return *this;
  }

  // The acceleration at time t (before noise).
  Vec3 at(double t) const {
    double angle = 0;  // degrees of rotation about x, from z towards y
    Vec3 linear;       // in the desk's frame, m/s²
    for (const AccelEvent& e : events_) {
      const double dt = t - e.at;
      switch (e.kind) {
        case AccelEvent::Slap: {
          // The body springs on its feet (about 30 Hz), its shell rings higher; mostly along the
          // slap, a little sideways.
          const Vec3 d = unit(e.along);
          const Vec3 side = across(d);
          const double main = ringing(dt, e.size, 31, 0.03) + ringing(dt, 0.4 * e.size, 83, 0.01);
          const double sideways = ringing(dt, 0.3 * e.size, 47, 0.015);
          linear.x += main * d.x + sideways * side.x;
          linear.y += main * d.y + sideways * side.y;
          linear.z += main * d.z + sideways * side.z;
          break;
        }
        case AccelEvent::Tilt:
          angle += e.size * ease(dt, e.seconds);
          break;
        case AccelEvent::Step:
          if (dt >= 0) angle += e.size;
          break;
        case AccelEvent::Lid:
          // The lid swings open, then stops against its hinge with a small bump.
          angle += e.size * ease(dt, e.seconds);
          linear.y += ringing(dt - e.seconds, 0.5, 18, 0.03);
          break;
        case AccelEvent::PickUp:
          // Lifted, held, set down: up then down again, with a slight tilt.
          linear.z += e.size * (bump(dt, e.seconds / 2) - bump(dt - e.seconds / 2, e.seconds / 2));
          angle += 15 * bump(dt, e.seconds);
          break;
        case AccelEvent::Walk:
          if (dt >= 0 && dt < e.seconds) {
            // Steps, fading in over the first and out over the last half second.
            const double fade = ease(dt, 0.5) * ease(e.seconds - dt, 0.5);
            linear.z += fade * (e.size * std::sin(2 * kPi * 1.9 * dt) +
                                0.4 * e.size * std::sin(2 * kPi * 3.8 * dt + 0.7));
            linear.x += fade * 0.3 * e.size * std::sin(2 * kPi * 0.95 * dt);
          }
          break;
        case AccelEvent::Typing:
          if (dt >= 0 && dt < e.seconds) {
            const double since_key = std::fmod(dt, 0.13);
            linear.z += ringing(since_key, e.size, 120, 0.004);
          }
          break;
      }
    }
    const double radians = angle * kPi / 180.0;
    const double g = kStandardGravity;
    return {linear.x, g * std::sin(radians) + linear.y, g * std::cos(radians) + linear.z};
  }

  // Each reading is the mean over the 2 ms before it (a sensor's own low-pass).
  std::vector<AccelSample> render(double rate_hz, double seconds) const {
    std::vector<AccelSample> out;
    const auto count = static_cast<std::size_t>(seconds * rate_hz);
    out.reserve(count);
    std::uint32_t state = 12345;
    const auto noise = [&] {
      state = state * 1664525u + 1013904223u;
      return noise_ * ((static_cast<double>(state >> 8) / 16777216.0) * 2 - 1);
    };
    for (std::size_t i = 0; i < count; ++i) {
      const double t = static_cast<double>(i) / rate_hz;
      Vec3 a;
      constexpr int kSteps = 8;
      for (int k = 0; k < kSteps; ++k) {
        const Vec3 part = at(t - 0.002 * k / kSteps);
        a.x += part.x / kSteps;
        a.y += part.y / kSteps;
        a.z += part.z / kSteps;
      }
      out.push_back({t, static_cast<float>(a.x + noise()), static_cast<float>(a.y + noise()),
                     static_cast<float>(a.z + noise())});
    }
    return out;
  }

 private:
  double noise_;
  std::vector<AccelEvent> events_;
};

}  // namespace tamboro::testing

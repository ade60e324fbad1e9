/*
 * Picks the accelerometer to read in two steps: built_in refuses those that do not count as the
 * laptop's own, then the highest rank among the rest wins, the earlier of two equals.
 */
#include "detector/accel/accel_candidate.h"

#include <string_view>

namespace tamboro {
namespace {

bool says_built_in(const AccelCandidate& c) {
  return c.label == "accel-base" || c.label == "accel-display" || c.location == "base" ||
         c.location == "lid";
}

// Higher is better.
int rank(const AccelCandidate& c) {
  // Place outweighs kind: an evdev sensor in the base scores 2 × 2 + 0 = 4, an IIO one of unknown
  // place 1 × 2 + 1 = 3.
  int place = 1;
  if (c.label == "accel-base" || c.location == "base") place = 2;
  if (c.label == "accel-display" || c.location == "lid") place = 0;
  return place * 2 + (c.iio ? 1 : 0);
}

}  // namespace

Result<void> built_in(const AccelCandidate& c) {
  // Comes before the label check, so a labelled sensor behind Bluetooth is still refused.
  if (c.on_bluetooth || c.bus == "bluetooth") return fail("on Bluetooth");
  if (c.iio) {
    if (says_built_in(c)) return {};
    if (c.on_usb && !c.usb_fixed) return fail("on a USB device that is not built in");
    return {};
  }
  if (!c.accelerometer_property) return fail("not an accelerometer");
  if (c.joystick) return fail("part of a game controller");
  if (c.on_usb || c.bus == "usb") return fail("on USB");
  return {};
}

const AccelCandidate* preferred_accelerometer(const std::vector<AccelCandidate>& candidates) {
  const AccelCandidate* best = nullptr;
  for (const AccelCandidate& c : candidates)
    if (built_in(c) && (!best || rank(c) > rank(*best))) best = &c;
  return best;
}

}  // namespace tamboro

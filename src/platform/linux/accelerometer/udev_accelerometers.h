#pragma once
// The accelerometers udev lists now, with what it knows of each: IIO devices that have an x
// acceleration channel, and input event devices marked ID_INPUT_ACCELEROMETER=1; for each, its
// bus and whether a USB (fixed or not) or Bluetooth device is among its parents. Any thread;
// nothing is opened. Empty when udev cannot be reached.

#include <vector>

#include "detector/accel/accel_candidate.h"

namespace tamboro {

std::vector<AccelCandidate> list_udev_accelerometers();

}  // namespace tamboro

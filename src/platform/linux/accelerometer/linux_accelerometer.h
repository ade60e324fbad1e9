#pragma once
// The accelerometer seam on Linux (detector/accel/accelerometer_port.h): the built-in
// accelerometers that udev lists (IIO devices of type accel, input devices with
// ID_INPUT_ACCELEROMETER=1), the rule of detector/accel/accel_candidate.h for which of them are
// the laptop's own, and the IIO and evdev readers.
//
// `find` reads each candidate's sysfs folder (its name, label and location) and checks that this
// process may read the one it prefers: a start on a machine whose accelerometer only root may read
// fails with a text that says which file and what to do, and the page then offers no
// accelerometer. Any thread; a listing of two device classes, no device opened.
// `watch_arrivals` is udev's monitor of those classes (udev_accel_arrivals.h).

#include <functional>
#include <memory>
#include <vector>

#include "detector/accel/accel_candidate.h"
#include "detector/accel/accelerometer_port.h"
#include "platform/linux/accelerometer/evdev_accelerometer.h"

namespace tamboro {

// The candidates udev knows now (udev_accelerometers.h); a test lists a tree of its own.
using AccelLister = std::function<std::vector<AccelCandidate>()>;

// Watches for candidates to come; a test announces arrivals of its own.
using AccelArrivalWatcher =
    std::function<Result<std::unique_ptr<ArrivalWatch>>(ArrivalHandler on_arrival)>;

struct LinuxAccelerometerOptions {
  AccelLister list;                         // empty: udev's
  AccelArrivalWatcher watch_arrivals = {};  // empty: udev's
  AxisInfoQuery axis_info = query_axis_info;
};

std::shared_ptr<AccelerometerPort> make_linux_accelerometer(LinuxAccelerometerOptions options = {});

}  // namespace tamboro

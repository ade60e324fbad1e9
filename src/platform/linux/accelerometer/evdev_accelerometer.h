#pragma once
// An accelerometer that the kernel offers as an input device (/dev/input/eventN with absolute X, Y
// and Z: the HP and ThinkPad drivers, among others): its `struct input_event` records are read by
// a reader thread (accel_fd_reader.h), and each SYN_REPORT makes one reading of the axes' latest
// values. A SYN_DROPPED drops the readings up to the next report.
//
// Values are converted with each axis's resolution, which the kernel gives in units per g; an
// axis without one is taken to count in milli-g (as lis3lv02d does).

#include <functional>
#include <memory>
#include <optional>

#include "detector/accel/accelerometer_port.h"
#include "util/result.h"

namespace tamboro {

struct AxisInfo {
  int value = 0;
  int resolution = 0;  // units per g; 0: not told
};

// What the kernel says of one axis (EVIOCGABS on the open device). The seam exists because a named
// pipe standing in for the device in tests cannot answer the ioctl.
using AxisInfoQuery = std::function<std::optional<AxisInfo>(int fd, int axis)>;
std::optional<AxisInfo> query_axis_info(int fd, int axis);

Result<std::unique_ptr<AccelStream>> open_evdev_accelerometer(const AccelDevice& device,
                                                              AccelCallbacks callbacks,
                                                              const AxisInfoQuery& axis_info);

}  // namespace tamboro

#pragma once
// An IIO accelerometer read through its buffer: the x, y and z scan elements (and the timestamp,
// where there is one) are enabled and every other one disabled, the highest sampling frequency up
// to 1 kHz is chosen, the buffer is enabled and its device file (/dev/iio:deviceN) read by a
// reader thread (accel_fd_reader.h), which drops it should it flood. Stopping joins the reader,
// then disables the buffer. A rate the device offers or reports outside kAccelRateLowest …
// kAccelRateHighest (iio_scan.h) counts as none told; numbers written to sysfs do not follow the
// locale (attribute_number).
//
// Every path comes from the device (its sysfs folder and device file), so the same code runs on a
// folder of plain attribute files with a named pipe for the device file.

#include <chrono>
#include <memory>

#include "detector/accel/accelerometer_port.h"
#include "util/result.h"

namespace tamboro {

// The highest rate asked of a sensor, Hz.
inline constexpr double kAccelMaxRate = 1000.0;
// How much of the sensor's readings the buffer gathers before the reader is woken.
inline constexpr std::chrono::milliseconds kAccelWakeEvery{4};

// Whether this process may set the device up and read it: the scan elements and the buffer's
// switch writable, the device file readable. Fails with "<path>: Permission denied" and such.
Result<void> check_iio_access(const AccelDevice& device);

Result<std::unique_ptr<AccelStream>> open_iio_accelerometer(const AccelDevice& device,
                                                            AccelCallbacks callbacks);

}  // namespace tamboro

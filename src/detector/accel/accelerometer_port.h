#pragma once
// The accelerometer seam: the machine's built-in accelerometer, found and opened as a running
// stream of readings in m/s².
//
// Threads: `find` and `open` may be called from any thread. The stream's handlers run on the
// stream's own reader thread, one call at a time; they must not block for long. Once the stream
// object is destroyed, neither handler is running nor will run again, and destroying it never
// waits without a bound. `watch_arrivals` may be called from any thread; its handler runs on the
// watch's thread (util/arrival_watch.h).

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "detector/accel/accel_sample.h"
#include "util/arrival_watch.h"
#include "util/result.h"

namespace tamboro {

// The text a start fails with when the machine has no accelerometer that qualifies.
inline constexpr std::string_view kNoAccelerometer = "no accelerometer on this machine";

struct AccelDevice {
  std::string name;     // for people: "accel_3d (IIO, /dev/iio:device0)"
  std::string node;     // the device file it is read through
  std::string syspath;  // its folder in sysfs
  bool iio = true;      // an IIO buffer; else an input device
};

struct AccelCallbacks {
  std::function<void(std::span<const AccelSample> samples)> on_samples;
  // The device went away or cannot be read any more; nothing is delivered afterwards.
  std::function<void(std::string_view error)> on_error;
};

class AccelStream {
 public:
  virtual ~AccelStream() = default;
  // Whether readings come at a steady rate, so that a silence means the sensor has stalled. A
  // sensor that reports only what changed may be silent for minutes on a desk.
  virtual bool steady() const { return false; }
};

class AccelerometerPort {
 public:
  virtual ~AccelerometerPort() = default;
  // The accelerometer a start would read: the built-in one the user may read. Fails with
  // kNoAccelerometer when there is none, or with why the one there is cannot be read (its
  // permissions, above all). Cheap: it reads device listings and attributes, opens nothing.
  virtual Result<AccelDevice> find() = 0;
  // Sets the device up and starts reading it.
  virtual Result<std::unique_ptr<AccelStream>> open(const AccelDevice& device,
                                                    AccelCallbacks callbacks) = 0;
  // Calls `on_arrival` whenever a device of the kinds `find` looks at is added, until the watch
  // is destroyed; it wakes only then. Fails with why when the system cannot tell (no udev
  // events inside some containers): whoever asked must then look by itself.
  virtual Result<std::unique_ptr<ArrivalWatch>> watch_arrivals(ArrivalHandler on_arrival) = 0;
};

}  // namespace tamboro

/*
 * Picks the accelerometer to use and opens it with the reader for its kind. Finding lists the
 * candidates, fills in what sysfs says of each, lets the preference rule choose one and tests
 * access to it; opening goes by the kind stored in the device it is given. Listing, watching and
 * the axis query come from the options, so they can be replaced.
 */
#include "platform/linux/accelerometer/linux_accelerometer.h"

#include <filesystem>
#include <string>

#include "platform/linux/accelerometer/accel_sysfs.h"
#include "platform/linux/accelerometer/iio_accelerometer.h"
#include "platform/linux/accelerometer/udev_accel_arrivals.h"
#include "platform/linux/accelerometer/udev_accelerometers.h"

namespace tamboro {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPermissionHint =
    " (Tamboro may not read the accelerometer: see Accelerometer in the README)";

// What the device's folder tells of it.
void read_sysfs_facts(AccelCandidate& candidate) {
  const fs::path dir = candidate.syspath;
  if (candidate.iio) {
    // An unreadable name keeps the one the lister gave; an unreadable label or location becomes
    // empty.
    candidate.name = read_attribute(dir / "name").value_or(candidate.name);
    candidate.label = read_attribute(dir / "label").value_or("");
    candidate.location = read_attribute(dir / "location").value_or("");
  } else {
    // An event node's folder links to its input device through "device", and the name is kept
    // there.
    candidate.name = read_attribute(dir / "device" / "name").value_or(candidate.name);
  }
}

AccelDevice device_of(const AccelCandidate& c) {
  const std::string shown_name = c.name.empty() ? std::string("unnamed") : c.name;
  return AccelDevice{shown_name + (c.iio ? " (IIO, " : " (input, ") + c.devnode + ")", c.devnode,
                     c.syspath, c.iio};
}

class LinuxAccelerometer final : public AccelerometerPort {
 public:
  explicit LinuxAccelerometer(LinuxAccelerometerOptions options) : options_(std::move(options)) {
    // Empty hooks are filled here, so the methods call them unchecked; an empty axis_info stays
    // empty and makes opening an input device fail.
    if (!options_.list) options_.list = list_udev_accelerometers;
    if (!options_.watch_arrivals) options_.watch_arrivals = watch_udev_accelerometer_arrivals;
  }

  Result<AccelDevice> find() override {
    std::vector<AccelCandidate> candidates = options_.list();
    for (AccelCandidate& candidate : candidates) read_sysfs_facts(candidate);
    // Points into candidates, so that vector has to stay unchanged for as long as best is used.
    const AccelCandidate* best = preferred_accelerometer(candidates);
    if (!best) return fail(std::string(kNoAccelerometer));
    AccelDevice device = device_of(*best);
    // An IIO device is set up by writing to sysfs, so it needs more than a readable node. A
    // refusal ends the search: no second candidate is tried.
    const Result<void> allowed =
        best->iio ? check_iio_access(device) : check_access(device.node, false);
    if (!allowed)
      return fail("cannot read the accelerometer " + device.name + ": " + allowed.error() +
                  std::string(kPermissionHint));
    return device;
  }

  Result<std::unique_ptr<AccelStream>> open(const AccelDevice& device,
                                            AccelCallbacks callbacks) override {
    if (device.iio) return open_iio_accelerometer(device, std::move(callbacks));
    return open_evdev_accelerometer(device, std::move(callbacks), options_.axis_info);
  }

  Result<std::unique_ptr<ArrivalWatch>> watch_arrivals(ArrivalHandler on_arrival) override {
    return options_.watch_arrivals(std::move(on_arrival));
  }

 private:
  LinuxAccelerometerOptions options_;
};

}  // namespace

std::shared_ptr<AccelerometerPort> make_linux_accelerometer(LinuxAccelerometerOptions options) {
  return std::make_shared<LinuxAccelerometer>(std::move(options));
}

}  // namespace tamboro

#pragma once
// The accelerometers' arrivals on Linux: a udev monitor of "add" events in the "iio" and "input"
// subsystems, on a thread of its own ("tamboro-accelw") that blocks in poll() on the monitor and a
// stop eventfd, with no timeout: it does not wake while nothing is plugged in. A netlink overflow
// (a burst of events) counts as an arrival, since one may have been lost; a socket that breaks
// ends the watch with `ArrivalNews::WatchEnded` and one line.
//
// Fails with why when there is no udev monitor to be had (no netlink inside some containers).
// Destroying the watch wakes and joins its thread: bounded, as the handler must not block.

#include <memory>

#include "util/arrival_watch.h"
#include "util/result.h"

namespace tamboro {

Result<std::unique_ptr<ArrivalWatch>> watch_udev_accelerometer_arrivals(ArrivalHandler on_arrival);

}  // namespace tamboro

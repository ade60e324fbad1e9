#pragma once
// The port monitor's wake-up on Linux: udev events of the subsystems whose devices move a port
// reading (power_supply, usb, block, drm, net, thunderbolt). When udev cannot be reached, or its
// socket breaks, it degrades to a timer.

#include <memory>

#include "ports/port_wakeup.h"

namespace tamboro {

std::unique_ptr<PortWakeup> make_udev_port_wakeup();

}  // namespace tamboro

#pragma once
// The Linux port snapshot: each kind's reading from sysfs (plus the interface addresses for
// ethernet). Every reader takes the sysfs root as a parameter so it can run on fixture trees.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ports/port_capability.h"

namespace tamboro {

// Whether the named network interface holds an IPv4 address. Sysfs does not carry addresses, so
// they come from getifaddrs; tests supply their own answer.
using Ipv4AddressCheck = std::function<bool(const std::string& interface_name)>;

// The answer from the live system (getifaddrs).
bool interface_has_ipv4_address(const std::string& interface_name);

// Charging: a power supply of type Mains or USB is online. Unknown when there is no such supply
// and no system battery either.
PortReading read_charging(const std::filesystem::path& sysfs_root);
// USB storage: a block device with media sits below a USB device.
PortReading read_usb_storage(const std::filesystem::path& sysfs_root);
// External display: a DRM connector other than an internal panel (eDP, LVDS, DSI) is connected.
// Unknown when there are no DRM connectors at all.
PortReading read_external_display(const std::filesystem::path& sysfs_root);
// Ethernet: a wired interface (has a device, not wireless, Ethernet link type) has carrier, is
// up and holds an IPv4 address.
PortReading read_ethernet(const std::filesystem::path& sysfs_root,
                          const Ipv4AddressCheck& has_ipv4);
// Thunderbolt dock: a Thunderbolt device router (or a peer host) other than the host's own.
PortReading read_thunderbolt_dock(const std::filesystem::path& sysfs_root);

// All five readings in kind order. Cheap: a few dozen small sysfs reads, no child processes.
PortSnapshot poll_port_snapshot(const std::filesystem::path& sysfs_root,
                                const Ipv4AddressCheck& has_ipv4 = interface_has_ipv4_address);

// A fresh snapshot as five capabilities in kind order, on the calling thread.
std::vector<PortCapability> probe_port_capabilities(
    const std::filesystem::path& sysfs_root = "/sys");

}  // namespace tamboro

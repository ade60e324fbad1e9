#pragma once
// The port snapshot as macOS tells it: the tool runner and the readings taken from the tools'
// output. Pure code with no macOS dependency, kept for a macOS port layer; unused on Linux.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/port_capability.h"
#include "util/json.h"

namespace tamboro {

// Runs `program` (an absolute path, never looked up and never handed to a shell) with `args`.
// Standard input reads from /dev/null, standard error is discarded. Gives standard output when
// the program started, exited with status 0 and wrote valid UTF-8; nothing otherwise.
std::optional<std::string> run_macos_command(const std::string& program,
                                             const std::vector<std::string>& args);

// The runner's shape, so the snapshot can be driven by recorded outputs.
using MacosCommandRunner = std::function<std::optional<std::string>(
    const std::string& program, const std::vector<std::string>& args)>;

// "pmset -g batt": "ac power" → connected, else "battery power" → not connected, else unknown.
PortReading macos_charging_reading(const std::optional<std::string>& pmset_output);
// "system_profiler SPUSBDataType": any storage phrase → connected, else not connected.
PortReading macos_usb_storage_reading(const std::optional<std::string>& profiler_output);
// "system_profiler SPDisplaysDataType -json": unknown when it is not JSON.
PortReading macos_external_display_reading(const std::optional<std::string>& profiler_json);
// "system_profiler SPThunderboltDataType": a device or vendor name, "dock" or "hub" → connected.
PortReading macos_thunderbolt_reading(const std::optional<std::string>& profiler_output);

// Whether the parsed display report lists a display that is not built in, within the first 64
// levels of nesting.
bool macos_has_external_display(const Json& report);

// The device names under hardware ports whose name holds "ethernet", "lan" or "thunderbolt"
// (any case), in the order of the "networksetup -listallhardwareports" listing.
std::vector<std::string> macos_ethernet_candidates(std::string_view listing);
// "ifconfig <device>" shows an active link with an IPv4 address.
bool macos_ifconfig_shows_active_ipv4(std::string_view ifconfig_output);
// Ethernet: unknown without a listing; connected when the first candidate whose ifconfig output
// shows an active IPv4 link is found; a failing ifconfig only rules out its candidate.
PortReading macos_ethernet_reading(
    const std::optional<std::string>& listing,
    const std::function<std::optional<std::string>(const std::string& device)>& ifconfig);

// The five readings, running the tools through `run` in a fixed order.
PortSnapshot poll_macos_port_snapshot(const MacosCommandRunner& run = run_macos_command);

}  // namespace tamboro

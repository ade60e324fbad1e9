#pragma once
// The port monitor thread ("tamboro-ports"): takes a snapshot when its wake-up says a device may
// have changed, and at least every period; reports each kind whose known state changed.
//
// Threads: `spawn` and the handle's destructor run on the owner's thread; the handler runs on the
// monitor thread only. Dropping the handle stops the thread and waits for it: the stop is seen at
// once while the thread waits, or after the snapshot in progress.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>

#include "ports/port_capability.h"
#include "ports/port_snapshot.h"
#include "ports/port_wakeup.h"
#include "util/result.h"
#include "util/worker.h"

namespace tamboro {

// Called with a kind and whether it became connected (false: it became disconnected).
using PortEventHandler = std::function<void(PortKind kind, bool connected)>;

// Calls the handler once per kind, in kind order, whose reading went from one known state to the
// other. Changes to or from Unknown are not reported.
void emit_changes(const PortSnapshot& previous, const PortSnapshot& next,
                  const PortEventHandler& handler);

struct PortMonitorOptions {
  std::filesystem::path sysfs_root = "/sys";
  Ipv4AddressCheck has_ipv4 = interface_has_ipv4_address;
  // The platform's device events; a timer alone when absent.
  std::unique_ptr<PortWakeup> wakeup;
  std::chrono::milliseconds period = std::chrono::seconds(2);
};

inline constexpr std::string_view kPortMonitorEventDriven =
    "Event-driven (udev) with snapshot fallback";
inline constexpr std::string_view kPortMonitorPolling =
    "Snapshot every 2 seconds (udev unavailable)";

class PortMonitorHandle {
 public:
  // Starts the monitor thread, or fails with the system's text when no thread can be started.
  static Result<PortMonitorHandle> spawn(PortEventHandler handler, PortMonitorOptions options = {});

  PortMonitorHandle() = default;  // an empty handle that owns no thread
  // Moving hands the thread over; destroying the handle (or assigning over it) stops and joins it.

  // True when device events wake the monitor; false when it only looks every period.
  bool event_driven() const { return event_driven_; }
  // The wording the runtime diagnostics report for this monitor.
  std::string_view mode_description() const {
    return event_driven() ? kPortMonitorEventDriven : kPortMonitorPolling;
  }

 private:
  // The channel carries nothing: the owner's sender going away is the stop.
  Worker<std::monostate> worker_;
  bool event_driven_ = false;
};

}  // namespace tamboro

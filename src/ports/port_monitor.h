#pragma once
// The port monitor thread: wakes on a udev event or about every two seconds, takes a snapshot,
// and reports each kind whose known state changed.
//
// Threads: `spawn` and the handle's destructor run on the owner's thread; the handler runs on the
// monitor thread only. Dropping the handle stops the thread and waits for it: the stop is seen at
// once while the thread waits, or after the snapshot in progress.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "ports/port_capability.h"
#include "ports/port_snapshot.h"

namespace tamboro {

// Called with a kind and whether it became connected (false: it became disconnected).
using PortEventHandler = std::function<void(PortKind kind, bool connected)>;

// Calls the handler once per kind, in kind order, whose reading went from one known state to the
// other. Changes to or from Unknown are not reported.
void emit_changes(const PortSnapshot& previous, const PortSnapshot& next, const PortEventHandler& handler);

struct PortMonitorOptions {
  std::filesystem::path sysfs_root = "/sys";
  // Wake on udev events; without them (or when udev cannot be reached) a snapshot every 2 s.
  bool use_udev = true;
  Ipv4AddressCheck has_ipv4 = interface_has_ipv4_address;
};

inline constexpr std::string_view kPortMonitorEventDriven = "Event-driven (udev) with snapshot fallback";
inline constexpr std::string_view kPortMonitorPolling = "Snapshot every 2 seconds (udev unavailable)";

class PortMonitorHandle {
 public:
  // Starts the monitor thread. Throws std::system_error only when no thread can be started,
  // which the app treats as fatal.
  static PortMonitorHandle spawn(PortEventHandler handler, PortMonitorOptions options = {});

  PortMonitorHandle() = default;  // an empty handle that owns no thread
  PortMonitorHandle(PortMonitorHandle&&) noexcept = default;
  PortMonitorHandle& operator=(PortMonitorHandle&& other) noexcept;
  PortMonitorHandle(const PortMonitorHandle&) = delete;
  PortMonitorHandle& operator=(const PortMonitorHandle&) = delete;
  // Stops the thread and joins it.
  ~PortMonitorHandle();

  // True when udev events wake the monitor; false when it only polls every two seconds.
  bool event_driven() const;
  // The wording the runtime diagnostics report for this monitor.
  std::string_view mode_description() const {
    return event_driven() ? kPortMonitorEventDriven : kPortMonitorPolling;
  }

  struct Shared;  // the stop signal and what the thread reports about itself

 private:
  void stop() noexcept;

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace tamboro

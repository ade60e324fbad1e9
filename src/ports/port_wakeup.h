#pragma once
// What wakes the port monitor between its regular snapshots: "something changed, look again".
// The platform's device events stand behind it; without them only the period ends a wait.
//
// Threads: `wait` runs on the monitor thread only; `interrupt` may be called from any thread.

#include <chrono>
#include <memory>

namespace tamboro {

class PortWakeup {
 public:
  virtual ~PortWakeup() = default;

  // Returns when a device may have changed, when `interrupt` was called (since the last return),
  // or when `timeout` has passed, whichever comes first.
  virtual void wait(std::chrono::milliseconds timeout) = 0;
  // Ends the wait in progress, or the next one, at once.
  virtual void interrupt() = 0;
  // True when device events end a wait; false when only the timeout does.
  virtual bool event_driven() const = 0;
};

// A wake-up without device events: only the timeout or an interrupt ends a wait.
std::unique_ptr<PortWakeup> make_timer_wakeup();

}  // namespace tamboro

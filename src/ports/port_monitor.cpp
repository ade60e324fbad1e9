/*
 * Runs a background thread that compares successive port snapshots and passes the differences to a
 * handler. Spawning settles the wake-up source, then moves the handler and options into the
 * thread, which alternates between waiting and polling. The wake-up is shared with the stop
 * channel's waker, so closing the channel can end a wait.
 */
#include "ports/port_monitor.h"

#include <exception>
#include <utility>

#include "util/log.h"

namespace tamboro {
namespace {

void run_monitor_loop(Receiver<std::monostate>& stop, PortWakeup& wakeup,
                      const PortEventHandler& handler, const PortMonitorOptions& options) {
  auto take_snapshot = [&] { return poll_port_snapshot(options.sysfs_root, options.has_ipv4); };
  // The first snapshot is only a baseline: devices already connected at the start cause no handler
  // call.
  PortSnapshot previous = take_snapshot();
  while (!stop.closed()) {
    wakeup.wait(options.period);
    // The stop itself may have ended the wait, so it is checked again before another snapshot and
    // its handler calls.
    if (stop.closed()) break;
    PortSnapshot next = take_snapshot();
    emit_changes(previous, next, handler);
    previous = next;
  }
}

}  // namespace

void emit_changes(const PortSnapshot& previous, const PortSnapshot& next,
                  const PortEventHandler& handler) {
  for (PortKind kind : kPortKinds) {
    PortReading before = reading_of(previous, kind);
    PortReading after = reading_of(next, kind);
    // Connected, Unknown, NotConnected over three snapshots gives no call, since each step has
    // Unknown on one side.
    if (before == PortReading::Unknown || after == PortReading::Unknown || before == after)
      continue;
    handler(kind, after == PortReading::Connected);
  }
}

Result<PortMonitorHandle> PortMonitorHandle::spawn(PortEventHandler handler,
                                                   PortMonitorOptions options) {
  std::shared_ptr<PortWakeup> wakeup =
      options.wakeup ? std::move(options.wakeup) : make_timer_wakeup();
  PortMonitorHandle handle;
  handle.event_driven_ = wakeup->event_driven();
  auto worker = Worker<std::monostate>::start(
      "tamboro-ports", [wakeup, handler = std::move(handler),
                        options = std::move(options)](Receiver<std::monostate> stop) {
        // The owner letting go wakes the wait, so a stop never waits out the period.
        stop.set_waker([&wakeup] { wakeup->interrupt(); });
        // An exception leaving a thread's function would end the process; here it is logged and
        // only the monitoring ends.
        try {
          run_monitor_loop(stop, *wakeup, handler, options);
        } catch (const std::exception& error) {
          log_line(std::string("Port monitor stopped: ") + error.what());
        } catch (...) {
          log_line("Port monitor stopped: unknown error");
        }
        // The waker refers to the captured wake-up, so it is removed before this function ends.
        stop.set_waker({});
      });
  if (!worker) return fail(worker.error());
  handle.worker_ = std::move(*worker);
  return handle;
}

}  // namespace tamboro

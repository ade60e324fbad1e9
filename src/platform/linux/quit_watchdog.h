#pragma once
// Quitting always ends. Armed as the app begins to quit, the watchdog gives the teardown and the
// process's exit a time limit; should the process still be there when it is up (a library that
// hangs), it writes one line and ends the process with the quit's exit status, running no
// destructors. A write that must not be cut short (the last settings or count write) holds it off
// until the write is done.
//
// Threads: the watch runs on a thread of its own, which lives until the process ends; `hold_off`
// from any thread.

#include <chrono>
#include <memory>
#include <mutex>

namespace tamboro {

class QuitWatchdog {
 public:
  // Arms it; fails to arm (and the quit goes on unwatched) only when no thread can be started.
  QuitWatchdog(int exit_status, std::chrono::milliseconds limit);

  // While the returned lock is held the watchdog does not end the process; it waits for it.
  [[nodiscard]] std::unique_lock<std::mutex> hold_off() const;

 private:
  struct Watch;
  std::shared_ptr<Watch> watch_;  // shared with the watch thread, which outlives this object
};

}  // namespace tamboro

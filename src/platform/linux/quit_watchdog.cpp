#include "platform/linux/quit_watchdog.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "util/log.h"

namespace tamboro {

struct QuitWatchdog::Watch {
  std::mutex writes;  // held by a write that must end before the process does
};

QuitWatchdog::QuitWatchdog(int exit_status, std::chrono::milliseconds limit)
    : watch_(std::make_shared<Watch>()) {
  try {
    // Detached: on a quit that ends in time the process ends around it, as it should.
    std::thread([watch = watch_, exit_status, limit] {
      std::this_thread::sleep_for(limit);
      const std::lock_guard writes_done(watch->writes);
      log_line("Quitting took longer than " + std::to_string(limit.count()) +
               " ms: ending the process");
      std::_Exit(exit_status);
    }).detach();
  } catch (const std::system_error& e) {
    log_line(std::string("Quitting without a watchdog: ") + e.what());
  }
}

std::unique_lock<std::mutex> QuitWatchdog::hold_off() const {
  return std::unique_lock(watch_->writes);
}

}  // namespace tamboro

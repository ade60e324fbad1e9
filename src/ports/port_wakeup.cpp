/*
 * Provides a timed wait that another thread can cut short, using a flag guarded by a mutex and a
 * condition variable.
 */
#include "ports/port_wakeup.h"

#include <condition_variable>
#include <mutex>

namespace tamboro {
namespace {

class TimerWakeup final : public PortWakeup {
 public:
  void wait(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    // The flag catches an interrupt made before the wait began and filters out spurious wake-ups.
    interrupted_.wait_for(lock, timeout, [&] { return interrupt_pending_; });
    // Cleared under the same lock, so several interrupts before a return end just one wait.
    interrupt_pending_ = false;
  }

  void interrupt() override {
    {
      std::lock_guard lock(mutex_);
      interrupt_pending_ = true;
    }
    interrupted_.notify_all();
  }

  bool event_driven() const override { return false; }

 private:
  std::mutex mutex_;
  std::condition_variable interrupted_;
  bool interrupt_pending_ = false;
};

}  // namespace

std::unique_ptr<PortWakeup> make_timer_wakeup() {
  return std::make_unique<TimerWakeup>();
}

}  // namespace tamboro

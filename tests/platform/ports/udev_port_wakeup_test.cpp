// The port monitor's wake-up on the real udev netlink socket.

#include "platform/linux/ports/udev_port_wakeup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tamboro {
namespace {

TEST(UdevPortWakeup, AnInterruptEndsAWaitThatWouldLastAnHour) {
  auto wakeup = make_udev_port_wakeup();
  std::thread stopper([&] { wakeup->interrupt(); });
  wakeup->wait(std::chrono::hours(1));  // returns once the interrupt has arrived
  stopper.join();
}

TEST(UdevPortWakeup, AnInterruptBeforeTheWaitIsNotLost) {
  auto wakeup = make_udev_port_wakeup();
  wakeup->interrupt();
  wakeup->wait(std::chrono::hours(1));
}

TEST(UdevPortWakeup, ThePeriodEndsAWaitWithoutEvents) {
  auto wakeup = make_udev_port_wakeup();
  wakeup->wait(std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace tamboro

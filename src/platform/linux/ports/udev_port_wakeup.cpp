#include "platform/linux/ports/udev_port_wakeup.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "util/log.h"
#include "util/unique_fd.h"

namespace tamboro {
namespace {

constexpr std::array<const char*, 6> kWatchedSubsystems = {"power_supply", "usb", "block",
                                                           "drm",          "net", "thunderbolt"};

// A burst of device events (a dock plugged in) can overflow the netlink socket: it then reports
// one pending error and carries on. Events were lost, so that is a reason to look, not a breakage.
// Reading the pending error clears it; true when there was one to clear.
bool clear_overflow(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0;
}

class UdevPortWakeup final : public PortWakeup {
 public:
  UdevPortWakeup() : interrupt_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    context_ = udev_new();
    if (context_) monitor_ = udev_monitor_new_from_netlink(context_, "udev");
    if (!monitor_) return;
    bool ok = true;
    for (const char* subsystem : kWatchedSubsystems)
      ok = ok && udev_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem, nullptr) >= 0;
    ok = ok && udev_monitor_enable_receiving(monitor_) >= 0;
    if (!ok) {
      udev_monitor_unref(monitor_);
      monitor_ = nullptr;
    }
  }
  UdevPortWakeup(const UdevPortWakeup&) = delete;
  UdevPortWakeup& operator=(const UdevPortWakeup&) = delete;
  ~UdevPortWakeup() override {
    if (monitor_) udev_monitor_unref(monitor_);
    if (context_) udev_unref(context_);
  }

  void wait(std::chrono::milliseconds timeout) override {
    std::array<pollfd, 2> fds = {pollfd{interrupt_fd_.get(), POLLIN, 0},
                                 pollfd{monitor_ ? udev_monitor_get_fd(monitor_) : -1, POLLIN, 0}};
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    if (ready <= 0) return;  // the period passed, or a signal: either way, look again
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(interrupt_fd_.get(), &count, sizeof count);
    }
    const short udev_events = fds[1].revents;
    if ((udev_events & (POLLHUP | POLLNVAL)) ||
        ((udev_events & POLLERR) && !clear_overflow(fds[1].fd))) {
      log_line("Port monitor: udev events stopped, looking every 2 seconds");
      udev_monitor_unref(monitor_);
      monitor_ = nullptr;
    } else if (udev_events != 0) {
      // The events carry nothing the snapshot needs; they only wake it.
      while (udev_device* device = udev_monitor_receive_device(monitor_)) udev_device_unref(device);
    }
  }

  void interrupt() override {
    std::uint64_t one = 1;
    ssize_t written;
    do {
      written = ::write(interrupt_fd_.get(), &one, sizeof one);
    } while (written < 0 && errno == EINTR);
  }

  bool event_driven() const override { return monitor_ != nullptr; }

 private:
  UniqueFd interrupt_fd_;
  udev* context_ = nullptr;
  udev_monitor* monitor_ = nullptr;
};

}  // namespace

std::unique_ptr<PortWakeup> make_udev_port_wakeup() {
  return std::make_unique<UdevPortWakeup>();
}

}  // namespace tamboro

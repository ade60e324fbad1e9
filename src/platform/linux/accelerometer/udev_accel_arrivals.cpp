/*
 * Listens for udev events on a thread of its own and tells the handler when an accelerometer may
 * have arrived. The factory sets up the monitor and the stop eventfd, passes them to the watch and
 * starts the thread, which then loops in poll until the destructor signals the eventfd or the
 * socket breaks. News goes out on that thread and does not name the device.
 */
#include "platform/linux/accelerometer/udev_accel_arrivals.h"

#include <libudev.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "util/log.h"
#include "util/unique_fd.h"

namespace tamboro {
namespace {

// Reading the socket's pending error clears it; true when it was an overflow (ENOBUFS), which
// loses events but leaves the socket working.
bool clear_overflow(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == ENOBUFS;
}

class UdevArrivalWatch final : public ArrivalWatch {
 public:
  UdevArrivalWatch(udev* context, udev_monitor* monitor, UniqueFd stop, ArrivalHandler handler)
      : context_(context),
        monitor_(monitor),
        stop_(std::move(stop)),
        on_arrival_(std::move(handler)) {}
  UdevArrivalWatch(const UdevArrivalWatch&) = delete;
  UdevArrivalWatch& operator=(const UdevArrivalWatch&) = delete;
  // The thread uses the monitor, so it is stopped and joined before the references go. When the
  // start failed there is no thread to join. Not to be run from the handler: the thread would be
  // joining itself.
  ~UdevArrivalWatch() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      // The poll has no timeout, so a write lost to a signal would leave the join waiting.
      while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    udev_monitor_unref(monitor_);
    udev_unref(context_);
  }

  Result<void> start() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
      return fail(std::string("cannot start the accelerometer watch: ") + error.what());
    }
    return {};
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "tamboro-accelw");
    const int monitor_fd = udev_monitor_get_fd(monitor_);
    for (;;) {
      std::array<pollfd, 2> fds = {pollfd{stop_.get(), POLLIN, 0}, pollfd{monitor_fd, POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return end("poll: " + errno_text(errno));
      }
      // Checked first, so a stop wins over pending events and sends no news.
      if (fds[0].revents != 0) return;
      const short events = fds[1].revents;
      if (events & (POLLHUP | POLLNVAL)) return end("the udev socket closed");
      if (events & POLLERR) {
        // Left uncleared, the error would make the next poll return at once.
        if (!clear_overflow(monitor_fd)) return end("the udev socket failed");
        tell(ArrivalNews::MayHaveCome);
        continue;
      }
      if (!(events & POLLIN)) continue;
      bool added = false;
      // Empties the queue before telling, so a burst of adds, such as one sensor with several
      // nodes, makes one call.
      while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        added = added || (action && std::string_view(action) == "add");
        udev_device_unref(device);
      }
      if (added) tell(ArrivalNews::MayHaveCome);
    }
  }

  void end(const std::string& why) {
    log_line("Accelerometer watch ended: " + why);
    tell(ArrivalNews::WatchEnded);
  }

  void tell(ArrivalNews news) {
    // An exception leaving the thread's function would end the process.
    try {
      if (on_arrival_) on_arrival_(news);
    } catch (...) {
    }
  }

  udev* context_;
  udev_monitor* monitor_;
  UniqueFd stop_;
  ArrivalHandler on_arrival_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<ArrivalWatch>> watch_udev_accelerometer_arrivals(ArrivalHandler on_arrival) {
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop.get() < 0) return fail("eventfd: " + errno_text(errno));
  udev* context = udev_new();
  if (!context) return fail(std::string("udev is not available"));
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
  if (!monitor) {
    udev_unref(context);
    return fail(std::string("no udev events here (netlink is not available)"));
  }
  // The filters come before receiving is enabled, so that no unfiltered event gets queued; a null
  // devtype matches any.
  const bool ok = udev_monitor_filter_add_match_subsystem_devtype(monitor, "iio", nullptr) >= 0 &&
                  udev_monitor_filter_add_match_subsystem_devtype(monitor, "input", nullptr) >= 0 &&
                  udev_monitor_enable_receiving(monitor) >= 0;
  if (!ok) {
    // Saved first, as the unref calls may change errno.
    const int error = errno;
    udev_monitor_unref(monitor);
    udev_unref(context);
    return fail("cannot listen to udev events: " + errno_text(error));
  }
  // From here the watch owns both references, and a failed start releases them through its
  // destructor.
  auto watch =
      std::make_unique<UdevArrivalWatch>(context, monitor, std::move(stop), std::move(on_arrival));
  TAMBORO_TRY(started, watch->start());
  return std::unique_ptr<ArrivalWatch>(std::move(watch));
}

}  // namespace tamboro

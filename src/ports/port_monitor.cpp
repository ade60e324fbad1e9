#include "ports/port_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include "util/log.h"

namespace tamboro {

struct PortMonitorHandle::Shared {
  // Becomes readable, and stays so, once a stop is asked for; the thread polls it beside udev.
  int stop_fd = -1;
  bool event_driven = false;

  ~Shared() {
    if (stop_fd >= 0) ::close(stop_fd);
  }
};

namespace {

constexpr int kSliceMs = 500;
constexpr int kSlicesPerCycle = 4;

// The subsystems whose add, remove and change events can move one of the five readings.
constexpr std::array<const char*, 6> kWatchedSubsystems = {"power_supply", "usb", "block",
                                                          "drm", "net", "thunderbolt"};

// A udev monitor on the watched subsystems, or nothing when udev cannot be reached.
struct UdevWatch {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;

  UdevWatch() = default;
  UdevWatch(UdevWatch&& other) noexcept
      : context(std::exchange(other.context, nullptr)), monitor(std::exchange(other.monitor, nullptr)) {}
  UdevWatch& operator=(UdevWatch&&) = delete;
  ~UdevWatch() {
    if (monitor) udev_monitor_unref(monitor);
    if (context) udev_unref(context);
  }

  static UdevWatch open() {
    UdevWatch watch;
    watch.context = udev_new();
    if (!watch.context) return watch;
    watch.monitor = udev_monitor_new_from_netlink(watch.context, "udev");
    if (!watch.monitor) return watch;
    bool ok = true;
    for (const char* subsystem : kWatchedSubsystems)
      ok = ok && udev_monitor_filter_add_match_subsystem_devtype(watch.monitor, subsystem, nullptr) >= 0;
    ok = ok && udev_monitor_enable_receiving(watch.monitor) >= 0;
    if (!ok) {
      udev_monitor_unref(watch.monitor);
      watch.monitor = nullptr;
    }
    return watch;
  }

  int fd() const { return monitor ? udev_monitor_get_fd(monitor) : -1; }

  // Events carry nothing the snapshot needs; they only wake the loop.
  void discard_waiting() const {
    if (!monitor) return;
    while (udev_device* device = udev_monitor_receive_device(monitor)) udev_device_unref(device);
  }
};

// A burst of device events (a dock plugged in) can overflow the netlink socket: it then reports
// one pending error and carries on. Events were lost, so that is a reason to look, not a breakage.
// Reading the pending error clears it; true when there was one to clear.
bool clear_overflow(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0;
}

void run_monitor_loop(const PortMonitorHandle::Shared& shared, UdevWatch watch,
                      const PortEventHandler& handler, const PortMonitorOptions& options) {
  auto take_snapshot = [&] { return poll_port_snapshot(options.sysfs_root, options.has_ipv4); };
  PortSnapshot previous = take_snapshot();

  std::array<pollfd, 2> fds = {pollfd{shared.stop_fd, POLLIN, 0}, pollfd{watch.fd(), POLLIN, 0}};
  for (;;) {
    bool stop = false;
    for (int slice = 0; slice < kSlicesPerCycle && !stop; ++slice) {
      watch.discard_waiting();
      int ready = ::poll(fds.data(), fds.size(), kSliceMs);
      if (ready < 0 && errno != EINTR) {
        log_line("Port monitor: poll failed, stopping");
        return;
      }
      if (ready <= 0) continue;
      if (fds[0].revents != 0) stop = true;
      if ((fds[1].revents & (POLLHUP | POLLNVAL)) ||
          ((fds[1].revents & POLLERR) && !clear_overflow(fds[1].fd))) {
        // The udev socket broke: from now on the slices alone pace the snapshots.
        fds[1].fd = -1;
      } else if (fds[1].revents & (POLLIN | POLLERR)) {
        break;
      }
    }
    if (stop) return;
    PortSnapshot next = take_snapshot();
    emit_changes(previous, next, handler);
    watch.discard_waiting();
    previous = next;
  }
}

}  // namespace

void emit_changes(const PortSnapshot& previous, const PortSnapshot& next, const PortEventHandler& handler) {
  for (PortKind kind : kPortKinds) {
    PortReading before = reading_of(previous, kind);
    PortReading after = reading_of(next, kind);
    if (before == PortReading::Unknown || after == PortReading::Unknown || before == after) continue;
    handler(kind, after == PortReading::Connected);
  }
}

PortMonitorHandle PortMonitorHandle::spawn(PortEventHandler handler, PortMonitorOptions options) {
  auto shared = std::make_shared<Shared>();
  shared->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared->stop_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");

  UdevWatch watch = options.use_udev ? UdevWatch::open() : UdevWatch{};
  shared->event_driven = watch.monitor != nullptr;

  PortMonitorHandle handle;
  handle.shared_ = shared;
  handle.thread_ = std::thread([shared, watch = std::move(watch), handler = std::move(handler),
                                options = std::move(options)]() mutable {
    try {
      run_monitor_loop(*shared, std::move(watch), handler, options);
    } catch (const std::exception& error) {
      log_line(std::string("Port monitor stopped: ") + error.what());
    } catch (...) {
      log_line("Port monitor stopped: unknown error");
    }
  });
  return handle;
}

PortMonitorHandle& PortMonitorHandle::operator=(PortMonitorHandle&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

PortMonitorHandle::~PortMonitorHandle() { stop(); }

bool PortMonitorHandle::event_driven() const { return shared_ && shared_->event_driven; }

void PortMonitorHandle::stop() noexcept {
  if (shared_ && thread_.joinable()) {
    std::uint64_t one = 1;
    ssize_t written;
    do {
      written = ::write(shared_->stop_fd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
    thread_.join();
  }
  thread_ = std::thread();
  shared_.reset();
}

}  // namespace tamboro

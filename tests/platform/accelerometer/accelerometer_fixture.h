#pragma once
// Fake accelerometers on real files: a sysfs folder of attribute files for an IIO accelerometer
// or an input device, with a named pipe standing in for its device file, and a lister that hands
// them to the real code in place of udev, with the arrivals udev would announce. The test writes
// records into the pipe as the kernel would: IIO scan records (s16 x, y, z at 1 mg a unit and an
// s64 timestamp) or `struct input_event`s.

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "detector/accel/accel_candidate.h"
#include "detector/accel/accel_sample.h"
#include "support/temp_dir.h"
#include "util/arrival_watch.h"
#include "util/result.h"

namespace tamboro::testing {

inline constexpr double kIioScale = 0.00980665;  // m/s² per raw unit: 1 mg

// The devices a lister shows, switched on and off as a device comes and goes; it counts its
// listings and stands in for udev's arrival watch, whose arrivals the test announces.
class FakeDeviceList {
 public:
  void add(AccelCandidate candidate) {
    std::lock_guard lock(mutex_);
    candidates_.push_back(std::move(candidate));
  }
  void set_present(bool present) {
    std::lock_guard lock(mutex_);
    present_ = present;
  }
  // Shown from the `n`th listing on, counting from the next: a device announced before udev's
  // rules have given it its files.
  void present_from_listing(std::size_t n) {
    std::lock_guard lock(mutex_);
    present_ = true;
    present_from_ = listings_ + n;
  }
  std::vector<AccelCandidate> list() {
    std::lock_guard lock(mutex_);
    ++listings_;
    if (!present_ || listings_ < present_from_) return {};
    return candidates_;
  }
  std::size_t listings() const {
    std::lock_guard lock(mutex_);
    return listings_;
  }

  // The arrival watch: the handler is held until the watch is destroyed. `refuse` makes it fail
  // as it does where there are no udev events.
  Result<std::unique_ptr<ArrivalWatch>> watch(ArrivalHandler handler) {
    std::lock_guard lock(mutex_);
    if (!refusal_.empty()) return fail(refusal_);
    handler_ = std::move(handler);
    changed_.notify_all();
    return std::unique_ptr<ArrivalWatch>(new Watch(*this));
  }
  void refuse(std::string why) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(why);
  }
  // Waits for a watch to be there, or gone (a generous bound guards a hang).
  bool wait_for_watch(bool there = true) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return (handler_ != nullptr) == there; });
  }
  // Tells the watch there is, if any; false when there is none.
  bool announce(ArrivalNews news = ArrivalNews::MayHaveCome) {
    std::lock_guard lock(mutex_);
    if (!handler_) return false;
    handler_(news);
    return true;
  }

 private:
  struct Watch final : ArrivalWatch {
    explicit Watch(FakeDeviceList& list) : list(list) {}
    ~Watch() override {
      std::lock_guard lock(list.mutex_);
      list.handler_ = nullptr;
      list.changed_.notify_all();
    }
    FakeDeviceList& list;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<AccelCandidate> candidates_;
  bool present_ = true;
  std::size_t present_from_ = 0;
  std::size_t listings_ = 0;
  ArrivalHandler handler_;
  std::string refusal_;
};

// iio:device0 of a HID sensor hub: its sysfs folder under `root`/sys and its pipe under
// `root`/dev.
inline AccelCandidate make_iio_tree(const std::filesystem::path& root) {
  const auto dev = root / "sys/bus/iio/devices/iio:device0";
  write_file(dev / "name", "accel_3d\n");
  write_file(dev / "in_accel_scale", "0.009806650\n");
  write_file(dev / "in_accel_offset", "0\n");
  write_file(dev / "sampling_frequency", "25.000000\n");
  write_file(dev / "sampling_frequency_available", "25 100 400 1600\n");
  write_file(dev / "in_accel_hysteresis", "3\n");
  write_file(dev / "buffer/enable", "0\n");
  write_file(dev / "buffer/length", "2\n");
  write_file(dev / "buffer/watermark", "1\n");
  write_file(dev / "trigger/current_trigger", "\n");
  write_file(root / "sys/bus/iio/devices/trigger0/name", "accel_3d-dev0\n");
  const char* axes[] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    const std::string p = std::string("scan_elements/in_accel_") + axes[i];
    write_file(dev / (p + "_en"), "0\n");
    write_file(dev / (p + "_index"), std::to_string(i) + "\n");
    write_file(dev / (p + "_type"), "le:s16/16>>0\n");
  }
  write_file(dev / "scan_elements/in_timestamp_en", "0\n");
  write_file(dev / "scan_elements/in_timestamp_index", "3\n");
  write_file(dev / "scan_elements/in_timestamp_type", "le:s64/64>>0\n");
  // A channel of another kind that must be switched off.
  write_file(dev / "scan_elements/in_rot_quaternion_en", "1\n");
  std::filesystem::create_directories(root / "dev");
  const auto node = root / "dev/iio:device0";
  ::mkfifo(node.c_str(), 0600);
  AccelCandidate c;
  c.iio = true;
  c.syspath = dev.string();
  c.devnode = node.string();
  return c;
}

// event7 of the HP driver: its folder holds `device/name`.
inline AccelCandidate make_evdev_tree(const std::filesystem::path& root) {
  const auto dev = root / "sys/class/input/event7";
  write_file(dev / "device/name", "ST LIS3LV02DL Accelerometer\n");
  std::filesystem::create_directories(root / "dev/input");
  const auto node = root / "dev/input/event7";
  ::mkfifo(node.c_str(), 0600);
  AccelCandidate c;
  c.iio = false;
  c.syspath = dev.string();
  c.devnode = node.string();
  c.accelerometer_property = true;
  c.bus = "";
  return c;
}

// One IIO scan record per reading: x, y, z in 1 mg units, 2 bytes of padding, the time in ns.
inline std::string iio_records(const std::vector<AccelSample>& samples) {
  std::string out;
  for (const AccelSample& s : samples) {
    unsigned char record[16] = {};
    const float values[3] = {s.x, s.y, s.z};
    for (int i = 0; i < 3; ++i) {
      const auto raw = static_cast<std::int16_t>(std::lround(values[i] / kIioScale));
      record[i * 2] = static_cast<unsigned char>(raw & 0xff);
      record[i * 2 + 1] = static_cast<unsigned char>((raw >> 8) & 0xff);
    }
    const auto ns = static_cast<std::int64_t>(std::llround(s.t * 1e9));
    for (int i = 0; i < 8; ++i) record[8 + i] = static_cast<unsigned char>((ns >> (8 * i)) & 0xff);
    out.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  return out;
}

// The events of an input device reporting in mg (resolution 1000 a g): the axes that changed,
// then SYN_REPORT.
inline std::string evdev_records(const std::vector<AccelSample>& samples) {
  std::string out;
  const auto put = [&](double t, int type, int code, int value) {
    input_event event{};
    event.input_event_sec = static_cast<decltype(event.input_event_sec)>(t);
    event.input_event_usec =
        static_cast<decltype(event.input_event_usec)>(std::llround((t - std::floor(t)) * 1e6));
    event.type = static_cast<unsigned short>(type);
    event.code = static_cast<unsigned short>(code);
    event.value = value;
    out.append(reinterpret_cast<const char*>(&event), sizeof event);
  };
  int last[3] = {0, 0, 1000};
  for (const AccelSample& s : samples) {
    const float values[3] = {s.x, s.y, s.z};
    for (int axis = 0; axis < 3; ++axis) {
      const int value = static_cast<int>(std::lround(values[axis] / kStandardGravity * 1000));
      if (value != last[axis]) put(s.t, EV_ABS, axis, value);
      last[axis] = value;
    }
    put(s.t, EV_SYN, SYN_REPORT, 0);
  }
  return out;
}

// Writes all of `bytes` into the pipe and closes it: the device's end. False at once when no
// reader has the pipe open.
inline bool feed_pipe(const std::filesystem::path& node, const std::string& bytes) {
  const int fd = ::open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    at += static_cast<std::size_t>(written);
  }
  ::close(fd);
  return at == bytes.size();
}

// The device's end of the pipe, held open while it lives: what is written reaches the reader and
// the stream goes on, as a device's does between its readings.
class PipeWriter {
 public:
  // Fails (`ok` false) at once when no reader has the pipe open.
  explicit PipeWriter(const std::filesystem::path& node)
      : fd_(::open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  ~PipeWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool write(const std::string& bytes) {
    std::size_t at = 0;
    while (fd_ >= 0 && at < bytes.size()) {
      const ssize_t written = ::write(fd_, bytes.data() + at, bytes.size() - at);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      at += static_cast<std::size_t>(written);
    }
    return at == bytes.size();
  }

 private:
  int fd_;
};

}  // namespace tamboro::testing

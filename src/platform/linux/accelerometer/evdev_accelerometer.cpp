/*
 * Opens an input device's event node and turns its records into readings in m/s². The opening
 * function first asks for each axis's resolution and present value, then hands the descriptor and
 * a callback to a reader thread, where that callback works on the axis state. Axis events only
 * update the state; a report event makes a reading of it.
 */
#include "platform/linux/accelerometer/evdev_accelerometer.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/linux/accelerometer/accel_fd_reader.h"
#include "platform/linux/accelerometer/iio_accelerometer.h"

namespace tamboro {
namespace {

constexpr int kMilliG = 1000;
constexpr double kEventsPerReading = 4;

class EvdevStream final : public AccelStream {
 public:
  std::unique_ptr<AccelFdReader> reader;
};

// Turns records into readings; lives on the reader thread.
struct Frames {
  std::array<double, 3> per_unit{};  // m/s² per raw unit, by axis
  std::array<int, 3> raw{};
  bool dropped = false;
  std::vector<AccelSample> out;

  void take(const input_event& event) {
    // ABS_X, ABS_Y and ABS_Z are 0, 1 and 2, so the code doubles as the array index, and the bound
    // keeps other axes from writing past it.
    if (event.type == EV_ABS && event.code <= ABS_Z) {
      raw[event.code] = event.value;
    } else if (event.type == EV_SYN && event.code == SYN_DROPPED) {
      dropped = true;
    } else if (event.type == EV_SYN && event.code == SYN_REPORT) {
      // The report that closes a gap is swallowed, while axis values taken during it stay in raw
      // for the next reading.
      if (dropped) {
        dropped = false;
        return;
      }
      out.push_back({static_cast<double>(event.input_event_sec) +
                         static_cast<double>(event.input_event_usec) * 1e-6,
                     static_cast<float>(raw[0] * per_unit[0]),
                     static_cast<float>(raw[1] * per_unit[1]),
                     static_cast<float>(raw[2] * per_unit[2])});
    }
  }
};

}  // namespace

std::optional<AxisInfo> query_axis_info(int fd, int axis) {
  input_absinfo info{};
  if (::ioctl(fd, EVIOCGABS(axis), &info) < 0) return std::nullopt;
  return AxisInfo{info.value, info.resolution};
}

Result<std::unique_ptr<AccelStream>> open_evdev_accelerometer(const AccelDevice& device,
                                                              AccelCallbacks callbacks,
                                                              const AxisInfoQuery& axis_info) {
  UniqueFd fd(::open(device.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(device.node + ": " + std::strerror(errno));
  // The readings' times on the clock that never jumps; a pipe has no clock to set.
  int clock = CLOCK_MONOTONIC;
  (void)::ioctl(fd.get(), EVIOCSCLOCKID, &clock);
  auto frames = std::make_shared<Frames>();
  for (int axis = ABS_X; axis <= ABS_Z; ++axis) {
    // An empty query counts as an axis that does not answer: without a scale no reading could be
    // converted, so opening fails.
    const std::optional<AxisInfo> info = axis_info ? axis_info(fd.get(), axis) : std::nullopt;
    if (!info) return fail(device.node + " does not tell its axes");
    // With a resolution of 256, a raw 256 is one g, about 9.8 m/s²; with 0, it takes a raw 1000.
    const int units_per_g = info->resolution > 0 ? info->resolution : kMilliG;
    frames->per_unit[axis] = kStandardGravity / units_per_g;
    // The kernel sends an axis only when its value changes, so one at rest would read 0 until it
    // moved.
    frames->raw[axis] = info->value;
  }
  auto on_records = [frames, on_samples = std::move(callbacks.on_samples)](
                        std::span<const std::uint8_t> bytes) {
    frames->out.clear();
    // Only whole records are taken: 60 bytes of 24-byte records give those at 0 and 24.
    for (std::size_t at = 0; at + sizeof(input_event) <= bytes.size(); at += sizeof(input_event)) {
      input_event event;
      // Copied out, as the bytes need not be aligned for an input_event.
      std::memcpy(&event, bytes.data() + at, sizeof event);
      frames->take(event);
    }
    if (on_samples && !frames->out.empty()) on_samples(frames->out);
  };
  auto stream = std::make_unique<EvdevStream>();
  // An input device tells no rate: it is held to the highest one an IIO sensor is asked for, each
  // reading up to four events (three axes and the report).
  TAMBORO_TRY(reader,
              AccelFdReader::start(std::move(fd), sizeof(input_event),
                                   flood_limit(kAccelMaxRate * kEventsPerReading), device.node,
                                   std::move(on_records), std::move(callbacks.on_error)));
  stream->reader = std::move(*reader);
  return std::unique_ptr<AccelStream>(std::move(stream));
}

}  // namespace tamboro

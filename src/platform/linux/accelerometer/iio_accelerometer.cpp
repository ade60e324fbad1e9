#include "platform/linux/accelerometer/iio_accelerometer.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "detector/accel/iio_scan.h"
#include "platform/linux/accelerometer/accel_fd_reader.h"
#include "platform/linux/accelerometer/accel_sysfs.h"

namespace tamboro {
namespace {

namespace fs = std::filesystem;

// Newer kernels keep a buffer's attributes and elements in buffer0/, older ones in buffer/ and
// scan_elements/ (which newer ones still offer).
fs::path buffer_dir(const fs::path& dev) {
  std::error_code error;
  return fs::is_directory(dev / "buffer", error) ? dev / "buffer" : dev / "buffer0";
}

fs::path scan_dir(const fs::path& dev) {
  std::error_code error;
  return fs::is_directory(dev / "scan_elements", error) ? dev / "scan_elements" : dev / "buffer0";
}

// The first of these attributes that can be read.
std::optional<std::string> first_of(const fs::path& dir, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (auto text = read_attribute(dir / name)) return text;
  return std::nullopt;
}

Result<ScanChannel> read_channel(const fs::path& dev, const fs::path& scan, const char* prefix,
                                 ScanAxis axis) {
  const std::string p = prefix;
  const auto index = first_of(scan, {(p + "_index").c_str()});
  const auto type_text = first_of(scan, {(p + "_type").c_str()});
  if (!index || !type_text) return fail("the scan element " + p + " is missing");
  TAMBORO_TRY(type, parse_scan_type(*type_text));
  ScanChannel channel;
  channel.axis = axis;
  channel.type = *type;
  const auto position = parse_attribute_number(*index);
  if (!position) return fail("unreadable scan element index of " + p);
  channel.index = static_cast<int>(*position);
  if (axis == ScanAxis::Timestamp) return channel;
  const auto scale = first_of(dev, {(p + "_scale").c_str(), "in_accel_scale"});
  const auto offset = first_of(dev, {(p + "_offset").c_str(), "in_accel_offset"});
  const auto scale_value = scale ? parse_attribute_number(*scale) : std::nullopt;
  if (!scale_value) return fail("the accelerometer has no readable scale (in_accel_scale)");
  channel.scale = *scale_value;
  if (offset) channel.offset = parse_attribute_number(*offset).value_or(0.0);
  return channel;
}

// Only x, y, z and the timestamp go into the records.
Result<void> choose_elements(const fs::path& scan) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(scan, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with("_en")) continue;
    const bool wanted = name == "in_accel_x_en" || name == "in_accel_y_en" ||
                        name == "in_accel_z_en" || name == "in_timestamp_en";
    auto written = write_attribute(entry.path(), wanted ? "1" : "0");
    if (!written && wanted) return written;
  }
  if (error) return fail(scan.string() + ": " + error.message());
  return {};
}

// The rate the sensor delivers at, after asking for the highest one up to kAccelMaxRate; 0 when it
// tells none that a sensor could run at (iio_scan.h).
double choose_rate(const fs::path& dev) {
  for (const char* prefix : {"in_accel_", ""}) {
    const fs::path current = dev / (std::string(prefix) + "sampling_frequency");
    const auto available =
        read_attribute(dev / (std::string(prefix) + "sampling_frequency_available"));
    if (available) {
      if (auto rate = choose_sampling_frequency(*available, kAccelMaxRate))
        (void)write_attribute(current, attribute_number(*rate));
    }
    if (auto now = read_attribute(current))
      if (auto rate = parse_sampling_frequency(*now)) return *rate;
  }
  return 0;
}

// How many readings the buffer gathers before it wakes the reader: about kAccelWakeEvery's
// worth, and at least one (a rate the sensor does not tell counts as a slow one).
std::size_t readings_per_wake(double rate) {
  const long readings = std::lround(rate * static_cast<double>(kAccelWakeEvery.count()) / 1000.0);
  return readings >= 1 ? static_cast<std::size_t>(readings) : 1;
}

// A HID sensor hub's accelerometer reports nothing until it has a trigger: its own, named
// "<name>-dev<N>" for iio:deviceN.
void attach_own_trigger(const fs::path& dev, const std::string& name) {
  const auto current = read_attribute(dev / "trigger" / "current_trigger");
  if (!current || !current->empty()) return;
  const std::string file = dev.filename().string();
  const std::string own = name + "-dev" +
                          file.substr(file.find_first_of("0123456789") == std::string::npos
                                          ? file.size()
                                          : file.find_first_of("0123456789"));
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dev.parent_path(), error)) {
    if (!entry.path().filename().string().starts_with("trigger")) continue;
    if (read_attribute(entry.path() / "name") == own)
      (void)write_attribute(dev / "trigger" / "current_trigger", own);
  }
}

class IioStream final : public AccelStream {
 public:
  IioStream(fs::path enable, bool steady) : enable_(std::move(enable)), steady_(steady) {}
  ~IioStream() override {
    reader_.reset();
    (void)write_attribute(enable_, "0");
  }
  bool steady() const override { return steady_; }
  std::unique_ptr<AccelFdReader> reader_;

 private:
  fs::path enable_;
  bool steady_;
};

}  // namespace

Result<void> check_iio_access(const AccelDevice& device) {
  const fs::path dev = device.syspath;
  if (auto ok = check_access(buffer_dir(dev) / "enable", true); !ok) return ok;
  if (auto ok = check_access(scan_dir(dev) / "in_accel_x_en", true); !ok) return ok;
  return check_access(device.node, false);
}

Result<std::unique_ptr<AccelStream>> open_iio_accelerometer(const AccelDevice& device,
                                                            AccelCallbacks callbacks) {
  const fs::path dev = device.syspath;
  // The device file first: only one reader may hold it, and whoever holds it owns the buffer.
  UniqueFd fd(::open(device.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == EBUSY)
      return fail(device.node + " is in use by another program (a sensor service, for one)");
    return fail(device.node + ": " + std::strerror(errno));
  }
  const fs::path enable = buffer_dir(dev) / "enable";
  TAMBORO_TRY(off, write_attribute(enable, "0"));
  TAMBORO_TRY(chosen, choose_elements(scan_dir(dev)));

  std::vector<ScanChannel> channels;
  const std::pair<const char*, ScanAxis> wanted[] = {
      {"in_accel_x", ScanAxis::X}, {"in_accel_y", ScanAxis::Y}, {"in_accel_z", ScanAxis::Z}};
  for (const auto& [prefix, axis] : wanted) {
    TAMBORO_TRY(channel, read_channel(dev, scan_dir(dev), prefix, axis));
    channels.push_back(*channel);
  }
  if (read_attribute(scan_dir(dev) / "in_timestamp_en").value_or("0") == "1")
    if (auto stamp = read_channel(dev, scan_dir(dev), "in_timestamp", ScanAxis::Timestamp))
      channels.push_back(*stamp);
  TAMBORO_TRY(layout, ScanLayout::make(std::move(channels)));

  const double rate = choose_rate(dev);
  if (!layout->has_timestamp() && rate <= 0)
    return fail("the accelerometer tells neither its rate nor the time of its readings");
  (void)write_attribute(dev / "in_accel_hysteresis", "0");  // report every reading, not changes
  // A sensor keeps a hysteresis it would not give up (its settings not the user's to change):
  // it then reports only changes, so its silence is no stall.
  const auto hysteresis = read_attribute(dev / "in_accel_hysteresis");
  const bool steady = !hysteresis || parse_attribute_number(*hysteresis).value_or(1) == 0;
  attach_own_trigger(dev, read_attribute(dev / "name").value_or(""));
  if (auto length = read_attribute(buffer_dir(dev) / "length");
      length && parse_attribute_number(*length).value_or(0) < 64)
    (void)write_attribute(buffer_dir(dev) / "length", "256");
  // Woken once for every few readings rather than for each: at 1 kHz, 250 times a second
  // instead of 1000, for at most 4 ms more before a slap is decided. Kernels before 4.2 have no
  // watermark and wake the reader at every reading.
  (void)write_attribute(buffer_dir(dev) / "watermark", std::to_string(readings_per_wake(rate)));
  if (auto on = write_attribute(enable, "1"); !on)
    return fail("cannot start the accelerometer's buffer: " + on.error());

  auto stream = std::make_unique<IioStream>(enable, steady);
  auto decoded = std::make_shared<std::vector<AccelSample>>();
  auto count = std::make_shared<std::uint64_t>(0);
  auto on_records = [layout = *layout, rate, decoded, count,
                     on_samples =
                         std::move(callbacks.on_samples)](std::span<const std::uint8_t> bytes) {
    decoded->clear();
    for (std::size_t at = 0; at + layout.record_size <= bytes.size(); at += layout.record_size) {
      const double fallback = rate > 0 ? static_cast<double>(*count) / rate : 0;
      decoded->push_back(layout.decode(bytes.data() + at, fallback));
      ++*count;
    }
    if (on_samples) on_samples(*decoded);
  };
  // A sensor that tells no rate is held to the highest one it could have been asked for.
  TAMBORO_TRY(reader,
              AccelFdReader::start(std::move(fd), layout->record_size,
                                   flood_limit(rate > 0 ? rate : kAccelMaxRate), device.node,
                                   std::move(on_records), std::move(callbacks.on_error)));
  stream->reader_ = std::move(*reader);
  return std::unique_ptr<AccelStream>(std::move(stream));
}

}  // namespace tamboro

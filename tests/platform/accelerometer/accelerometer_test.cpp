// The accelerometer's readers on fake devices (accelerometer_fixture.h) through the real code:
// the IIO set-up and buffer (and the rates it takes from the device), the evdev records, the
// built-in rule, the permission check, a device that floods, and the detector service handing
// over to the microphone when the device goes and back when udev announces it again, and looking
// for it only then.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "detector/accel/accel_detector.h"
#include "detector/detector_service.h"
#include "detector/mic/mic_detector.h"
#include "platform/accelerometer/accelerometer_fixture.h"
#include "platform/linux/accelerometer/accel_fd_reader.h"
#include "platform/linux/accelerometer/accel_sysfs.h"
#include "platform/linux/accelerometer/linux_accelerometer.h"
#include "support/accel_traces.h"
#include "support/fake_audio_capture.h"
#include "support/log_capture.h"
#include "support/numeric_locale.h"

namespace tamboro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A laptop turned, its lid opened, picked up and set down, with two slaps among them.
std::vector<AccelSample> busy_desk(double rate) {
  AccelScene scene;
  scene.add({AccelEvent::Tilt, 0.3, 40, 0.6})
      .add({AccelEvent::Slap, 1.2, 6})
      .add({AccelEvent::Lid, 1.5, 90, 1.2})
      .add({AccelEvent::Step, 3.0, 25})
      .add({AccelEvent::PickUp, 3.3, 2.5, 1.0})
      .add({AccelEvent::Slap, 4.6, 8});
  return scene.render(rate, 5.0);
}

// The service over the real accelerometer on a fake tree and a fake microphone, counting slaps
// and following the device in use.
class AccelerometerTest : public ::testing::Test {
 protected:
  // `watch` gets the device handler; its looks without arrival events come every 20 ms, so that
  // one taken without need shows at once.
  // `on_level` gets the level meter's readings.
  void spawn(LinuxAccelerometerOptions options = {}, DetectorWatch watch = {},
             LevelHandler on_level = {}) {
    if (!options.list) options.list = [this] { return devices_.list(); };
    if (!options.watch_arrivals)
      options.watch_arrivals = [this](ArrivalHandler handler) {
        return devices_.watch(std::move(handler));
      };
    port_ = make_linux_accelerometer(options);
    watch.on_device = [this](const std::string& device) {
      std::lock_guard lock(mutex_);
      devices_seen_.push_back(device);
      // On the detector thread, between its looks: what it had listed when the device changed.
      listings_seen_.push_back(devices_.listings());
      changed_.notify_all();
    };
    watch.accelerometer_recheck = 20ms;
    auto owner = DetectorHandle::spawn(
        [this](const Slap& slap) {
          std::lock_guard lock(mutex_);
          forces_.push_back(slap.force);
          changed_.notify_all();
        },
        DetectorSet{std::make_shared<MicDetector>(capture_),
                    std::make_shared<AccelerometerDetector>(port_)},
        20ms, std::move(on_level), std::move(watch));
    ASSERT_TRUE(owner) << owner.error();
    owner_ = std::move(*owner);
  }
  void TearDown() override { owner_.stop(); }

  // Waits for the device in use to be named `device` (a generous bound guards a hang).
  bool wait_for_device(const std::string& device) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, 10s, [&] { return !devices_seen_.empty() && devices_seen_.back() == device; });
  }
  // How many listings there had been when the device in use was first named `device`.
  std::size_t listings_when(const std::string& device) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < devices_seen_.size(); ++i)
      if (devices_seen_[i] == device) return listings_seen_[i];
    return 0;
  }
  std::size_t slaps() {
    std::lock_guard lock(mutex_);
    return forces_.size();
  }

  TempDir root_;
  FakeDeviceList devices_;
  std::shared_ptr<FakeAudioCapture> capture_ = std::make_shared<FakeAudioCapture>();
  std::shared_ptr<AccelerometerPort> port_;
  DetectorHandle::Owner owner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> devices_seen_;
  std::vector<std::size_t> listings_seen_;
  std::vector<float> forces_;
  std::vector<InputLevel> levels_;
};

constexpr const char* kMicrophone = "microphone (Fake microphone)";

// The axes of an input device that counts in milli-g, as the lis3lv02d driver does.
std::optional<AxisInfo> lis3_axis(int, int axis) {
  return AxisInfo{axis == ABS_Z ? 1000 : 0, 1000};
}

// With no arrival, the microphone that stands in is never interrupted by a look for the
// accelerometer: the stall watch (300 ms without a buffer) is the clock that bounds the wait.
TEST_F(AccelerometerTest, WhileNothingArrivesTheAccelerometerIsNotLookedFor) {
  devices_.add(make_iio_tree(root_.path()));
  devices_.set_present(false);
  DetectorWatch watch;
  watch.stall_after = 300ms;
  spawn({}, watch);
  DetectorHandle(owner_).start(DetectionMode::Accelerometer, 0.075f, 300);
  ASSERT_TRUE(wait_for_device(kMicrophone));
  ASSERT_TRUE(devices_.wait_for_watch());
  ASSERT_TRUE(wait_for_device(""));
  EXPECT_EQ(listings_when(""), listings_when(kMicrophone));
}

// udev announces a device before its rules have run: the look right away finds nothing readable
// yet, the one after the settle delay finds it. A burst of announcements changes nothing.
TEST_F(AccelerometerTest, AnAccelerometerAnnouncedBeforeItCanBeReadIsTakenOnceItHasSettled) {
  const AccelCandidate iio = make_iio_tree(root_.path());
  devices_.add(iio);
  devices_.set_present(false);
  DetectorWatch watch;
  watch.arrival_settle = 50ms;
  spawn({}, watch);
  DetectorHandle(owner_).start(DetectionMode::Accelerometer, 0.075f, 300);
  ASSERT_TRUE(wait_for_device(kMicrophone));
  ASSERT_TRUE(devices_.wait_for_watch());
  devices_.present_from_listing(2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(devices_.announce());
  ASSERT_TRUE(wait_for_device("accelerometer accel_3d (IIO, " + iio.devnode + ")"));
  EXPECT_TRUE(capture_->wait_for_open_streams(0));
  // On the accelerometer, nothing is watched for.
  EXPECT_TRUE(devices_.wait_for_watch(false));
}

// Where udev's events cannot be had, or their watch ends, one line says so and the accelerometer
// is looked for now and then instead.
TEST_F(AccelerometerTest, WithoutArrivalEventsTheAccelerometerIsLookedForNowAndThen) {
  const struct {
    const char* name;
    bool refused;  // else the watch ends while it runs
  } cases[] = {{"no udev events", true}, {"the watch ends", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const AccelCandidate iio = make_iio_tree(root.path());
    FakeDeviceList devices;
    devices.add(iio);
    devices.set_present(false);
    if (c.refused) devices.refuse("netlink is not available");
    LogCapture log;
    std::mutex mutex;
    std::condition_variable changed;
    std::string device_in_use;
    DetectorWatch watch;
    watch.on_device = [&](const std::string& device) {
      std::lock_guard lock(mutex);
      device_in_use = device;
      changed.notify_all();
    };
    watch.accelerometer_recheck = 20ms;
    auto owner = DetectorHandle::spawn(
        [](const Slap&) {},
        DetectorSet{std::make_shared<MicDetector>(capture_),
                    std::make_shared<AccelerometerDetector>(make_linux_accelerometer(
                        {.list = [&] { return devices.list(); },
                         .watch_arrivals = [&](ArrivalHandler h) { return devices.watch(h); }}))},
        20ms, {}, watch);
    ASSERT_TRUE(owner) << owner.error();
    const auto wait_for = [&](const std::string& device) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, 10s, [&] { return device_in_use == device; });
    };
    DetectorHandle(*owner).start(DetectionMode::Accelerometer, 0.075f, 300);
    ASSERT_TRUE(wait_for(kMicrophone));
    if (!c.refused) {
      ASSERT_TRUE(devices.wait_for_watch());
      ASSERT_TRUE(devices.announce(ArrivalNews::WatchEnded));
    }
    ASSERT_TRUE(log.wait_for("Accelerometer arrivals cannot be watched")) << log.text();
    devices.set_present(true);
    ASSERT_TRUE(wait_for("accelerometer accel_3d (IIO, " + iio.devnode + ")"));
    owner->stop();
    EXPECT_EQ(log.count_containing("cannot be watched"), 1u) << log.text();
  }
}

std::string attribute(const fs::path& path) {
  return read_attribute(path).value_or("<unreadable>");
}

TEST_F(AccelerometerTest, AnIioAccelerometerIsSetUpReadAndHandsOverToTheMicrophoneWhenItGoes) {
  const AccelCandidate iio = make_iio_tree(root_.path());
  devices_.add(iio);
  LogCapture log;
  spawn();
  DetectorHandle(owner_).start(DetectionMode::Accelerometer, 0.075f, 300);
  const std::string in_use = "accelerometer accel_3d (IIO, " + iio.devnode + ")";
  ASSERT_TRUE(wait_for_device(in_use));
  const fs::path dev = iio.syspath;
  EXPECT_EQ(attribute(dev / "buffer/enable"), "1");
  for (const char* element : {"in_accel_x_en", "in_accel_y_en", "in_accel_z_en", "in_timestamp_en"})
    EXPECT_EQ(attribute(dev / "scan_elements" / element), "1") << element;
  EXPECT_EQ(attribute(dev / "scan_elements/in_rot_quaternion_en"), "0");
  EXPECT_EQ(attribute(dev / "sampling_frequency"), "400");  // the highest up to 1 kHz
  EXPECT_EQ(attribute(dev / "in_accel_hysteresis"), "0");
  EXPECT_EQ(attribute(dev / "buffer/length"), "256");
  EXPECT_EQ(attribute(dev / "buffer/watermark"), "2");  // about 4 ms of readings at 400 Hz
  EXPECT_EQ(attribute(dev / "trigger/current_trigger"), "accel_3d-dev0");

  // The device goes away once its readings are read: the microphone takes over with one line.
  devices_.set_present(false);
  ASSERT_TRUE(feed_pipe(iio.devnode, iio_records(busy_desk(400))));
  ASSERT_TRUE(wait_for_device("microphone (Fake microphone)"));
  EXPECT_EQ(slaps(), 2u);
  EXPECT_EQ(log.count_containing("Accelerometer lost: " + iio.devnode + " is gone"), 1u)
      << log.text();
  EXPECT_EQ(log.count_containing("No accelerometer found"), 0u) << log.text();
  EXPECT_EQ(attribute(dev / "buffer/enable"), "0");

  // It comes back and udev says so: the accelerometer takes over again, and the microphone is
  // closed.
  ASSERT_TRUE(devices_.wait_for_watch());
  devices_.set_present(true);
  ASSERT_TRUE(devices_.announce());
  ASSERT_TRUE(wait_for_device(in_use));
  EXPECT_TRUE(capture_->wait_for_open_streams(0));
  AccelScene one;
  one.add({AccelEvent::Slap, 0.5, 6});
  ASSERT_TRUE(feed_pipe(iio.devnode, iio_records(one.render(400, 1.0))));
  ASSERT_TRUE(wait_for_device("microphone (Fake microphone)"));
  EXPECT_EQ(slaps(), 3u);
}

// A device's end that delivers without end, as fast as it is read: `chunk` again and again into
// `fd` (non-blocking, and never without a reader) until the flood is destroyed.
class Flood {
 public:
  Flood(int fd, std::string chunk)
      : thread_([this, fd, chunk = std::move(chunk)] {
          while (!stop_.load()) {
            if (::write(fd, chunk.data(), chunk.size()) >= 0 || errno == EINTR) continue;
            if (errno != EAGAIN) return;
            pollfd room{fd, POLLOUT, 0};
            (void)::poll(&room, 1, 10);
          }
        }) {}
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  ~Flood() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A laptop at rest for a second, as IIO records at 400 Hz.
std::string resting_second() {
  return iio_records(AccelScene().render(400, 1.0));
}

// The reader ends a device that delivers thousands of times its rate, as it ends one that is gone.
TEST(AccelFdReader, ADeviceThatFloodsEndsTheStreamWithAnError) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd device_end(ends[1]);
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::string> errors;
  std::size_t records = 0;
  auto reader = AccelFdReader::start(
      UniqueFd(ends[0]), 16, flood_limit(400), "the flooding device",
      [&](std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(mutex);
        records += bytes.size() / 16;
      },
      [&](std::string_view error) {
        std::lock_guard lock(mutex);
        errors.emplace_back(error);
        ended.notify_all();
      });
  ASSERT_TRUE(reader) << reader.error();
  const Flood flood(device_end.get(), resting_second());
  std::unique_lock lock(mutex);
  ASSERT_TRUE(ended.wait_for(lock, 10s, [&] { return !errors.empty(); }))
      << records << " records read and no end";
  EXPECT_EQ(errors, std::vector<std::string>{"the flooding device delivers far more than its rate "
                                             "(over 5696 records in 1 s)"});
  EXPECT_GT(records, 0u) << "what came before the flood was read";
}

// A device that floods is dropped with one line, and the microphone takes over, as from a device
// that is gone.
TEST_F(AccelerometerTest, AnAccelerometerThatFloodsHandsOverToTheMicrophone) {
  const AccelCandidate iio = make_iio_tree(root_.path());
  devices_.add(iio);
  LogCapture log;
  spawn();
  DetectorHandle(owner_).start(DetectionMode::Accelerometer, 0.075f, 300);
  ASSERT_TRUE(wait_for_device("accelerometer accel_3d (IIO, " + iio.devnode + ")"));
  // Held open for reading too, so that the device's end never finds the pipe without a reader.
  const UniqueFd device_end(::open(iio.devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(device_end.get(), 0) << std::strerror(errno);
  const Flood flood(device_end.get(), resting_second());
  ASSERT_TRUE(wait_for_device(kMicrophone)) << log.text();
  EXPECT_EQ(log.count_containing("Accelerometer lost: " + iio.devnode +
                                 " delivers far more than its rate (over 5696 records in 1 s), "
                                 "using mic"),
            1u)
      << log.text();
  EXPECT_EQ(attribute(fs::path(iio.syspath) / "buffer/enable"), "0");
}

// Rates a device offers and reports outside 1 … 10 000 Hz are no rates: nothing is asked of the
// device for them, and the buffer wakes the reader as for a sensor that tells no rate.
TEST(IioRates, OnlyARateASensorCouldRunAtIsTakenFromTheDevice) {
  struct Case {
    const char* text;        // in sampling_frequency and sampling_frequency_available
    const char* rate_after;  // sampling_frequency once the buffer runs
    const char* watermark;   // readings gathered for each wake
  };
  const Case cases[] = {
      {"100", "100", "1"},     {"1000", "1000", "4"}, {"12.5", "12.5", "1"}, {"1e18", "1e18", "1"},
      {"20000", "20000", "1"}, {"inf", "inf", "1"},   {"nan", "nan", "1"},   {"-5", "-5", "1"},
      {"0", "0", "1"},         {"abc", "abc", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir root;
    const AccelCandidate iio = make_iio_tree(root.path());
    const fs::path dev = iio.syspath;
    write_file(dev / "sampling_frequency", std::string(c.text) + "\n");
    write_file(dev / "sampling_frequency_available", std::string(c.text) + "\n");
    write_file(dev / "buffer/watermark", "9\n");
    FakeDeviceList list;
    list.add(iio);
    auto port = make_linux_accelerometer({.list = [&] { return list.list(); }});
    const auto device = port->find();
    ASSERT_TRUE(device) << device.error();
    auto stream = port->open(*device, {});
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(attribute(dev / "sampling_frequency"), c.rate_after);
    EXPECT_EQ(attribute(dev / "buffer/watermark"), c.watermark);
  }
}

// GTK sets the process's locale from the environment; sysfs reads only a decimal point.
TEST(AttributeNumber, IsWrittenWithAPointWhateverTheLocale) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{400, "400"}, {12.5, "12.5"}, {0.5, "0.5"}, {1600, "1600"}, {3.125, "3.125"}};
  for (const char* name : testing::kCommaDecimalLocales) {
    SCOPED_TRACE(name);
    const testing::NumericLocale scope(name);
    ASSERT_TRUE(scope.set);
    for (const auto& c : cases) EXPECT_EQ(attribute_number(c.value), c.text);
  }
}

TEST_F(AccelerometerTest, AnInputAccelerometerIsReadFromItsEventRecords) {
  const AccelCandidate evdev = make_evdev_tree(root_.path());
  devices_.add(evdev);
  LogCapture log;
  spawn({.list = {}, .axis_info = lis3_axis});
  DetectorHandle(owner_).start(DetectionMode::Accelerometer, 0.075f, 300);
  ASSERT_TRUE(
      wait_for_device("accelerometer ST LIS3LV02DL Accelerometer (input, " + evdev.devnode + ")"));
  // A driver that reports at 100 Hz.
  ASSERT_TRUE(feed_pipe(evdev.devnode, evdev_records(busy_desk(100))));
  ASSERT_TRUE(wait_for_device("microphone (Fake microphone)"));
  EXPECT_EQ(slaps(), 2u);
  EXPECT_EQ(log.count_containing("Accelerometer lost: "), 1u) << log.text();
}

// While the page is in view, the meter shows what the accelerometer feels: the slap between two
// readings counts, at its level in the sensitivity's unit, and the marker is the slider's.
TEST_F(AccelerometerTest, TheLevelMeterShowsTheAccelerometersJolts) {
  const AccelCandidate evdev = make_evdev_tree(root_.path());
  devices_.add(evdev);
  spawn({.list = {}, .axis_info = lis3_axis}, {}, [this](const InputLevel& level) {
    std::lock_guard lock(mutex_);
    levels_.push_back(level);
    changed_.notify_all();
  });
  DetectorHandle(owner_).show_level(true);
  DetectorHandle(owner_).start(DetectionMode::Accelerometer, 0.075f, 300);
  ASSERT_TRUE(
      wait_for_device("accelerometer ST LIS3LV02DL Accelerometer (input, " + evdev.devnode + ")"));
  PipeWriter device(evdev.devnode);
  ASSERT_TRUE(device.ok());
  AccelScene one;
  one.add({AccelEvent::Slap, 0.5, 6});
  ASSERT_TRUE(device.write(evdev_records(one.render(100, 1.0))));
  std::unique_lock lock(mutex_);
  ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] {
    return std::any_of(levels_.begin(), levels_.end(),
                       [](const InputLevel& l) { return l.counted; });
  }));
  ASSERT_EQ(forces_.size(), 1u);
  const InputLevel counted =
      *std::find_if(levels_.begin(), levels_.end(), [](const InputLevel& l) { return l.counted; });
  EXPECT_GE(counted.rms, 0.075f) << "past the sensitivity, as the slap was";
  EXPECT_EQ(counted.threshold, 0.0f);
}

// An input device reports only what changed, so a laptop at rest may send nothing for long: its
// silence is no stall. An IIO buffer delivers at its sampling frequency: silent, it has stalled,
// and is released and opened again.
TEST_F(AccelerometerTest, OnlyAnIioAccelerometerThatFallsSilentCountsAsStalled) {
  LogCapture log;
  const AccelCandidate evdev = make_evdev_tree(root_.path() / "input");
  devices_.add(evdev);
  DetectorWatch watch;
  watch.stall_after = 100ms;
  spawn({.list = {}, .axis_info = lis3_axis}, watch);
  DetectorHandle(owner_).start(DetectionMode::Accelerometer, 0.075f, 300);
  const std::string input_in_use =
      "accelerometer ST LIS3LV02DL Accelerometer (input, " + evdev.devnode + ")";
  ASSERT_TRUE(wait_for_device(input_in_use));

  // The IIO one starts later with the same stall time: once it has stalled, the input device has
  // been silent for longer.
  const AccelCandidate iio = make_iio_tree(root_.path() / "iio");
  FakeDeviceList iio_list;
  iio_list.add(iio);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> iio_devices;
  DetectorWatch iio_watch;
  iio_watch.stall_after = 100ms;
  iio_watch.on_device = [&](const std::string& device) {
    std::lock_guard lock(mutex);
    iio_devices.push_back(device);
    changed.notify_all();
  };
  auto iio_owner = DetectorHandle::spawn(
      [](const Slap&) {},
      DetectorSet{std::make_shared<MicDetector>(capture_),
                  std::make_shared<AccelerometerDetector>(
                      make_linux_accelerometer({.list = [&] { return iio_list.list(); }}))},
      20ms, {}, iio_watch);
  ASSERT_TRUE(iio_owner) << iio_owner.error();
  DetectorHandle(*iio_owner).start(DetectionMode::Accelerometer, 0.075f, 300);
  const std::string iio_in_use = "accelerometer accel_3d (IIO, " + iio.devnode + ")";
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] {
      return iio_devices.size() >= 3 && iio_devices[1].empty() && iio_devices[2] == iio_in_use;
    })) << log.text();
    EXPECT_EQ(iio_devices[0], iio_in_use);
  }
  iio_owner->stop();
  EXPECT_TRUE(log.wait_for("Accelerometer stalled: no readings for 100 ms")) << log.text();

  // The input device still runs: its next reading is heard.
  PipeWriter device(evdev.devnode);
  ASSERT_TRUE(device.ok());
  AccelScene one;
  one.add({AccelEvent::Slap, 0.5, 6});
  ASSERT_TRUE(device.write(evdev_records(one.render(100, 1.0))));
  std::unique_lock lock(mutex_);
  ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return forces_.size() == 1; }));
  EXPECT_EQ(devices_seen_, std::vector<std::string>{input_in_use});
}

TEST_F(AccelerometerTest, OnlyTheLaptopsOwnAccelerometerIsTakenAndTheBaseOneFirst) {
  const AccelCandidate lid = make_iio_tree(root_.path() / "lid");
  write_file(fs::path(lid.syspath) / "label", "accel-display\n");
  const AccelCandidate base = make_iio_tree(root_.path() / "base");
  write_file(fs::path(base.syspath) / "location", "base\n");
  AccelCandidate phone = make_iio_tree(root_.path() / "phone");
  phone.on_usb = true;
  AccelCandidate controller = make_evdev_tree(root_.path() / "pad");
  controller.bus = "bluetooth";
  devices_.add(phone);
  devices_.add(controller);
  devices_.add(lid);
  devices_.add(base);
  spawn();
  const auto found = port_->find();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->node, base.devnode);

  FakeDeviceList others;
  others.add(phone);
  others.add(controller);
  const auto none = make_linux_accelerometer({.list = [&] { return others.list(); }})->find();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no accelerometer on this machine");
}

// What `find` says to a user who may not read the device: run in a child without root's powers
// when the test runs as root (who may read anything).
std::string find_as_ordinary_user(AccelerometerPort& port, const fs::path& tree) {
  if (::geteuid() != 0) {
    const auto found = port.find();
    return found ? "found " + found->node : found.error();
  }
  for (const auto& entry : fs::recursive_directory_iterator(tree))
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755));
  fs::permissions(tree, fs::perms(0755));
  for (fs::path up = tree.parent_path(); up != up.root_path(); up = up.parent_path())
    fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    std::string text = "cannot leave root";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      const auto found = port.find();
      text = found ? "found " + found->node : found.error();
    }
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char chunk[512];
  for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, got);
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

TEST_F(AccelerometerTest, ADeviceTheUserMayNotReadIsReportedWithTheFileAndWhatToDo) {
  const AccelCandidate iio = make_iio_tree(root_.path());
  for (const auto& entry : fs::recursive_directory_iterator(root_.path()))
    if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms(0644));
  fs::permissions(iio.devnode, fs::perms(0600));  // the kernel's default: root only
  devices_.add(iio);
  spawn();
  const std::string said = find_as_ordinary_user(*port_, root_.path());
  EXPECT_EQ(said, "cannot read the accelerometer accel_3d (IIO, " + iio.devnode +
                      "): " + fs::path(iio.syspath).string() +
                      "/buffer/enable: Permission denied (Tamboro may not read the "
                      "accelerometer: see Accelerometer in the README)");
}

}  // namespace
}  // namespace tamboro::testing

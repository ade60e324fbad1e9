#pragma once
// What a slap detector is: something that, given the start values, runs until it is stopped and
// calls the slap handler for every slap it recognises.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio/audio_capture.h"
#include "detector/input_level.h"
#include "settings/value_types.h"
#include "util/arrival_watch.h"
#include "util/result.h"

namespace tamboro {

// A recognised slap: how hard it was (0..1, the playback level) and its loudness as the analysis
// measured it, the value the sensitivity is compared with (an rms, 0..1).
struct Slap {
  float force = 0.0f;
  float level = 0.0f;
};

// Called once per recognised slap, on the capture thread. Callable from any thread; one handler
// serves every stream the detector service starts.
using SlapHandler = std::function<void(const Slap& slap)>;

// The values a detector starts with.
struct DetectorValues {
  float sensitivity = kDefaultSensitivity;
  std::uint64_t cooldown_ms = kDefaultCooldownMs;
  MicAnalysis analysis = MicAnalysis::Classic;
  friend bool operator==(const DetectorValues&, const DetectorValues&) = default;
};

// How a stream delivers: steadily (a microphone, an IIO buffer), so that one silent for a while
// has stalled; or only when its values change (an input device), so that silence says nothing.
enum class StreamDelivery { Steady, OnChange };

// A running detector: its input stream (the microphone's, the accelerometer's), its `running`
// flag, the level its buffers show, the device it reads, as people name it, and how the stream
// delivers.
// Stopping clears the flag first, so a buffer whose analysis begins afterwards is ignored, then
// releases the stream, which ends capture. Stopping twice does nothing; destruction stops. A
// default-made one is empty (nothing runs).
class ActiveDetector {
 public:
  ActiveDetector() = default;
  template <class Stream>
  ActiveDetector(std::unique_ptr<Stream> stream, std::shared_ptr<std::atomic<bool>> running,
                 std::shared_ptr<InputLevelMeter> meter = nullptr, std::string device = {},
                 StreamDelivery delivery = StreamDelivery::Steady)
      : stream_(std::move(stream)),
        running_(std::move(running)),
        meter_(std::move(meter)),
        device_(std::move(device)),
        delivery_(delivery) {}
  ActiveDetector(ActiveDetector&&) noexcept = default;
  ActiveDetector& operator=(ActiveDetector&& other) noexcept {
    if (this != &other) {
      stop();
      stream_ = std::move(other.stream_);
      running_ = std::move(other.running_);
      meter_ = std::move(other.meter_);
      device_ = std::move(other.device_);
      delivery_ = other.delivery_;
    }
    return *this;
  }
  ActiveDetector(const ActiveDetector&) = delete;
  ActiveDetector& operator=(const ActiveDetector&) = delete;
  ~ActiveDetector() { stop(); }

  bool running() const { return stream_ != nullptr; }
  // Running and its stream has reported no error.
  bool healthy() const {
    return stream_ != nullptr && running_ && running_->load(std::memory_order_acquire);
  }

  // What its buffers measure; null when nothing runs or the detector measures nothing.
  InputLevelMeter* meter() const { return stream_ ? meter_.get() : nullptr; }
  // Whether the meter's count of buffers tells a stream that stalled: it runs, has a meter and
  // delivers steadily.
  bool watched_for_stalls() const {
    return meter() != nullptr && delivery_ == StreamDelivery::Steady;
  }

  // What it listens with, e.g. "microphone (Built-in Audio)" or "accelerometer accel_3d (IIO,
  // /dev/iio:device0)"; empty when nothing runs.
  const std::string& device() const { return device_; }

  void stop() {
    if (running_) running_->store(false, std::memory_order_release);
    stream_.reset();
    running_.reset();
    meter_.reset();
    device_.clear();
  }

 private:
  // One stream only (the object moves, it is never shared): destroying it ends its capture.
  std::shared_ptr<void> stream_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<InputLevelMeter> meter_;
  std::string device_;
  StreamDelivery delivery_ = StreamDelivery::Steady;
};

// Called, on the capture thread, when a running detector's stream fails and it goes silent.
using StreamLostHandler = std::function<void()>;

class Detector {
 public:
  virtual ~Detector() = default;
  // Starts detecting; returns once the detector runs, or an error text.
  virtual Result<ActiveDetector> start(const DetectorValues& values,
                                       std::shared_ptr<const SlapHandler> on_slap,
                                       StreamLostHandler on_lost = {}) = 0;
  // Whether a start would find its device now, and which (as `device()` names it), or why not.
  // Cheap and bounded: it reads device listings, it opens nothing. Any thread.
  virtual Result<std::string> find_device() { return std::string(); }
  // Tells `on_arrival` (on a thread of its own) whenever its device may have come, until the
  // watch is destroyed; fails when its device cannot be watched for, or needs no watching.
  virtual Result<std::unique_ptr<ArrivalWatch>> watch_arrivals(ArrivalHandler /*on_arrival*/) {
    return fail(std::string("this detector's device is not watched for"));
  }
};

}  // namespace tamboro

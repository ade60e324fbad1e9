#pragma once
// What a slap detector is: something that, given the start values, runs until it is stopped and
// calls the slap handler for every slap it recognises.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/audio_capture.h"
#include "detector/input_level.h"
#include "settings/value_types.h"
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
  float sensitivity = 0.075f;
  std::uint64_t cooldown_ms = 750;
  MicAnalysis analysis = MicAnalysis::Classic;
  friend bool operator==(const DetectorValues&, const DetectorValues&) = default;
};

// A running detector: its input stream, its `running` flag and the level its buffers show.
// Stopping clears the flag first, so a buffer whose analysis begins afterwards is ignored, then
// releases the stream, which ends capture. Stopping twice does nothing; destruction stops. A
// default-made one is empty (nothing runs).
class ActiveDetector {
 public:
  ActiveDetector() = default;
  ActiveDetector(std::unique_ptr<AudioInputStream> stream,
                 std::shared_ptr<std::atomic<bool>> running,
                 std::shared_ptr<InputLevelMeter> meter = nullptr)
      : stream_(std::move(stream)), running_(std::move(running)), meter_(std::move(meter)) {}
  ActiveDetector(ActiveDetector&&) noexcept = default;
  ActiveDetector& operator=(ActiveDetector&& other) noexcept {
    if (this != &other) {
      stop();
      stream_ = std::move(other.stream_);
      running_ = std::move(other.running_);
      meter_ = std::move(other.meter_);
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

  void stop() {
    if (running_) running_->store(false, std::memory_order_release);
    stream_.reset();
    running_.reset();
    meter_.reset();
  }

 private:
  std::unique_ptr<AudioInputStream> stream_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<InputLevelMeter> meter_;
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
};

// The accelerometer means exists as a setting only: there is no such sensor to read.
class AccelerometerDetector final : public Detector {
 public:
  Result<ActiveDetector> start(const DetectorValues& values,
                               std::shared_ptr<const SlapHandler> on_slap,
                               StreamLostHandler on_lost = {}) override;
};

}  // namespace tamboro

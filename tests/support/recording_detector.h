#pragma once
// Detectors that record every start they are asked for (and whether it worked) and pass it on to
// the real ones, so tests see what the detector service did through the detector seam. Safe to
// inspect from the test's thread while the detector thread starts them.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_capture.h"
#include "detector/detector_service.h"

namespace tamboro::testing {

class DetectorStartLog {
 public:
  void add(std::string line);
  // One line per finished start, in order: "<detector> <sensitivity> <cooldown>", then " strict"
  // for the strict analysis, then " failed" when the start failed.
  std::vector<std::string> lines() const;
  // Waits (up to a generous limit) until `count` starts have finished.
  bool wait_for(std::size_t count,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

class RecordingDetector final : public Detector {
 public:
  RecordingDetector(std::string name, std::shared_ptr<Detector> inner,
                    std::shared_ptr<DetectorStartLog> log)
      : name_(std::move(name)), inner_(std::move(inner)), log_(std::move(log)) {}

  Result<ActiveDetector> start(const DetectorValues& values,
                               std::shared_ptr<const SlapHandler> on_slap,
                               StreamLostHandler on_lost = {}) override;
  Result<std::string> find_device() override { return inner_->find_device(); }
  Result<std::unique_ptr<ArrivalWatch>> watch_arrivals(ArrivalHandler on_arrival) override {
    return inner_->watch_arrivals(std::move(on_arrival));
  }

 private:
  std::string name_;
  std::shared_ptr<Detector> inner_;
  std::shared_ptr<DetectorStartLog> log_;
};

// The app's detectors over this capture, each recording into `log`.
DetectorSet recording_detectors(std::shared_ptr<AudioCapture> capture,
                                std::shared_ptr<DetectorStartLog> log);

}  // namespace tamboro::testing

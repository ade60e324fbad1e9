#pragma once
// The accelerometer detector: reads the built-in accelerometer (accelerometer_port.h) and runs
// the jolt decision (jolt_analysis.h) on every reading, on the stream's reader thread.
//
// Without a port, or when the port finds no accelerometer, a start fails with
// "no accelerometer on this machine" (the detector service then uses the microphone). A running
// stream that fails writes "Accelerometer lost: <why>, using mic" and tells whoever started it.

#include <memory>

#include "detector/accel/accelerometer_port.h"
#include "detector/detector.h"

namespace tamboro {

class AccelerometerDetector final : public Detector {
 public:
  explicit AccelerometerDetector(std::shared_ptr<AccelerometerPort> port = nullptr)
      : port_(std::move(port)) {}

  Result<ActiveDetector> start(const DetectorValues& values,
                               std::shared_ptr<const SlapHandler> on_slap,
                               StreamLostHandler on_lost = {}) override;
  Result<std::string> find_device() override;
  Result<std::unique_ptr<ArrivalWatch>> watch_arrivals(ArrivalHandler on_arrival) override;

 private:
  std::shared_ptr<AccelerometerPort> port_;
};

}  // namespace tamboro

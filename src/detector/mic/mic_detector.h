#pragma once
// The microphone detector: opens the default input and runs the slap analysis on every buffer,
// on the capture thread. With the app's playback echo, a slap must be louder than what our own
// sounds could be at the microphone (echo_gate.h).

#include <memory>

#include "audio/audio_capture.h"
#include "audio/playback_echo.h"
#include "detector/detector.h"

namespace tamboro {

class MicDetector final : public Detector {
 public:
  explicit MicDetector(std::shared_ptr<AudioCapture> capture,
                       std::shared_ptr<PlaybackEcho> echo = nullptr)
      : capture_(std::move(capture)), echo_(std::move(echo)) {}

  // Writes "MicDetector: Using input device: …" and "MicDetector: Config: …" as the device is
  // opened. Every start begins with a fresh analysis state (a new warm-up) of the chosen kind.
  Result<ActiveDetector> start(const DetectorValues& values,
                               std::shared_ptr<const SlapHandler> on_slap,
                               StreamLostHandler on_lost = {}) override;
  // The capture's news of inputs that may have appeared (AudioCapture::watch_inputs).
  Result<std::unique_ptr<ArrivalWatch>> watch_arrivals(ArrivalHandler on_arrival) override {
    return capture_->watch_inputs(std::move(on_arrival));
  }

 private:
  std::shared_ptr<AudioCapture> capture_;
  std::shared_ptr<PlaybackEcho> echo_;
};

}  // namespace tamboro

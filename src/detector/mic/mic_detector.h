#pragma once
// The microphone detector: opens the default input and runs the slap analysis on every buffer,
// on the capture thread.

#include <memory>

#include "audio/audio_capture.h"
#include "detector/detector.h"

namespace tamboro {

class MicDetector final : public Detector {
 public:
  explicit MicDetector(std::shared_ptr<AudioCapture> capture) : capture_(std::move(capture)) {}

  // Writes "MicDetector: Using input device: …" and "MicDetector: Config: …" as the device is
  // opened. Every start begins with a fresh analysis state (a new warm-up) of the chosen kind.
  Result<ActiveDetector> start(const DetectorValues& values,
                               std::shared_ptr<const SlapHandler> on_slap,
                               StreamLostHandler on_lost = {}) override;

 private:
  std::shared_ptr<AudioCapture> capture_;
};

}  // namespace tamboro

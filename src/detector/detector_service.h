#pragma once
// The detector service: one thread ("tamboro-detect") that owns at most one running detector and
// obeys commands.
//
// `Start` always restarts (the running detector is stopped, a fresh one with a fresh warm-up is
// started); `Stop` stops it. Choosing the accelerometer on a machine without one runs the
// microphone detector instead. A failed start is logged and leaves detection off until the next
// `Start`. When the owner is destroyed and the last handle is gone, the thread stops the running
// detector and ends.

#include <cstdint>
#include <memory>
#include <variant>

#include "audio/audio_capture.h"
#include "detector/detector.h"
#include "settings/value_types.h"
#include "util/result.h"
#include "util/worker.h"

namespace tamboro {

struct DetectorCmd {
  struct Start {
    DetectionMode mode = DetectionMode::Microphone;
    float sensitivity = 0.075f;
    std::uint64_t cooldown_ms = 750;
  };
  struct Stop {};

  DetectorCmd(Start start) : value(start) {}  // NOLINT: a command is either variant
  DetectorCmd(Stop stop) : value(stop) {}     // NOLINT

  std::variant<Start, Stop> value;
};

// The detectors a `Start` can choose from.
struct DetectorSet {
  std::shared_ptr<Detector> microphone;
  std::shared_ptr<Detector> accelerometer;
};

// The microphone detector on this capture, and the accelerometer detector.
DetectorSet default_detectors(std::shared_ptr<AudioCapture> capture);

// The sending end of the service's queue; cheap to copy. Sends never block and are dropped once
// the thread has ended.
class DetectorHandle {
 public:
  using Owner = Worker<DetectorCmd>;

  // Starts the service thread, or fails with the system's text.
  static Result<Owner> spawn(SlapHandler on_slap, DetectorSet detectors);

  DetectorHandle() = default;  // sends nowhere
  explicit DetectorHandle(const Owner& owner) : sender_(owner.sender()) {}

  void send(DetectorCmd cmd) const { sender_.send(std::move(cmd)); }
  void start(DetectionMode mode, float sensitivity, std::uint64_t cooldown_ms) const {
    send(DetectorCmd::Start{mode, sensitivity, cooldown_ms});
  }
  void stop() const { send(DetectorCmd::Stop{}); }

 private:
  Sender<DetectorCmd> sender_{nullptr};
};

}  // namespace tamboro

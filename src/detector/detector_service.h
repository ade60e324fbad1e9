#pragma once
// The detector service: one thread ("tamboro-detect") that owns at most one running detector and
// obeys commands.
//
// `Start` always restarts (the running detector is stopped, a fresh one with a fresh warm-up is
// started); `Stop` stops it. Choosing the accelerometer on a machine without one runs the
// microphone detector instead. A failed start is logged and leaves detection off until the next
// `Start`. A stream that fails while detection is wanted (the microphone unplugged, the sound
// server restarted) is started again after 1 s, then 2, 4 … up to every 30 s until it runs,
// quietly, with one line once it does. When the owner is destroyed and the last handle is gone,
// the thread stops the running detector and ends.

#include <chrono>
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
  // Sent by the running detector's stream when it fails; the service's own.
  struct StreamLost {};

  DetectorCmd(Start start) : value(start) {}     // NOLINT: a command is one of the variants
  DetectorCmd(Stop stop) : value(stop) {}        // NOLINT
  DetectorCmd(StreamLost lost) : value(lost) {}  // NOLINT

  std::variant<Start, Stop, StreamLost> value;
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

  // Starts the service thread, or fails with the system's text. `first_retry` is the wait before
  // a failed stream is started again; it doubles up to 30 times as long.
  static Result<Owner> spawn(SlapHandler on_slap, DetectorSet detectors,
                             std::chrono::milliseconds first_retry = std::chrono::seconds(1));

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

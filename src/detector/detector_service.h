#pragma once
// The detector service: one thread that owns at most one running detector and obeys commands.
//
// `Start` always restarts (the running detector is stopped, a fresh one with a fresh warm-up is
// started); `Stop` stops it. Choosing the accelerometer runs the microphone detector, since no
// accelerometer can be read. A failed start is logged and leaves detection off until the next
// `Start`. When the last handle is gone the thread stops the running detector and ends.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "audio/audio_capture.h"
#include "detector/detector.h"
#include "settings/value_types.h"
#include "util/channel.h"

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

// The sending end of the service's queue; cheap to copy. Sends never block and are dropped once
// the thread has ended.
class DetectorHandle {
 public:
  // Starts the service thread. `capture` opens the microphone for every start. `ended`, when
  // given, is answered as the thread's very last act, after it has stopped the running detector
  // and released the handler and the capture (tests wait on it). `handled`, when given, is told
  // every command once the thread has carried it out (tests see what was sent, Stop included).
  static DetectorHandle spawn(SlapHandler on_slap, std::shared_ptr<AudioCapture> capture,
                              std::optional<ReplySender<bool>> ended = std::nullopt,
                              std::function<void(const DetectorCmd&)> handled = {});

  void send(DetectorCmd cmd) const { sender_.send(std::move(cmd)); }
  void start(DetectionMode mode, float sensitivity, std::uint64_t cooldown_ms) const {
    send(DetectorCmd::Start{mode, sensitivity, cooldown_ms});
  }
  void stop() const { send(DetectorCmd::Stop{}); }

 private:
  explicit DetectorHandle(Sender<DetectorCmd> sender) : sender_(std::move(sender)) {}

  Sender<DetectorCmd> sender_;
};

}  // namespace tamboro

#include "detector/detector_service.h"

#include <algorithm>
#include <optional>

#include "detector/mic/mic_detector.h"
#include "util/log.h"

namespace tamboro {
namespace {

using Clock = std::chrono::steady_clock;

// Starts what a Start asks for; a failure is logged unless `quiet` (a retry).
ActiveDetector start_for_mode(const DetectorCmd::Start& cmd,
                              const std::shared_ptr<const SlapHandler>& on_slap,
                              const DetectorSet& detectors, const StreamLostHandler& on_lost,
                              bool quiet) {
  if (cmd.mode == DetectionMode::Accelerometer) {
    auto started =
        detectors.accelerometer->start(cmd.cooldown_ms, on_slap, cmd.sensitivity, on_lost);
    if (started) return std::move(*started);
    if (!quiet) {
      log_line("Accelerometer detector unavailable: " + started.error());
      log_line("No accelerometer found, using mic");
    }
  }
  auto started = detectors.microphone->start(cmd.cooldown_ms, on_slap, cmd.sensitivity, on_lost);
  if (started) return std::move(*started);
  if (!quiet) log_line("Failed to start microphone detector: " + started.error());
  return {};
}

class Service {
 public:
  Service(Receiver<DetectorCmd> commands, std::shared_ptr<const SlapHandler> on_slap,
          DetectorSet detectors, std::chrono::milliseconds first_retry)
      : commands_(std::move(commands)),
        on_slap_(std::move(on_slap)),
        detectors_(std::move(detectors)),
        first_retry_(first_retry),
        retry_delay_(first_retry) {
    // The stream's error handler tells this thread through its own queue, without keeping it.
    on_lost_ = [self = commands_.weak_sender()] { self.send(DetectorCmd::StreamLost{}); };
  }

  void run() {
    for (;;) {
      auto cmd = retry_at_ ? commands_.recv_until(*retry_at_) : commands_.recv();
      if (cmd) {
        handle(*cmd);
      } else if (commands_.closed()) {
        break;
      } else {
        retry();
      }
    }
    running_.stop();
  }

 private:
  void handle(const DetectorCmd& cmd) {
    if (std::holds_alternative<DetectorCmd::StreamLost>(cmd.value)) {
      // A late report from a stream already replaced changes nothing.
      if (!wanted_ || !running_.running() || running_.healthy()) return;
      running_.stop();
      retry_delay_ = first_retry_;
      retry_at_ = Clock::now() + retry_delay_;
      return;
    }
    // Either command first stops what runs, so at most one stream is ever open.
    running_.stop();
    retry_at_.reset();
    wanted_.reset();
    if (const auto* start = std::get_if<DetectorCmd::Start>(&cmd.value)) {
      wanted_ = *start;
      running_ = start_for_mode(*start, on_slap_, detectors_, on_lost_, false);
    }
  }

  void retry() {
    retry_at_.reset();
    if (!wanted_) return;
    running_ = start_for_mode(*wanted_, on_slap_, detectors_, on_lost_, true);
    if (running_.running()) {
      log_line("Slap detection runs again");
      return;
    }
    retry_delay_ = std::min(retry_delay_ * 2, first_retry_ * 30);
    retry_at_ = Clock::now() + retry_delay_;
  }

  Receiver<DetectorCmd> commands_;
  std::shared_ptr<const SlapHandler> on_slap_;
  DetectorSet detectors_;
  StreamLostHandler on_lost_;
  const std::chrono::milliseconds first_retry_;
  std::chrono::milliseconds retry_delay_;
  std::optional<DetectorCmd::Start> wanted_;  // what runs, or should, while detection is on
  ActiveDetector running_;                    // empty at first, and after a failed start
  std::optional<Clock::time_point> retry_at_;
};

}  // namespace

DetectorSet default_detectors(std::shared_ptr<AudioCapture> capture) {
  return {std::make_shared<MicDetector>(std::move(capture)),
          std::make_shared<AccelerometerDetector>()};
}

Result<DetectorHandle::Owner> DetectorHandle::spawn(SlapHandler on_slap, DetectorSet detectors,
                                                    std::chrono::milliseconds first_retry) {
  auto handler = std::make_shared<const SlapHandler>(std::move(on_slap));
  return Owner::start(
      "tamboro-detect", [handler = std::move(handler), detectors = std::move(detectors),
                         first_retry](Receiver<DetectorCmd> commands) mutable {
        // The handler and the capture go with the service, not with the owner.
        Service(std::move(commands), std::move(handler), std::move(detectors), first_retry).run();
      });
}

}  // namespace tamboro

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
  const DetectorValues values{cmd.sensitivity, cmd.cooldown_ms, cmd.analysis};
  if (cmd.mode == DetectionMode::Accelerometer) {
    auto started = detectors.accelerometer->start(values, on_slap, on_lost);
    if (started) return std::move(*started);
    if (!quiet) {
      log_line("Accelerometer detector unavailable: " + started.error());
      log_line("No accelerometer found, using mic");
    }
  }
  auto started = detectors.microphone->start(values, on_slap, on_lost);
  if (started) return std::move(*started);
  if (!quiet) log_line("Failed to start microphone detector: " + started.error());
  return {};
}

class Service {
 public:
  Service(Receiver<DetectorCmd> commands, std::shared_ptr<const SlapHandler> on_slap,
          DetectorSet detectors, std::chrono::milliseconds first_retry, LevelHandler on_level)
      : commands_(std::move(commands)),
        on_slap_(std::move(on_slap)),
        detectors_(std::move(detectors)),
        on_level_(std::move(on_level)),
        first_retry_(first_retry),
        retry_delay_(first_retry) {
    // The stream's error handler tells this thread through its own queue, without keeping it.
    on_lost_ = [self = commands_.weak_sender()] { self.send(DetectorCmd::StreamLost{}); };
  }

  void run() {
    for (;;) {
      const std::optional<Clock::time_point> wake = next_wake();
      auto cmd = wake ? commands_.recv_until(*wake) : commands_.recv();
      if (cmd) {
        handle(*cmd);
      } else if (commands_.closed()) {
        break;
      } else {
        if (retry_at_ && Clock::now() >= *retry_at_) retry();
        if (level_at_ && Clock::now() >= *level_at_) read_level();
      }
    }
    running_.stop();
  }

 private:
  // The earlier of the retry and the next meter reading; nothing when neither is due.
  std::optional<Clock::time_point> next_wake() {
    const bool metering = show_level_ && on_level_ && running_.meter() != nullptr;
    if (!metering) {
      level_at_.reset();
    } else if (!level_at_) {
      level_at_ = Clock::now() + kLevelInterval;
    }
    if (retry_at_ && level_at_) return std::min(*retry_at_, *level_at_);
    return retry_at_ ? retry_at_ : level_at_;
  }

  void read_level() {
    level_at_ = Clock::now() + kLevelInterval;
    InputLevelMeter* meter = running_.meter();
    if (!meter) return;
    if (const std::optional<InputLevel> level = meter->take()) on_level_(*level);
  }

  void handle(const DetectorCmd& cmd) {
    if (const auto* show = std::get_if<DetectorCmd::ShowLevel>(&cmd.value)) {
      show_level_ = show->wanted;
      return;
    }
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
  LevelHandler on_level_;
  bool show_level_ = false;
  std::optional<Clock::time_point> level_at_;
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
                                                    std::chrono::milliseconds first_retry,
                                                    LevelHandler on_level) {
  auto handler = std::make_shared<const SlapHandler>(std::move(on_slap));
  return Owner::start("tamboro-detect",
                      [handler = std::move(handler), detectors = std::move(detectors), first_retry,
                       on_level = std::move(on_level)](Receiver<DetectorCmd> commands) mutable {
                        // The handlers and the capture go with the service, not with the owner.
                        Service(std::move(commands), std::move(handler), std::move(detectors),
                                first_retry, std::move(on_level))
                            .run();
                      });
}

}  // namespace tamboro

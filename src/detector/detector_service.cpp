#include "detector/detector_service.h"

#include "detector/mic/mic_detector.h"
#include "util/log.h"

namespace tamboro {
namespace {

ActiveDetector start_microphone(const DetectorCmd::Start& cmd,
                                const std::shared_ptr<const SlapHandler>& on_slap,
                                Detector& microphone) {
  auto started = microphone.start(cmd.cooldown_ms, on_slap, cmd.sensitivity);
  if (!started) {
    log_line("Failed to start microphone detector: " + started.error());
    return {};
  }
  return std::move(*started);
}

ActiveDetector start_for_mode(const DetectorCmd::Start& cmd,
                              const std::shared_ptr<const SlapHandler>& on_slap,
                              const DetectorSet& detectors) {
  if (cmd.mode == DetectionMode::Accelerometer) {
    auto started = detectors.accelerometer->start(cmd.cooldown_ms, on_slap, cmd.sensitivity);
    if (started) return std::move(*started);
    log_line("Accelerometer detector unavailable: " + started.error());
    log_line("No accelerometer found, using mic");
  }
  return start_microphone(cmd, on_slap, *detectors.microphone);
}

void run_service(Receiver<DetectorCmd> commands, const std::shared_ptr<const SlapHandler>& on_slap,
                 const DetectorSet& detectors) {
  ActiveDetector running;  // empty at first, and after a failed start
  while (std::optional<DetectorCmd> cmd = commands.recv()) {
    // Either command first stops what runs, so at most one stream is ever open.
    running.stop();
    if (const auto* start = std::get_if<DetectorCmd::Start>(&cmd->value))
      running = start_for_mode(*start, on_slap, detectors);
  }
}

}  // namespace

DetectorSet default_detectors(std::shared_ptr<AudioCapture> capture) {
  return {std::make_shared<MicDetector>(std::move(capture)),
          std::make_shared<AccelerometerDetector>()};
}

Result<DetectorHandle::Owner> DetectorHandle::spawn(SlapHandler on_slap, DetectorSet detectors) {
  auto handler = std::make_shared<const SlapHandler>(std::move(on_slap));
  return Owner::start("tamboro-detect",
                      [handler = std::move(handler),
                       detectors = std::move(detectors)](Receiver<DetectorCmd> commands) mutable {
                        run_service(std::move(commands), handler, detectors);
                        // The handler and the capture go with the thread, not with the owner.
                        handler.reset();
                        detectors = {};
                      });
}

}  // namespace tamboro

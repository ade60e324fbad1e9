#include "detector/detector_service.h"

#include <thread>

#include "detector/mic/mic_detector.h"
#include "util/log.h"

namespace tamboro {
namespace {

ActiveDetector start_microphone(const DetectorCmd::Start& cmd,
                                const std::shared_ptr<const SlapHandler>& on_slap,
                                const std::shared_ptr<AudioCapture>& capture) {
  auto started = MicDetector(capture).start(cmd.cooldown_ms, on_slap, cmd.sensitivity);
  if (!started) {
    log_line("Failed to start microphone detector: " + started.error());
    return {};
  }
  return std::move(*started);
}

ActiveDetector start_for_mode(const DetectorCmd::Start& cmd,
                              const std::shared_ptr<const SlapHandler>& on_slap,
                              const std::shared_ptr<AudioCapture>& capture) {
  if (cmd.mode == DetectionMode::Accelerometer) {
    auto started = AccelerometerDetector().start(cmd.cooldown_ms, on_slap, cmd.sensitivity);
    if (started) return std::move(*started);
    log_line("Accelerometer detector unavailable: " + started.error());
    log_line("No accelerometer found, using mic");
  }
  return start_microphone(cmd, on_slap, capture);
}

void run_service(Receiver<DetectorCmd> commands, std::shared_ptr<const SlapHandler> on_slap,
                 std::shared_ptr<AudioCapture> capture,
                 const std::function<void(const DetectorCmd&)>& handled) {
  ActiveDetector running;  // empty at first, and after a failed start
  while (std::optional<DetectorCmd> cmd = commands.recv()) {
    // Either command first stops what runs, so at most one stream is ever open.
    running.stop();
    if (const auto* start = std::get_if<DetectorCmd::Start>(&cmd->value)) {
      running = start_for_mode(*start, on_slap, capture);
    }
    if (handled) handled(*cmd);
  }
  running.stop();
}

}  // namespace

DetectorHandle DetectorHandle::spawn(SlapHandler on_slap, std::shared_ptr<AudioCapture> capture,
                                     std::optional<ReplySender<bool>> ended,
                                     std::function<void(const DetectorCmd&)> handled) {
  auto [sender, receiver] = make_channel<DetectorCmd>();
  auto shared_handler = std::make_shared<const SlapHandler>(std::move(on_slap));
  // Detached: the service lives as long as any handle does; `ended` tells when it is gone.
  std::thread([commands = std::move(receiver), handler = std::move(shared_handler),
               capture = std::move(capture), ended = std::move(ended),
               handled = std::move(handled)]() mutable {
    run_service(std::move(commands), std::move(handler), std::move(capture), handled);
    if (ended) ended->send(true);
  }).detach();
  return DetectorHandle(std::move(sender));
}

}  // namespace tamboro

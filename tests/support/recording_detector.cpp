/*
 * Wraps the real detectors so that each start is passed on and then noted as one line in a shared
 * log. Other threads can wait on the log's condition variable, which is signalled after each added
 * line.
 */
#include "support/recording_detector.h"

#include <sstream>

namespace tamboro::testing {

void DetectorStartLog::add(std::string line) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  changed_.notify_all();
}

std::vector<std::string> DetectorStartLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool DetectorStartLog::wait_for(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return lines_.size() >= count; });
}

Result<ActiveDetector> RecordingDetector::start(const DetectorValues& values,
                                                std::shared_ptr<const SlapHandler> on_slap,
                                                StreamLostHandler on_lost) {
  auto started = inner_->start(values, std::move(on_slap), std::move(on_lost));
  std::ostringstream line;
  // With sensitivity 5 and cooldown 300, a strict microphone start that fails gives "microphone 5
  // 300 strict failed".
  line << name_ << ' ' << values.sensitivity << ' ' << values.cooldown_ms
       << (values.analysis == MicAnalysis::Strict ? " strict" : "") << (started ? "" : " failed");
  // Added once the inner start has returned, so a waiter that sees the line knows the outcome is
  // settled.
  log_->add(line.str());
  return started;
}

DetectorSet recording_detectors(std::shared_ptr<AudioCapture> capture,
                                std::shared_ptr<DetectorStartLog> log) {
  DetectorSet real = default_detectors(std::move(capture));
  // Both wrappers share one log, so its order runs across the two detectors.
  return {std::make_shared<RecordingDetector>("microphone", real.microphone, log),
          std::make_shared<RecordingDetector>("accelerometer", real.accelerometer, log)};
}

}  // namespace tamboro::testing

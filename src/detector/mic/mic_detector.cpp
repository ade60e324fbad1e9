#include "detector/mic/mic_detector.h"

#include <mutex>
#include <string>

#include "detector/mic/mic_analysis.h"
#include "util/log.h"

namespace tamboro {
namespace {

// Everything one stream's data handler owns. The state is touched only by the handler, under
// its lock; the lock is never held while logging or calling the slap handler.
struct StreamAnalysis {
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<const SlapHandler> on_slap;
  MicParams params;
  std::mutex mutex;
  MicState state;

  void on_buffer(const float* samples, std::size_t sample_count, int channels) {
    if (!running->load(std::memory_order_acquire)) return;
    const std::optional<BufferLevel> level = measure_first_channel(samples, sample_count, channels);
    if (!level) return;
    BufferVerdict verdict;
    {
      std::lock_guard lock(mutex);
      verdict = judge_level(state, params, *level, MicClock::now());
    }
    if (!verdict.slap) return;
    // This runs on the capture library's thread: a failing handler (or an allocation in the log
    // line) loses this one slap, never the stream or the process.
    try {
      log_line(trigger_line(verdict));
      if (on_slap && *on_slap) (*on_slap)(verdict.force);
    } catch (...) {
    }
  }
};

std::string debug_rendering(const Result<std::string>& name) {
  if (name) return "Ok(\"" + *name + "\")";
  return "Err(\"" + name.error() + "\")";
}

}  // namespace

Result<ActiveDetector> MicDetector::start(std::uint64_t cooldown_ms,
                                          std::shared_ptr<const SlapHandler> on_slap,
                                          float sensitivity, StreamLostHandler on_lost) {
  auto analysis = std::make_shared<StreamAnalysis>();
  analysis->running = std::make_shared<std::atomic<bool>>(true);
  analysis->on_slap = std::move(on_slap);
  analysis->params = MicParams::make(sensitivity, cooldown_ms);
  analysis->state = MicState::fresh(sensitivity, MicClock::now());

  CaptureCallbacks callbacks;
  callbacks.on_device = [](const Result<std::string>& name) {
    log_line("MicDetector: Using input device: " + debug_rendering(name));
  };
  callbacks.on_config = [](const InputConfig& config) {
    log_line("MicDetector: Config: " + describe(config));
  };
  callbacks.on_data = [analysis](const float* samples, std::size_t count, int channels) {
    analysis->on_buffer(samples, count, channels);
  };
  // The stream is not rebuilt here: it stays silent, also with a backend that would go on
  // delivering buffers after reporting an error, and whoever started it is told.
  callbacks.on_error = [running = analysis->running,
                        on_lost = std::move(on_lost)](std::string_view error) {
    // Only the first error of a stream counts.
    if (!running->exchange(false, std::memory_order_acq_rel)) return;
    try {
      log_line("Audio input error: " + std::string(error));
      if (on_lost) on_lost();
    } catch (...) {
    }
  };

  auto opened = capture_->open_default_input(std::move(callbacks));
  if (!opened) return fail(opened.error());
  return ActiveDetector(std::move(opened->stream), analysis->running);
}

}  // namespace tamboro

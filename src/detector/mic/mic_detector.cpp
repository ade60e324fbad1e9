#include "detector/mic/mic_detector.h"

#include <mutex>
#include <optional>
#include <string>

#include "detector/mic/echo_gate.h"
#include "detector/mic/slap_analysis.h"
#include "util/log.h"

namespace tamboro {
namespace {

// Everything one stream's data handler owns. The analysis is made anew once the device's
// configuration is known (on the opening thread, before the first buffer) and then touched only
// by the handler, under its lock, as is the echo gate; the lock is never held while logging or
// calling the slap handler.
struct StreamAnalysis {
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<const SlapHandler> on_slap;
  std::shared_ptr<InputLevelMeter> meter = std::make_shared<InputLevelMeter>();
  DetectorValues values;
  std::mutex mutex;
  std::optional<SlapAnalysis> analysis;
  std::optional<EchoGate> echo;

  void start_analysis(int sample_rate) {
    std::lock_guard lock(mutex);
    analysis.emplace(values.analysis, values.sensitivity, values.cooldown_ms, sample_rate,
                     MicClock::now());
  }

  void on_buffer(const float* samples, std::size_t sample_count, int channels) {
    if (!running->load(std::memory_order_acquire)) return;
    SlapVerdict verdict;
    {
      std::lock_guard lock(mutex);
      if (!analysis) return;
      const MicClock::time_point now = MicClock::now();
      verdict = analysis->analyse(samples, sample_count, channels, now, echo->expected_peak(now));
      echo->heard(samples, sample_count, channels);
    }
    meter->note(
        {verdict.rms, verdict.noise_floor, verdict.threshold, verdict.crest, verdict.counted});
    if (!verdict.slap) return;
    // This runs on the capture library's thread: a failing handler (or an allocation in the log
    // line) loses this one slap, never the stream or the process.
    try {
      log_line(verdict.trigger_line());
      if (on_slap && *on_slap) (*on_slap)(Slap{verdict.force, verdict.level});
    } catch (...) {
    }
  }
};

// The rate a capture that reports no configuration is taken to deliver.
constexpr int kAssumedSampleRate = 48000;

std::string debug_rendering(const Result<std::string>& name) {
  if (name) return "Ok(\"" + *name + "\")";
  return "Err(\"" + name.error() + "\")";
}

}  // namespace

Result<ActiveDetector> MicDetector::start(const DetectorValues& values,
                                          std::shared_ptr<const SlapHandler> on_slap,
                                          StreamLostHandler on_lost) {
  auto analysis = std::make_shared<StreamAnalysis>();
  analysis->running = std::make_shared<std::atomic<bool>>(true);
  analysis->on_slap = std::move(on_slap);
  analysis->values = values;
  analysis->echo.emplace(echo_);
  analysis->start_analysis(kAssumedSampleRate);

  CaptureCallbacks callbacks;
  callbacks.on_device = [](const Result<std::string>& name) {
    log_line("MicDetector: Using input device: " + debug_rendering(name));
  };
  callbacks.on_config = [analysis](const InputConfig& config) {
    log_line("MicDetector: Config: " + describe(config));
    analysis->start_analysis(config.sample_rate);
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

  TAMBORO_TRY(opened, capture_->open_default_input(std::move(callbacks)));
  return ActiveDetector(
      std::move(opened->stream), analysis->running, analysis->meter,
      "microphone" +
          (opened->device_name.empty() ? std::string() : " (" + opened->device_name + ")"));
}

}  // namespace tamboro

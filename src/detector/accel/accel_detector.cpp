#include "detector/accel/accel_detector.h"

#include <mutex>
#include <string>

#include "detector/accel/jolt_analysis.h"
#include "detector/accel/jolt_level.h"
#include "util/log.h"
#include "util/text.h"

namespace tamboro {
namespace {

// What one stream's reader owns: the decision, touched on the reader thread only (the lock
// guards against a stream implementation that calls from more than one), never held while
// logging or calling the slap handler. Each batch of readings is one note on the level meter,
// whose only writer is the reader.
struct JoltStream {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<const SlapHandler> on_slap;
  std::shared_ptr<InputLevelMeter> meter = std::make_shared<InputLevelMeter>();
  std::mutex mutex;
  JoltAnalysis analysis;

  JoltStream(const DetectorValues& values, std::shared_ptr<const SlapHandler> handler)
      : on_slap(std::move(handler)), analysis(values.sensitivity, values.cooldown_ms) {}

  void on_samples(std::span<const AccelSample> samples) {
    JoltLevel level;
    for (const AccelSample& sample : samples) {
      if (!running->load(std::memory_order_acquire)) return;
      std::optional<Jolt> jolt;
      {
        std::lock_guard lock(mutex);
        jolt = analysis.feed(sample);
        level.add(analysis.jolt(), jolt);
      }
      if (jolt) report(*jolt);
    }
    if (!samples.empty()) meter->note(level.level());
  }

  void report(const Jolt& jolt) {
    // On the reader thread: a failing handler loses this one slap, never the stream.
    try {
      log_line("AccelerometerDetector: TRIGGER! peak=" + fixed_decimals(jolt.peak, 2) +
               " m/s², force=" + fixed_decimals(jolt.force, 2));
      if (on_slap && *on_slap) (*on_slap)(Slap{jolt.force, jolt.level});
    } catch (...) {
    }
  }
};

}  // namespace

Result<std::string> AccelerometerDetector::find_device() {
  if (!port_) return fail(std::string(kNoAccelerometer));
  TAMBORO_TRY(device, port_->find());
  return "accelerometer " + device->name;
}

Result<std::unique_ptr<ArrivalWatch>> AccelerometerDetector::watch_arrivals(
    ArrivalHandler on_arrival) {
  if (!port_) return fail(std::string(kNoAccelerometer));
  return port_->watch_arrivals(std::move(on_arrival));
}

Result<ActiveDetector> AccelerometerDetector::start(const DetectorValues& values,
                                                    std::shared_ptr<const SlapHandler> on_slap,
                                                    StreamLostHandler on_lost) {
  if (!port_) return fail(std::string(kNoAccelerometer));
  TAMBORO_TRY(device, port_->find());
  auto stream = std::make_shared<JoltStream>(values, std::move(on_slap));
  AccelCallbacks callbacks;
  callbacks.on_samples = [stream](std::span<const AccelSample> samples) {
    stream->on_samples(samples);
  };
  callbacks.on_error = [running = stream->running,
                        on_lost = std::move(on_lost)](std::string_view error) {
    if (!running->exchange(false, std::memory_order_acq_rel)) return;
    try {
      log_line("Accelerometer lost: " + std::string(error) + ", using mic");
      if (on_lost) on_lost();
    } catch (...) {
    }
  };
  TAMBORO_TRY(opened, port_->open(*device, std::move(callbacks)));
  log_line("AccelerometerDetector: Using " + device->name);
  // Only a stream that delivers at a steady rate is watched for stalls (an IIO buffer whose
  // hysteresis is off); an input device reports only what changed, and a laptop at rest may
  // change nothing for minutes.
  const StreamDelivery delivery =
      (*opened)->steady() ? StreamDelivery::Steady : StreamDelivery::OnChange;
  return ActiveDetector(std::move(*opened), stream->running, stream->meter,
                        "accelerometer " + device->name, delivery);
}

}  // namespace tamboro

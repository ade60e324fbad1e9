// The accelerometer's jolt decision: the CPU one second of readings costs at each sensor rate,
// and how long after a slap's first reading the slap is decided, for a slap along gravity and one
// across it (which counts once the laptop springs back).

#include <benchmark/benchmark.h>

#include "../tests/support/accel_traces.h"
#include "detector/accel/jolt_analysis.h"

namespace {

using tamboro::testing::AccelEvent;
using tamboro::testing::AccelScene;
using tamboro::testing::Vec3;

// One second on a flat desk with a slap in it, at the rate given.
std::vector<tamboro::AccelSample> one_second(double rate, Vec3 along) {
  AccelScene scene;
  scene.add({AccelEvent::Tilt, 0.1, 20, 0.5}).add({AccelEvent::Slap, 0.6013, 5, 0.05, along});
  return scene.render(rate, 1.0);
}

// Time per iteration = CPU per second of readings, "per_reading" the CPU per reading; the
// "decided" counters are the slap's latency from its first reading above the threshold to the
// decision, and from its start.
void jolt_second(benchmark::State& state, Vec3 along) {
  const double rate = static_cast<double>(state.range(0));
  const auto readings = one_second(rate, along);
  double decided_after_ms = 0;
  double from_start_ms = 0;
  for (auto _ : state) {
    tamboro::JoltAnalysis analysis(0.075f, 750);
    for (const auto& reading : readings) {
      if (auto jolt = analysis.feed(reading)) {
        decided_after_ms = (jolt->t - jolt->onset_t) * 1000;
        from_start_ms = (jolt->t - 0.6013) * 1000;
        benchmark::DoNotOptimize(jolt);
      }
    }
  }
  state.counters["readings"] = static_cast<double>(readings.size());
  state.counters["per_reading"] = benchmark::Counter(
      static_cast<double>(readings.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["decided_after_ms"] = decided_after_ms;
  state.counters["from_slap_start_ms"] = from_start_ms;
}

void BM_JoltSecond(benchmark::State& state) {
  jolt_second(state, {0, 0, 1});
}
void BM_JoltSecondAcross(benchmark::State& state) {
  jolt_second(state, {1, 0, 0});
}
BENCHMARK(BM_JoltSecond)->Arg(50)->Arg(100)->Arg(400)->Arg(1000)->Arg(1600);
BENCHMARK(BM_JoltSecondAcross)->Arg(50)->Arg(100)->Arg(400)->Arg(1000)->Arg(1600);

}  // namespace

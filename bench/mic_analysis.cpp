// Cost of the per-buffer slap analysis on the capture thread: one 512-frame buffer, mono and
// stereo. Items per second are samples handed to the analysis (all channels).
#include "detector/mic/mic_analysis.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>
#include <random>
#include <vector>

namespace {

using tamboro::MicClock;

std::vector<float> room_noise(std::size_t samples) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
  std::vector<float> buffer(samples);
  for (float& s : buffer) s = noise(random);
  return buffer;
}

// The whole analysis of one buffer as the live detector runs it, state lock included.
void BM_AnalyseBuffer(benchmark::State& bench) {
  const int channels = static_cast<int>(bench.range(0));
  const std::vector<float> buffer = room_noise(512 * static_cast<std::size_t>(channels));
  const tamboro::MicParams params = tamboro::MicParams::make(0.075f, 750);
  MicClock::time_point now{};
  tamboro::MicState state = tamboro::MicState::fresh(0.075f, now);
  std::mutex mutex;
  for (auto _ : bench) {
    auto level = tamboro::measure_first_channel(buffer.data(), buffer.size(), channels);
    benchmark::DoNotOptimize(level);
    std::lock_guard lock(mutex);
    auto verdict = tamboro::judge_level(state, params, *level, now);
    benchmark::DoNotOptimize(verdict);
    now += std::chrono::microseconds(10'667);
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(buffer.size()));
  bench.SetLabel(channels == 1 ? "512 frames mono" : "512 frames stereo");
}
BENCHMARK(BM_AnalyseBuffer)->Arg(1)->Arg(2);

}  // namespace

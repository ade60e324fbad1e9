// Cost of the per-buffer slap analysis on the capture thread: one 512-frame buffer, mono and
// stereo, for the classic and the strict analysis. Items per second are samples handed to the
// analysis (all channels).
#include "detector/mic/mic_analysis.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "detector/mic/smart_analysis.h"
#include "detector/mic/strict_analysis.h"

namespace {

using tamboro::MicClock;

std::vector<float> room_noise(std::size_t samples) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
  std::vector<float> buffer(samples);
  for (float& s : buffer) s = noise(random);
  return buffer;
}

// The room with a sharp knock at the start of its first channel.
std::vector<float> with_knock(std::vector<float> room, int channels) {
  for (std::size_t frame = 0; frame < 200; ++frame) {
    room[frame * static_cast<std::size_t>(channels)] +=
        0.8f * std::exp(-static_cast<float>(frame) / 48.0f) * (frame % 2 ? 1.0f : -1.0f);
  }
  return room;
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

// The strict analysis of one buffer, state lock included. The room noise has a knock every 50
// buffers (about every half second), so onsets are opened and decided as well.
void BM_AnalyseBufferStrict(benchmark::State& bench) {
  const int channels = static_cast<int>(bench.range(0));
  const std::size_t samples = 512 * static_cast<std::size_t>(channels);
  const std::vector<float> room = room_noise(samples);
  const std::vector<float> knock = with_knock(room, channels);
  const tamboro::StrictParams params = tamboro::StrictParams::make(0.075f, 750, 48000);
  MicClock::time_point now{};
  tamboro::StrictState state = tamboro::StrictState::fresh(0.075f, now);
  std::mutex mutex;
  int buffer = 0;
  for (auto _ : bench) {
    const std::vector<float>& input = ++buffer % 50 == 0 ? knock : room;
    std::lock_guard lock(mutex);
    auto verdict =
        tamboro::analyse_strict(state, params, input.data(), input.size(), channels, now);
    benchmark::DoNotOptimize(verdict);
    now += std::chrono::microseconds(10'667);
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(samples));
  bench.SetLabel(channels == 1 ? "512 frames mono" : "512 frames stereo");
}
BENCHMARK(BM_AnalyseBufferStrict)->Arg(1)->Arg(2);

// The smart analysis of one buffer, state lock included: a knock every `range(1)` buffers, each
// onset measured (periodicity, three spectra) and scored by the trees. Every 50 buffers is about
// the onset rate of speech; every buffer is the worst a stream could bring, and the cost of a
// buffer that holds an onset.
void BM_AnalyseBufferSmart(benchmark::State& bench) {
  const int channels = static_cast<int>(bench.range(0));
  const int every = static_cast<int>(bench.range(1));
  const std::size_t samples = 512 * static_cast<std::size_t>(channels);
  const std::vector<float> room = room_noise(samples);
  const std::vector<float> knock = with_knock(room, channels);
  const tamboro::StrictParams params = tamboro::smart_params(0.075f, 750, 48000);
  MicClock::time_point now{};
  auto state = std::make_unique<tamboro::SmartState>(tamboro::SmartState::fresh(0.075f, now));
  state->measure_only = true;  // no cooldown: every knock is measured
  std::mutex mutex;
  int buffer = 0;
  for (auto _ : bench) {
    const std::vector<float>& input = ++buffer % every == 0 ? knock : room;
    std::lock_guard lock(mutex);
    auto verdict =
        tamboro::analyse_smart(*state, params, input.data(), input.size(), channels, now);
    benchmark::DoNotOptimize(verdict);
    now += std::chrono::microseconds(10'667);
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(samples));
  bench.SetLabel(std::string(channels == 1 ? "512 frames mono" : "512 frames stereo") +
                 ", a knock every " + std::to_string(every) + " buffers");
}
BENCHMARK(BM_AnalyseBufferSmart)->Args({1, 50})->Args({2, 50})->Args({1, 3})->Args({1, 1});

}  // namespace

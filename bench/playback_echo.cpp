// Cost of knowing what our own playback may sound like at the microphone: on the capture thread,
// per 512-frame buffer, the expected peak and the coupling's measure, with nothing of ours playing
// and while a sound plays; on the output's loop thread, recording 512 stereo frames as they go to
// the server.
#include "audio/playback_echo.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "detector/mic/echo_gate.h"

namespace {

using tamboro::PlaybackEcho;
using namespace std::chrono_literals;

std::vector<float> noise(std::size_t samples, float level) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> draw(-level, level);
  std::vector<float> buffer(samples);
  for (float& s : buffer) s = draw(random);
  return buffer;
}

const PlaybackEcho::Clock::time_point kNow = PlaybackEcho::Clock::time_point{} + 1h;

// A sound that has played for a while: the ring full, a third of it within reach of `kNow`.
void play_a_while(PlaybackEcho& echo) {
  const std::vector<float> block = noise(480 * 2, 0.5f);
  echo.start_sound();
  for (int i = 0; i < 128; ++i)
    echo.played(block.data(), block.size(), 2, 48000, kNow - 1000ms + i * 10ms);
}

void BM_CaptureSide(benchmark::State& bench) {
  const bool playing = bench.range(0) != 0;
  auto echo = std::make_shared<PlaybackEcho>();
  if (playing) play_a_while(*echo);
  tamboro::EchoGate gate(echo);
  const std::vector<float> buffer = noise(512, 0.05f);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(gate.expected_peak(kNow));
    gate.heard(buffer.data(), buffer.size(), 1);
  }
  bench.SetLabel(playing ? "512 frames, a sound playing" : "512 frames, nothing of ours");
}
BENCHMARK(BM_CaptureSide)->Arg(0)->Arg(1);

void BM_OutputSide(benchmark::State& bench) {
  PlaybackEcho echo;
  echo.start_sound();
  const std::vector<float> buffer = noise(512 * 2, 0.5f);
  auto at = kNow;
  for (auto _ : bench) {
    echo.played(buffer.data(), buffer.size(), 2, 48000, at);
    at += 10667us;
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(buffer.size()));
  bench.SetLabel("512 frames stereo");
}
BENCHMARK(BM_OutputSide);

}  // namespace

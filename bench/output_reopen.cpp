// The real output on the sound server (run through scripts/with-pulseaudio.sh, as `make bench`
// does): a play taken by the sound manager until its samples are handed to the device, when the
// device is closed at rest and when it is still open from the play before. The device then pulls
// them within one buffer (512 frames, about 11 ms at 48 kHz).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/audio/pulse_audio_output.h"
#include "sounds/sound_manager.h"

namespace tamboro {
namespace {

using Clock = std::chrono::steady_clock;

void play_and_time(benchmark::State& state, bool after_rest) {
  const auto store =
      std::filesystem::temp_directory_path() / ("tamboro-bench-out-" + std::to_string(::getpid()));
  // The manager's output, which the bench closes itself as the sound thread does at rest.
  auto output = open_pulse_audio_output();
  if (!output) {
    state.SkipWithError(output.error().c_str());
    return;
  }
  auto manager = SoundManager::create(
      store, [output = *output]() -> Result<std::shared_ptr<AudioOutput>> { return output; });
  if (!manager) {
    state.SkipWithError(("needs a sound server: " + manager.error()).c_str());
    return;
  }
  SoundManager& sounds = **manager;
  sounds.set_mode(SoundMode::fixed(SoundMode::Kind::ComboHit));
  sounds.select_sound("combo_hit-sound-1.mp3");
  sounds.play(0.05f);  // the device is open from here on
  std::vector<double> ms;
  std::vector<double> closing;
  for (auto _ : state) {
    // At rest the sound thread has closed the device by the time the next slap comes.
    if (after_rest) {
      const auto closed = Clock::now();
      (*output)->close();
      closing.push_back(std::chrono::duration<double, std::milli>(Clock::now() - closed).count());
    }
    const auto taken = Clock::now();
    sounds.play(0.05f);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - taken).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
  if (!closing.empty()) {
    std::sort(closing.begin(), closing.end());
    state.counters["close_median_ms"] = closing[closing.size() / 2];
  }
  manager->reset();
  std::filesystem::remove_all(store);
}

void BM_FirstPlayAfterRest(benchmark::State& state) {
  play_and_time(state, true);
}
void BM_PlayRightAfterAnother(benchmark::State& state) {
  play_and_time(state, false);
}

BENCHMARK(BM_FirstPlayAfterRest)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PlayRightAfterAnother)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace tamboro

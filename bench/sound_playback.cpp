// How quickly a play request gets the new sound ready for the output callback (decoding from
// memory and resampling to the device rate), and how much memory the Shuffle pack holds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "audio/decoder.h"
#include "sounds/builtin_sounds.h"
#include "sounds/catalogue.h"
#include "sounds/sound_manager.h"

namespace tamboro {
namespace {

using Clock = std::chrono::steady_clock;

// An output that only notes when a sound is handed over, at the rate a device usually runs.
class TimingOutput final : public AudioOutput {
 public:
  Result<AudioFormat> open() override { return AudioFormat{48000, 2}; }
  Result<void> start(const std::string&, SoundPurpose, std::shared_ptr<SampleRing> ring,
                     float) override {
    handed_over = Clock::now();
    benchmark::DoNotOptimize(ring->buffered());
    return {};
  }
  void set_volume(float) override {}
  void stop() override {}
  void close() override {}
  Clock::time_point handed_over;
};

std::filesystem::path bench_store() {
  auto dir =
      std::filesystem::temp_directory_path() / ("tamboro-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// One iteration plays each of the 92 built-in sounds once through the sound manager; the
// counters give the median and the worst time from taking the request to handing the frames over.
void BM_PlayToFirstSamples(benchmark::State& state) {
  const auto store = bench_store();
  auto output = std::make_shared<TimingOutput>();
  auto manager = SoundManager::create(store, [output]() -> Result<std::shared_ptr<AudioOutput>> {
    return std::shared_ptr<AudioOutput>(output);
  });
  if (!manager) {
    state.SkipWithError(manager.error().c_str());
    return;
  }
  (*manager)->set_mode(SoundMode::fixed(SoundMode::Kind::Shuffle));
  std::vector<double> ms;
  for (auto _ : state) {
    for (const BuiltinSound& sound : builtin_sounds()) {
      state.PauseTiming();
      SoundManagerCmd select{SoundManagerCmd::SelectSound{std::string(sound.name)}};
      (*manager)->handle(std::move(select));
      state.ResumeTiming();
      const auto taken = Clock::now();
      (*manager)->handle(
          SoundManagerCmd{SoundManagerCmd::Play{0.7f, SoundPurpose::Slap, std::nullopt}});
      ms.push_back(std::chrono::duration<double, std::milli>(output->handed_over - taken).count());
    }
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
  state.counters["sounds"] = static_cast<double>(ms.size());
  manager->reset();
  std::filesystem::remove_all(store);
}
BENCHMARK(BM_PlayToFirstSamples)->Unit(benchmark::kMillisecond)->Iterations(5);

// The memory the Shuffle pack's sound list holds with no user files (the sound thread's whole
// sound memory until a sound plays): the built-in files themselves stay in the executable.
void BM_ShuffleMemory(benchmark::State& state) {
  const auto store = bench_store();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto sounds = load_sounds(SoundMode::fixed(SoundMode::Kind::Shuffle), store);
    bytes = sounds.capacity() * sizeof(LoadedSound);
    for (const auto& s : sounds) {
      bytes += s.name.capacity();
      if (const auto* file = std::get_if<std::filesystem::path>(&s.source))
        bytes += file->native().capacity();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["held_bytes"] = static_cast<double>(bytes);
  state.counters["held_MB"] = static_cast<double>(bytes) / 1e6;
  std::filesystem::remove_all(store);
}
BENCHMARK(BM_ShuffleMemory)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamboro

#pragma once
// A quiet room at 48 kHz with sounds put into it at chosen times: the input of the microphone
// analyses' tests.

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace tamboro::testing {

class SoundScene {
 public:
  static constexpr int kRate = 48000;

  explicit SoundScene(double seconds) : samples_(static_cast<std::size_t>(seconds * kRate)) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.002f, 0.002f);
    for (float& s : samples_) s = noise(random);
  }
  // A knock: broadband noise that dies away in a few milliseconds.
  SoundScene& knock(double at, float peak) {
    std::mt19937 random(static_cast<unsigned>(at * 1000));
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < kRate / 10; ++i)
      add(at, i, peak * std::exp(-i / (kRate * 0.006f)) * noise(random));
    return *this;
  }
  // A click: broadband noise of one level for `seconds`, then nothing.
  SoundScene& click(double at, float peak, double seconds) {
    std::mt19937 random(static_cast<unsigned>(at * 1000) + 1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < static_cast<int>(seconds * kRate); ++i) add(at, i, peak * noise(random));
    return *this;
  }
  // A tone of `hz` that swells from nothing to `peak` over `rise` seconds and holds for `hold`
  // more.
  SoundScene& swell(double at, float peak, double rise, double hold, float hz = 220.0f) {
    const int frames = static_cast<int>((rise + hold) * kRate);
    for (int i = 0; i < frames; ++i) {
      const float envelope =
          std::min(1.0f, static_cast<float>(i) / static_cast<float>(rise * kRate));
      add(at, i, peak * envelope * std::sin(2.0f * 3.14159265f * hz * i / kRate));
    }
    return *this;
  }

  const std::vector<float>& samples() const { return samples_; }

 private:
  void add(double at, int i, float value) {
    const auto index = static_cast<std::size_t>(at * kRate) + static_cast<std::size_t>(i);
    if (index < samples_.size()) samples_[index] += value;
  }
  std::vector<float> samples_;
};

}  // namespace tamboro::testing

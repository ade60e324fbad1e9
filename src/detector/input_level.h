#pragma once
// What the microphone hears, for the page's level meter: the capture thread notes every buffer in
// a few atomics; whoever shows the meter takes the loudest buffer noted since it last looked.
//
// Threads: `note` on the capture thread only (one writer); `take` on one reader thread. Neither
// waits. A reading may mix the fields of two buffers noted while it was taken: the meter shows
// about 15 readings a second and one odd reading is of no consequence.

#include <atomic>
#include <cstdint>
#include <optional>

#include "util/json.h"

namespace tamboro {

struct InputLevel {
  float rms = 0.0f;
  float noise_floor = 0.0f;
  float threshold = 0.0f;  // the relative threshold: noise floor × multiplier
  float crest = 0.0f;
  bool counted = false;  // a buffer since the last reading would have counted as a slap
};

// The payload of the "input-level" event.
Json to_json(const InputLevel& level);

class InputLevelMeter {
 public:
  void note(const InputLevel& level) {
    // The loudest buffer since the last reading is kept, so a slap between two readings shows.
    if (!fresh_.load(std::memory_order_acquire) ||
        level.rms >= rms_.load(std::memory_order_relaxed)) {
      rms_.store(level.rms, std::memory_order_relaxed);
      noise_floor_.store(level.noise_floor, std::memory_order_relaxed);
      threshold_.store(level.threshold, std::memory_order_relaxed);
      crest_.store(level.crest, std::memory_order_relaxed);
    }
    if (level.counted) counted_.store(true, std::memory_order_relaxed);
    fresh_.store(true, std::memory_order_release);
    buffers_.store(buffers_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  // How many buffers have been noted: whoever watches the stream sees it deliver, or stall.
  std::uint64_t buffers() const { return buffers_.load(std::memory_order_relaxed); }

  // The reading since the last one; nothing when no buffer has come since.
  std::optional<InputLevel> take() {
    if (!fresh_.exchange(false, std::memory_order_acq_rel)) return std::nullopt;
    return InputLevel{
        rms_.load(std::memory_order_relaxed), noise_floor_.load(std::memory_order_relaxed),
        threshold_.load(std::memory_order_relaxed), crest_.load(std::memory_order_relaxed),
        counted_.exchange(false, std::memory_order_relaxed)};
  }

 private:
  std::atomic<bool> fresh_{false};
  std::atomic<float> rms_{0.0f};
  std::atomic<float> noise_floor_{0.0f};
  std::atomic<float> threshold_{0.0f};
  std::atomic<float> crest_{0.0f};
  std::atomic<bool> counted_{false};
  std::atomic<std::uint64_t> buffers_{0};
};

}  // namespace tamboro

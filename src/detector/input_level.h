#pragma once
// What the microphone hears, for the page's level meter: the capture thread notes every buffer in
// a few atomics; whoever shows the meter takes the loudest buffer noted since it last looked.
//
// Threads: `note` on the capture thread only (one writer); `take` on one reader thread. Neither
// waits. A reading may mix the fields of two buffers noted while it was taken: the meter is looked
// ten times a second and one odd reading is of no consequence.
//
// Not every reading is worth sending to the page: `LevelSendFilter` passes those that change what
// the meter draws, and enough others that the page never takes a running meter for an idle one.

#include <atomic>
#include <chrono>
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

// Where a linear level stands along the page's meter, in its whole steps: 0 at -60 dB and below
// (and for silence), 100 at full scale and above, evenly in decibels between.
int meter_position(float level);

// What the page's meter draws of a reading: the fill, the marker at the relative threshold, and
// whether a slap counted. Readings that draw alike look alike to the user.
struct MeterPicture {
  int fill = 0;
  int marker = 0;
  bool counted = false;
  bool operator==(const MeterPicture&) const = default;
};
MeterPicture meter_picture(const InputLevel& level);

// Decides which readings go to the page: every one that changes the meter's picture, and one at
// least every `longest_gap` while readings come, since the page shows an idle meter when none has
// come for a while. Readings are offered every `look_interval`: a reading that looks alike goes
// when the next look would come too late. One reader thread.
class LevelSendFilter {
 public:
  using Clock = std::chrono::steady_clock;

  LevelSendFilter(std::chrono::milliseconds longest_gap, std::chrono::milliseconds look_interval)
      : longest_gap_(longest_gap), look_interval_(look_interval) {}

  // Whether to send this reading, taken at `now`; if so it counts as sent.
  bool should_send(const InputLevel& level, Clock::time_point now);
  // The meter stopped: the next reading goes, whatever it shows.
  void reset() { sent_.reset(); }

 private:
  struct Sent {
    MeterPicture picture;
    Clock::time_point at;
  };
  std::chrono::milliseconds longest_gap_;
  std::chrono::milliseconds look_interval_;
  std::optional<Sent> sent_;
};

}  // namespace tamboro

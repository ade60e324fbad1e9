#pragma once
// The per-buffer slap analysis of the microphone detector, as plain functions over a state record.
//
// A slap is a buffer that is loud in absolute terms (rms above the sensitivity), loud relative to
// an adaptive noise floor, and spiky (a high peak-to-rms ratio separates a knock from speech or
// music of the same loudness). A reported slap silences detection for the cooldown.
//
// Nothing here takes a lock, reads a clock or writes anything: the live detector holds its lock
// around `judge_level` and passes the capture time, the offline analyser passes the time of the
// buffer's first sample in the recording. Both therefore reach the same verdicts.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "detector/mic/levels.h"
#include "settings/value_types.h"

namespace tamboro {

using MicClock = std::chrono::steady_clock;

// The analysis values fixed for the life of one stream.
struct MicParams {
  float sensitivity = kDefaultSensitivity;
  std::uint64_t cooldown_ms = kDefaultCooldownMs;
  float floor_multiplier = 1.95f;  // relative threshold over the noise floor

  static MicParams make(float sensitivity, std::uint64_t cooldown_ms);
};

// 1.5 + 6 × sensitivity, in single precision and in this order of operations, so that the
// threshold is bit-for-bit the same wherever it is computed.
float floor_multiplier_for(float sensitivity);

// What the analysis remembers between buffers of one stream. A fresh one per stream: every start
// begins with a new warm-up, which hears slaps too. Over its first kWarmUpBuffers buffers the
// floor is 1.2 × the median rms of those buffers so far (the room, which a slap among them does
// not lift); after that it follows the room slowly.
struct MicState {
  static constexpr std::uint32_t kWarmUpBuffers = 20;

  MicClock::time_point last_trigger;  // when the last slap was reported
  MicClock::time_point quiet_until;   // buffers before this instant are ignored
  float noise_floor = 0.0f;           // adaptive estimate of the background rms
  std::uint32_t buffers_seen = 0;     // saturating
  RoomLevel<kWarmUpBuffers> room;     // the rms of the warm-up's buffers, slaps left out

  // The state of a stream started at `start` with this sensitivity.
  static MicState fresh(float sensitivity, MicClock::time_point start);
};

// The loudness of one buffer's first channel.
struct BufferLevel {
  float rms = 0.0f;
  float peak = 0.0f;
};

// Measures the first channel of `sample_count` interleaved samples. Nothing when the buffer holds
// fewer samples than there are channels (such a buffer is not analysed at all). A channel count of
// 0 is taken as 1.
std::optional<BufferLevel> measure_first_channel(const float* interleaved, std::size_t sample_count,
                                                 int channels);

// The verdict on one buffer. The measured values are filled in once the buffer got past the
// warm-up and the cooldown; `noise_floor` is the floor after this buffer's update.
struct BufferVerdict {
  bool slap = false;
  bool candidate = false;  // passed the three tests; `slap` once the cooldown allows it too
  float rms = 0.0f;
  float noise_floor = 0.0f;
  float crest = 0.0f;
  float force = 0.0f;  // 0..1, meaningful when `slap`
};

// Updates the state with one measured buffer taken at `now` and says whether it is a slap. A slap
// must peak above `echo_peak`, the loudest our own playback could be at the microphone just now.
BufferVerdict judge_level(MicState& state, const MicParams& params, BufferLevel level,
                          MicClock::time_point now, float echo_peak = 0.0f);

// Both steps at once, for callers that hold no lock of their own.
BufferVerdict analyse_buffer(MicState& state, const MicParams& params, const float* interleaved,
                             std::size_t sample_count, int channels, MicClock::time_point now);

// The strength of a slap of this rms, 0..1 (an rms of 0.3 or more is full force).
float slap_force(float rms);

// The end of a cooldown that starts at `start`, held at the clock's end rather than wrapping round
// for huge cooldowns.
MicClock::time_point cooldown_end(MicClock::time_point start, std::uint64_t cooldown_ms);

// The diagnostic line of a reported slap.
std::string trigger_line(const BufferVerdict& verdict);

}  // namespace tamboro

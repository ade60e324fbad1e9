/*
 * Judges microphone buffers one at a time: the first channel is reduced to an rms and a peak, and
 * these are tested against a noise floor and a cooldown carried in MicState. The state must see
 * the buffers of one stream in time order, because the floor, the warm-up count and the quiet
 * period all build on earlier buffers. Measuring leaves the state untouched, so a caller can do it
 * apart from judging; analyse_buffer chains the two.
 */
#include "detector/mic/mic_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/text.h"

namespace tamboro {
namespace {

constexpr float kWarmUpFloorFactor = 1.2f;
constexpr float kFloorMinimum = 0.003f;
constexpr float kFloorUpdateGate = 2.5f;
// The two weights sum to 1, which makes the floor a running average; changing one means changing
// the other.
constexpr float kFloorKeep = 0.997f;
constexpr float kFloorTake = 0.003f;
// A pure tone has a crest of about 1.41 and so stays below this.
constexpr float kCrestMinimum = 1.8f;
constexpr float kCrestRmsGuard = 0.0001f;
constexpr float kForceScale = 0.3f;
// Puts the imagined previous slap ten seconds before the start, so a cooldown of up to 10 s does
// not hold back the first real one.
constexpr std::chrono::seconds kFirstTriggerHeadStart{10};

struct Sums {
  float squares = 0.0f;
  float peak = 0.0f;
};

// Sum of squares and largest magnitude of `count` samples `stride` apart, in one pass. Eight
// independent lanes keep the adds from waiting on each other (and let the compiler vectorise the
// mono and stereo forms); a NaN sample never becomes the peak.
template <std::size_t kStride>
Sums first_channel_sums(const float* samples, std::size_t count, std::size_t runtime_stride) {
  // With a non-zero kStride the step is a compile-time constant; 0 selects the runtime value.
  const std::size_t stride = kStride != 0 ? kStride : runtime_stride;
  constexpr std::size_t kLanes = 8;
  float squares[kLanes] = {};
  float peaks[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      const float x = samples[(i + lane) * stride];
      squares[lane] += x * x;
      const float magnitude = std::fabs(x);
      // Comparing with a NaN is false, so the lane keeps its old peak; the operand order matters
      // here.
      peaks[lane] = magnitude > peaks[lane] ? magnitude : peaks[lane];
    }
  }
  Sums sums;
  // The samples left over from the last full group of eight: of 20, the lanes take 16 and this
  // loop 4.
  for (; i < count; ++i) {
    const float x = samples[i * stride];
    sums.squares += x * x;
    const float magnitude = std::fabs(x);
    sums.peak = magnitude > sums.peak ? magnitude : sums.peak;
  }
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    sums.squares += squares[lane];
    sums.peak = peaks[lane] > sums.peak ? peaks[lane] : sums.peak;
  }
  return sums;
}

}  // namespace

MicClock::time_point cooldown_end(MicClock::time_point start, std::uint64_t cooldown_ms) {
  using std::chrono::milliseconds;
  // Comparing with the milliseconds left on the clock before adding keeps the sum from
  // overflowing, and the cast below only sees values that fit.
  const auto room = std::chrono::duration_cast<milliseconds>(MicClock::time_point::max() - start);
  if (room.count() < 0 || cooldown_ms >= static_cast<std::uint64_t>(room.count())) {
    return MicClock::time_point::max();
  }
  return start + milliseconds(static_cast<milliseconds::rep>(cooldown_ms));
}

float floor_multiplier_for(float sensitivity) {
  // A sensitivity of 0.075 gives 0.15 × 3 + 1.5 = 1.95.
  return ((sensitivity + sensitivity) * 3.0f) + 1.5f;
}

MicParams MicParams::make(float sensitivity, std::uint64_t cooldown_ms) {
  return MicParams{sensitivity, cooldown_ms, floor_multiplier_for(sensitivity)};
}

// The sensitivity has no influence on the starting state.
MicState MicState::fresh(float, MicClock::time_point start) {
  MicState state;
  state.last_trigger = start - kFirstTriggerHeadStart;
  state.quiet_until = start;
  state.noise_floor = kFloorMinimum;
  return state;
}

std::optional<BufferLevel> measure_first_channel(const float* interleaved, std::size_t sample_count,
                                                 int channels) {
  const std::size_t ch = channels > 0 ? static_cast<std::size_t>(channels) : 1;
  // Past this check there is at least one whole frame, so the division by frames below is never by
  // zero.
  if (sample_count < ch || interleaved == nullptr) return std::nullopt;
  // Every index 0, ch, 2·ch… below the count; a trailing partial frame still lends its first
  // sample, while the mean divides by whole frames only.
  const std::size_t first_channel_count = (sample_count + ch - 1) / ch;
  Sums sums;
  switch (ch) {
    case 1:
      sums = first_channel_sums<1>(interleaved, first_channel_count, 1);
      break;
    case 2:
      sums = first_channel_sums<2>(interleaved, first_channel_count, 2);
      break;
    default:
      sums = first_channel_sums<0>(interleaved, first_channel_count, ch);
      break;
  }
  // Seven stereo samples sum indices 0, 2, 4 and 6 but divide by 3.
  const float frames = static_cast<float>(sample_count / ch);
  return BufferLevel{std::sqrt(sums.squares / frames), sums.peak};
}

BufferVerdict judge_level(MicState& state, const MicParams& params, BufferLevel level,
                          MicClock::time_point now, float echo_peak) {
  // Counted before the cooldown check, so ignored buffers use up warm-up too. The count stops at
  // its maximum because wrapping to 0 would start another warm-up.
  if (state.buffers_seen != std::numeric_limits<std::uint32_t>::max()) ++state.buffers_seen;
  const bool warming_up = state.buffers_seen <= MicState::kWarmUpBuffers;
  if (warming_up) {
    // Learning the room, from the buffers before this one.
    state.noise_floor = std::max(kWarmUpFloorFactor * state.room.median(0.0f), kFloorMinimum);
  }
  // A buffer inside the cooldown returns an empty verdict and feeds neither the room nor the
  // running floor.
  if (now < state.quiet_until) return {};

  // Loud events (slaps among them) must not drag the floor up.
  if (!warming_up && level.rms < kFloorUpdateGate * state.noise_floor) {
    // Moves the floor 0.3% of the way to this rms: from 0.0100 with an rms of 0.0200 it becomes
    // 0.01003.
    state.noise_floor =
        std::max(kFloorKeep * state.noise_floor + kFloorTake * level.rms, kFloorMinimum);
  }
  const float threshold = state.noise_floor * params.floor_multiplier;

  BufferVerdict verdict;
  verdict.rms = level.rms;
  verdict.noise_floor = state.noise_floor;
  // Near silence the ratio would mean little, so the crest is 0 and fails the test below.
  verdict.crest = level.rms > kCrestRmsGuard ? level.peak / level.rms : 0.0f;
  const bool candidate = verdict.crest > kCrestMinimum && level.rms > params.sensitivity &&
                         level.rms > threshold && level.peak > echo_peak;
  // A sharp buffer is the slap's, not the room's.
  if (warming_up && !candidate) state.room.add(level.rms);
  if (!candidate) return verdict;
  verdict.candidate = true;

  // Stays 0 when `now` is not after the last trigger; a negative difference cast to unsigned would
  // look like a huge wait.
  std::uint64_t elapsed_ms = 0;
  if (now > state.last_trigger) {
    elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - state.last_trigger).count());
  }
  if (elapsed_ms < params.cooldown_ms) return verdict;

  state.last_trigger = now;
  state.quiet_until = cooldown_end(now, params.cooldown_ms);
  verdict.slap = true;
  // An rms of 0.15 gives a force of 0.5.
  verdict.force = slap_force(level.rms);
  return verdict;
}

BufferVerdict analyse_buffer(MicState& state, const MicParams& params, const float* interleaved,
                             std::size_t sample_count, int channels, MicClock::time_point now) {
  const std::optional<BufferLevel> level =
      measure_first_channel(interleaved, sample_count, channels);
  // An unmeasurable buffer leaves the state as it was, not even counting towards the warm-up.
  if (!level) return {};
  return judge_level(state, params, *level, now);
}

float slap_force(float rms) {
  return std::clamp(rms / kForceScale, 0.0f, 1.0f);
}

std::string trigger_line(const BufferVerdict& verdict) {
  return "MicDetector: TRIGGER! rms=" + fixed_decimals(verdict.rms, 4) +
         ", noise_floor=" + fixed_decimals(verdict.noise_floor, 4) +
         ", crest=" + fixed_decimals(verdict.crest, 2) +
         ", force=" + fixed_decimals(verdict.force, 2);
}

}  // namespace tamboro

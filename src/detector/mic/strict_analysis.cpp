#include "detector/mic/strict_analysis.h"

#include <algorithm>
#include <cmath>

#include "detector/mic/levels.h"

namespace tamboro {
namespace {

constexpr float kWarmUpFloorFactor = 1.44f;  // 1.2², on energies
constexpr float kFloorMinimum = 0.003f * 0.003f;
constexpr float kFloorUpdateGate = 2.5f * 2.5f;
constexpr float kFloorKeep = 0.9997f;  // per block: the classic floor's pace per second
constexpr float kFloorTake = 1.0f - kFloorKeep;

// An onset: a block this much louder (energy) than the 40 blocks that end 3 blocks before it.
constexpr int kBeforeBlocks = 40;
constexpr int kBeforeGap = 3;
constexpr float kOnsetRise = 8.0f;  // 9 dB
// A high-band onset must still raise the whole a little (2 dB): a hiss or a fricative that
// merely brightens does not.
constexpr float kHighOnsetLeast = 1.6f;
// A block this much louder than the onset's loudest so far opens a new onset in its place.
constexpr float kOnsetTakeover = 4.0f;
// The loudness history leaves out the 50 ms just before an onset, which its own rise may fill.
constexpr int kLoudnessGapChunks = 5;

constexpr float kCrestRmsGuard = 0.0001f;

// The tests of an onset. tools/corpus chose them: with them the false triggers on its speech,
// music and typing stay below one a minute and the most hits are kept.
constexpr float kMinJumpDb = 18.0f;
constexpr float kMinStandOutDb = 5.0f;

// The instant of `frame`, from the buffer that starts at `buffer_frame` at `buffer_start`.
MicClock::time_point time_of_frame(MicClock::time_point buffer_start, std::uint64_t buffer_frame,
                                   std::uint64_t frame, int sample_rate) {
  const double offset_ns = (static_cast<double>(frame) - static_cast<double>(buffer_frame)) * 1e9 /
                           static_cast<double>(sample_rate);
  return buffer_start + std::chrono::duration_cast<MicClock::duration>(
                            std::chrono::duration<double, std::nano>(offset_ns));
}

// The entry `back` places before the newest of a ring whose oldest entry is at `next`.
template <std::size_t N>
float ring_back(const std::array<float, N>& ring, int next, int back) {
  const int n = static_cast<int>(N);
  return ring[static_cast<std::size_t>(((next - 1 - back) % n + n) % n)];
}

// The mean energy of the kBeforeBlocks blocks that end kBeforeGap blocks before the newest.
float level_before(const std::array<float, StrictState::kHistoryBlocks>& history, int next) {
  float sum = 0.0f;
  for (int back = kBeforeGap; back < kBeforeGap + kBeforeBlocks; ++back) {
    sum += ring_back(history, next, back);
  }
  return sum / kBeforeBlocks;
}

// The loudest entry of a loudness history, leaving out its newest chunks.
float loudest_before(const std::array<float, StrictState::kLoudnessChunks>& history, int next) {
  float loudest = 0.0f;
  for (int back = kLoudnessGapChunks; back < StrictState::kLoudnessChunks; ++back) {
    loudest = std::max(loudest, ring_back(history, next, back));
  }
  return loudest;
}

OnsetFeatures measure_onset(const StrictState& s) {
  OnsetFeatures f;
  float total = 0.0f;
  float loudest_block = 0.0f;
  float peak = 0.0f;
  for (int i = 0; i < StrictState::kWindowBlocks; ++i) {
    const float e = s.window_energy[static_cast<std::size_t>(i)];
    total += e;
    loudest_block = std::max(loudest_block, e);
    peak = std::max(peak, s.window_peak[static_cast<std::size_t>(i)]);
  }
  f.rms = std::sqrt(total / StrictState::kWindowBlocks);
  f.peak = peak;
  f.burst_rms = std::sqrt(loudest_block);
  f.floor_rms = std::sqrt(s.floor_energy);
  const float loudest_high = *std::max_element(s.window_high.begin(), s.window_high.end());
  f.high_jump_db = energy_db(loudest_high / std::max(s.onset_high_before, kEnergyGuard));
  f.high_stand_out_db = energy_db(loudest_high / std::max(s.onset_high_loudest, kEnergyGuard));
  f.jump_db = energy_db(loudest_block / std::max(s.onset_before, kEnergyGuard));
  f.stand_out_db =
      energy_db((peak * peak) / std::max(s.onset_loudest * s.onset_loudest, kEnergyGuard));
  return f;
}

// Opens an onset at the block just remembered.
void open_onset(StrictState& s, std::uint64_t onset_frame, float before, float high_before) {
  s.window_fill = 0;
  s.onset_frame = onset_frame;
  s.onset_before = before;
  s.onset_high_before = high_before;
  s.onset_loudest = loudest_before(s.loudness, s.loudness_next);
  s.onset_high_loudest = loudest_before(s.high_loudness, s.loudness_next);
  // From the entry that holds the onset's block: the block may have completed that entry just now,
  // and the loudest sample of a slap is usually in its first block.
  s.onset_loudness_next = s.block_entry;
}

// A reported slap leaves the loudness history: what was noted of it since its onset goes (with
// the blocks before the onset that share its entry, as quiet as the jump says they were).
void forget_slap(StrictState& s) {
  for (int at = s.onset_loudness_next; at != s.loudness_next;
       at = (at + 1) % StrictState::kLoudnessChunks) {
    s.loudness[static_cast<std::size_t>(at)] = 0.0f;
    s.high_loudness[static_cast<std::size_t>(at)] = 0.0f;
  }
  s.chunk_peak = 0.0f;
  s.chunk_high = 0.0f;
  s.chunk_fill = 0;
}

// Takes one finished block into the histories; the loudness history only when `loud_too`.
void remember_block(StrictState& s, float energy, float high, float peak, bool loud_too) {
  s.history[static_cast<std::size_t>(s.history_next)] = energy;
  s.high_history[static_cast<std::size_t>(s.history_next)] = high;
  s.history_next = (s.history_next + 1) % StrictState::kHistoryBlocks;
  ++s.blocks_seen;
  if (!loud_too) return;
  s.block_entry = s.loudness_next;
  s.chunk_peak = std::max(s.chunk_peak, peak);
  s.chunk_high = std::max(s.chunk_high, high);
  if (++s.chunk_fill == StrictState::kChunkBlocks) {
    s.loudness[static_cast<std::size_t>(s.loudness_next)] = s.chunk_peak;
    s.high_loudness[static_cast<std::size_t>(s.loudness_next)] = s.chunk_high;
    s.loudness_next = (s.loudness_next + 1) % StrictState::kLoudnessChunks;
    s.chunk_peak = 0.0f;
    s.chunk_high = 0.0f;
    s.chunk_fill = 0;
  }
}

}  // namespace

StrictParams StrictParams::make(float sensitivity, std::uint64_t cooldown_ms, int sample_rate) {
  const int rate = sample_rate > 0 ? sample_rate : 48000;
  return StrictParams{sensitivity, cooldown_ms, floor_multiplier_for(sensitivity), rate,
                      std::max(8, (rate + 500) / 1000)};
}

StrictState StrictState::fresh(float, MicClock::time_point start) {
  StrictState s;
  s.last_trigger = start - std::chrono::seconds(10);
  s.quiet_until = start;
  s.floor_energy = kFloorMinimum;
  return s;
}

bool looks_like_slap(const OnsetFeatures& f) {
  return f.jump_db >= kMinJumpDb && (f.stand_out_db >= kMinStandOutDb || f.peak >= kNearFullScale);
}

StrictVerdict analyse_strict(StrictState& state, const StrictParams& params,
                             const float* interleaved, std::size_t sample_count, int channels,
                             MicClock::time_point now, float echo_peak) {
  const OnsetJudge strict{[](void*, const OnsetFeatures& onset, std::uint64_t, bool loud_enough) {
                            return loud_enough && looks_like_slap(onset);
                          },
                          nullptr};
  return track_onsets(state, params, interleaved, sample_count, channels, now, echo_peak, strict);
}

StrictVerdict track_onsets(StrictState& s, const StrictParams& params, const float* interleaved,
                           std::size_t sample_count, int channels, MicClock::time_point now,
                           float echo_peak, OnsetJudge judge) {
  StrictVerdict verdict;
  const std::size_t ch = channels > 0 ? static_cast<std::size_t>(channels) : 1;
  if (sample_count < ch || interleaved == nullptr) return verdict;
  const std::size_t frames = sample_count / ch;
  const std::uint64_t buffer_frame = s.frames_seen;
  const auto block_frames = static_cast<std::size_t>(params.block_frames);

  float squares = 0.0f;
  float buffer_peak = 0.0f;
  std::size_t i = 0;
  while (i < frames) {
    // One run of samples up to the end of the block being filled.
    const std::size_t run =
        std::min(frames - i, block_frames - static_cast<std::size_t>(s.block_fill));
    float energy = 0.0f;
    float high = 0.0f;
    float peak = 0.0f;
    for (std::size_t k = 0; k < run; ++k) {
      const float x = interleaved[(i + k) * ch];
      energy += x * x;
      const float magnitude = std::fabs(x);
      peak = magnitude > peak ? magnitude : peak;  // a NaN sample never becomes the peak
    }
    if (params.high_band_onsets) {
      float previous = s.last_sample;
      for (std::size_t k = 0; k < run; ++k) {
        const float x = interleaved[(i + k) * ch];
        const float change = x - previous;
        high += change * change;
        previous = x;
      }
      s.last_sample = previous;
    }
    squares += energy;
    buffer_peak = std::max(buffer_peak, peak);
    s.block_high += high;
    s.block_energy += energy;
    s.block_peak = std::max(s.block_peak, peak);
    s.block_fill += static_cast<int>(run);
    i += run;
    if (static_cast<std::size_t>(s.block_fill) < block_frames) break;

    // A whole block.
    const float e = s.block_energy / static_cast<float>(block_frames);
    const float h = s.block_high / static_cast<float>(block_frames);
    const float p = s.block_peak;
    const std::uint64_t block_frame = buffer_frame + i - block_frames;
    s.block_energy = 0.0f;
    s.block_high = 0.0f;
    s.block_peak = 0.0f;
    s.block_fill = 0;
    const bool quiet =
        time_of_frame(now, buffer_frame, block_frame, params.sample_rate) < s.quiet_until;
    remember_block(s, e, h, p, !quiet);

    const bool warming_up = s.blocks_seen <= static_cast<std::uint64_t>(StrictState::kWarmUpBlocks);
    if (warming_up)
      s.floor_energy = std::max(kWarmUpFloorFactor * s.room.median(0.0f), kFloorMinimum);
    // Until the level before an onset can be known, the room is all there is to learn.
    if (s.blocks_seen <= static_cast<std::uint64_t>(kBeforeBlocks + kBeforeGap)) {
      s.room.add(e);
      continue;
    }
    if (quiet && !params.high_band_onsets) {
      s.window_fill = 0;
      continue;
    }

    const float before = level_before(s.history, s.history_next);
    const float high_before =
        params.high_band_onsets ? level_before(s.high_history, s.history_next) : 0.0f;
    const bool rises =
        e > kOnsetRise * std::max(before, kEnergyGuard) ||
        (params.high_band_onsets && h > kOnsetRise * std::max(high_before, kEnergyGuard) &&
         e > kHighOnsetLeast * std::max(before, kEnergyGuard));
    if (s.window_fill == 0) {
      // Loud events (slaps among them) must not drag the floor up.
      if (!quiet && !warming_up && e < kFloorUpdateGate * s.floor_energy) {
        s.floor_energy = std::max(kFloorKeep * s.floor_energy + kFloorTake * e, kFloorMinimum);
      }
      if (warming_up && !rises) s.room.add(e);
      if (!rises) continue;
      open_onset(s, block_frame, before, high_before);
    } else if (rises &&
               e > kOnsetTakeover * *std::max_element(s.window_energy.begin(),
                                                      s.window_energy.begin() + s.window_fill)) {
      // The sound's first samples, which opened the onset, may hold its loudest: should it be a
      // slap, they leave the loudness history with the rest.
      const int first_entry = s.onset_loudness_next;
      open_onset(s, block_frame, before, high_before);
      s.onset_loudness_next = first_entry;
    }
    s.window_energy[static_cast<std::size_t>(s.window_fill)] = e;
    s.window_peak[static_cast<std::size_t>(s.window_fill)] = p;
    s.window_high[static_cast<std::size_t>(s.window_fill)] = h;
    if (++s.window_fill < StrictState::kWindowBlocks) continue;

    // The onset's 12 blocks are in: decide.
    s.window_fill = 0;
    verdict.decided = true;
    verdict.onset = measure_onset(s);
    verdict.onset_age_frames = buffer_frame + frames - s.onset_frame;
    // An onset of the cooldown is only shown to the judge, which may remember it.
    const bool in_cooldown =
        time_of_frame(now, buffer_frame, s.onset_frame, params.sample_rate) < s.quiet_until;
    const bool loud_enough =
        !in_cooldown &&
        (params.high_band_onsets
             ? verdict.onset.burst_rms > params.sensitivity
             : verdict.onset.rms > params.sensitivity &&
                   verdict.onset.rms > std::sqrt(s.floor_energy) * params.floor_multiplier) &&
        verdict.onset.peak > echo_peak;
    verdict.counted = judge.judge(judge.context, verdict.onset, s.onset_frame, loud_enough);
    if (!verdict.counted) continue;
    const MicClock::time_point onset_time =
        time_of_frame(now, buffer_frame, s.onset_frame, params.sample_rate);
    std::uint64_t elapsed_ms = 0;
    if (onset_time > s.last_trigger) {
      elapsed_ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(onset_time - s.last_trigger)
              .count());
    }
    if (elapsed_ms < params.cooldown_ms) continue;
    s.last_trigger = onset_time;
    s.quiet_until = cooldown_end(onset_time, params.cooldown_ms);
    forget_slap(s);
    verdict.buffer.slap = true;
    verdict.buffer.force = slap_force(verdict.onset.rms);
  }
  s.frames_seen += frames;

  verdict.buffer.rms = std::sqrt(squares / static_cast<float>(frames));
  verdict.buffer.crest =
      verdict.buffer.rms > kCrestRmsGuard ? buffer_peak / verdict.buffer.rms : 0.0f;
  verdict.buffer.noise_floor = std::sqrt(s.floor_energy);
  verdict.threshold = verdict.buffer.noise_floor * params.floor_multiplier;
  return verdict;
}

}  // namespace tamboro

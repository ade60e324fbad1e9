/*
 * Finds slaps by keeping the stream's recent samples in a ring and judging the shape of each onset
 * that the strict machinery reports. analyse_smart writes a piece of the buffer into the ring,
 * then calls track_onsets, which is handed judge_shape as a callback. For an onset that is loud
 * enough, or for any in measure-only mode, the callback measures spectra, pitch and novelty,
 * scores them with a set of decision trees and applies a fallback rule. Onsets not counted as
 * slaps go into a small memory that later onsets are compared with. The ring and the onset state
 * must count frames alike, since onset positions index the ring directly.
 */
#include "detector/mic/smart_analysis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "detector/mic/generated/smart_model.h"
#include "detector/mic/levels.h"

namespace tamboro {
namespace {

// Periodicity is sought on the sound brought down to about 12 kHz, over the pitch periods of
// voices and instruments.
constexpr int kPeriodicityRate = 12000;
constexpr float kShortestPeriod = 0.0025f;
constexpr float kLongestPeriod = 0.020f;
// Bounds the stack buffer in periodicity. At 48000 Hz the longest period takes 240 decimated
// samples and a window of 576 frames takes 144, so 384 of the 512 are used.
constexpr std::size_t kMaxDecimated = 512;
// Where the spectrum's measures look.
constexpr float kFlatnessLowHz = 200.0f;
constexpr float kFlatnessHighHz = 10000.0f;
constexpr float kHighBandHz = 4000.0f;
constexpr float kLowBandHz = 400.0f;
constexpr int kDecayBlocks = 3;
// The octaves measured: 200-400 Hz up to 6.4-12.8 kHz.
constexpr float kFirstOctaveHz = 200.0f;
constexpr std::size_t kOctaves = SmartState::kOctaves;
constexpr float kRiseFloorDb = -20.0f;
constexpr float kRiseCeilingDb = 60.0f;
// The onsets an onset is compared with: those of the 1.5 s before it, but for the last 50 ms,
// which may be the start of the same sound.
constexpr double kMemorySeconds = 1.5;
constexpr double kMemoryGapSeconds = 0.05;
constexpr float kStandOutFloorDb = -30.0f;
// Also the answer when there is no earlier onset to compare with, so an onset after a quiet spell
// gets the highest stand-out.
constexpr float kStandOutCeilingDb = 40.0f;
// Where each of the model's measures is in an onset's shape; a name the shape does not have
// stops the build.
constexpr std::size_t shape_index(std::string_view name) {
  for (std::size_t i = 0; i < OnsetShape::kCount; ++i) {
    if (OnsetShape::kNames[i] == name) return i;
  }
  return OnsetShape::kCount;
}
// Translates the model's own numbering of measures into positions in OnsetShape::values. It is
// worked out at compile time, so walking a tree costs one table lookup and no name comparison.
constexpr auto kModelMeasures = [] {
  std::array<std::size_t, smart_model::kMeasures.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = shape_index(smart_model::kMeasures[i]);
  return out;
}();
static_assert(std::ranges::none_of(kModelMeasures,
                                   [](std::size_t i) { return i == OnsetShape::kCount; }));

float sample_at(const SmartState& s, std::int64_t frame) {
  if (frame < 0) return 0.0f;
  // The frame must be among the last kRingFrames written. Frames 0 and 16384 share a slot, so an
  // older position would silently yield a newer sample.
  return s.ring[static_cast<std::size_t>(frame) % SmartState::kRingFrames];
}

// The strongest normalised autocorrelation of the onset's window against itself shifted by one
// pitch period, 0 (noise) to 1 (a steady tone).
float periodicity(const SmartState& s, const StrictParams& params, std::int64_t onset,
                  std::int64_t window) {
  // Rounds to the nearest whole factor and never below 1: 48000 Hz gives 54000 / 12000 = 4, hence
  // a decimated rate of exactly 12000 Hz, while 8000 Hz gives 1 and is left as it is.
  const int factor = std::max(1, (params.sample_rate + kPeriodicityRate / 2) / kPeriodicityRate);
  const float rate = static_cast<float>(params.sample_rate) / static_cast<float>(factor);
  const auto longest = static_cast<std::size_t>(std::lround(kLongestPeriod * rate));
  const auto shortest = static_cast<std::size_t>(std::lround(kShortestPeriod * rate));
  const std::size_t length = static_cast<std::size_t>(window) / static_cast<std::size_t>(factor);
  const std::size_t total = std::min(longest + length, kMaxDecimated);
  if (total <= length || shortest == 0) return 0.0f;

  // Averages of `factor` samples: a crude low-pass that is all the pitch needs.
  std::array<float, kMaxDecimated> y{};
  // The samples end with the onset's window and reach back far enough before the onset for the
  // longest lag. With 384 decimated samples, a factor of 4 and a window of 576 frames, they start
  // 960 frames before the onset.
  const std::int64_t first = onset + window - static_cast<std::int64_t>(total) * factor;
  for (std::size_t i = 0; i < total; ++i) {
    float sum = 0.0f;
    for (int k = 0; k < factor; ++k) {
      sum += sample_at(s, first + static_cast<std::int64_t>(i) * factor + k);
    }
    // The sum is not divided by the factor, since a common scale cancels in the normalised
    // correlation below.
    y[i] = sum;
  }
  const std::size_t begin = total - length;  // the window's first decimated sample
  float own = 0.0f;
  for (std::size_t n = begin; n < total; ++n) own += y[n] * y[n];
  if (own <= kEnergyGuard) return 0.0f;
  const std::size_t last_lag = std::min(longest, begin);
  // The energy of the shifted window, kept up to date as the lag grows.
  float shifted = 0.0f;
  for (std::size_t n = begin - shortest; n < total - shortest; ++n) shifted += y[n] * y[n];
  float best = 0.0f;
  for (std::size_t lag = shortest; lag <= last_lag; ++lag) {
    float cross = 0.0f;
    for (std::size_t n = begin; n < total; ++n) cross += y[n] * y[n - lag];
    if (cross > 0.0f && shifted > kEnergyGuard) {
      best = std::max(best, cross / std::sqrt(own * shifted));
    }
    // Moving on by one lag slides the shifted window one sample earlier, so one square enters at
    // its front and one leaves at its end. The test also keeps begin - lag - 1 from wrapping below
    // zero at the last lag, and the clamp absorbs rounding that could make the energy negative.
    if (lag < last_lag) {
      const float enters = y[begin - lag - 1];
      const float leaves = y[total - lag - 1];
      shifted = std::max(0.0f, shifted + enters * enters - leaves * leaves);
    }
  }
  return std::min(best, 1.0f);
}

// The power spectrum of kSpectrumSize samples from `first`, Hann-windowed, bins 0 to N/2 - 1.
void power_spectrum(const SmartState& s, std::int64_t first,
                    std::array<float, SmartState::kSpectrumSize / 2>& power) {
  constexpr std::size_t n = SmartState::kSpectrumSize;
  std::array<float, n> re{};
  std::array<float, n> im{};
  // Bit-reversed order, for the in-place transform.
  constexpr int bits = std::countr_zero(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t r = 0;
    // Mirrors the index within its 8 bits, so sample 1 lands in slot 128 and sample 3 in slot 192.
    // The butterflies below then leave the bins in natural order.
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    re[r] = sample_at(s, first + static_cast<std::int64_t>(i)) * s.window[i];
  }
  for (std::size_t half = 1; half < n; half *= 2) {
    // Each stage takes every step-th entry of the same tables. In the first, step is 128 and k is
    // 0; in the last, step is 1 and k runs to 127, which is why half a turn of cosines and sines
    // is enough.
    const std::size_t step = n / (2 * half);
    for (std::size_t start = 0; start < n; start += 2 * half) {
      for (std::size_t k = 0; k < half; ++k) {
        const float c = s.cosines[k * step];
        const float sn = s.sines[k * step];
        const std::size_t a = start + k;
        const std::size_t b = a + half;
        const float tr = re[b] * c + im[b] * sn;
        const float ti = im[b] * c - re[b] * sn;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
  for (std::size_t k = 0; k < n / 2; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
}

std::size_t bin_of(float hz, int sample_rate) {
  const float bin = hz * static_cast<float>(SmartState::kSpectrumSize) /
                    static_cast<float>(std::max(sample_rate, 1));
  // Truncates to a bin, then keeps clear of bin 0, the constant offset, and of the array's end. At
  // 48000 Hz a bin is 187.5 Hz wide, so 400 Hz is 2.13 and becomes bin 2. Frequencies beyond the
  // spectrum all become bin 127.
  return std::clamp(static_cast<std::size_t>(bin), std::size_t{1},
                    SmartState::kSpectrumSize / 2 - 1);
}

// Geometric over arithmetic mean of the power between the flatness bands, in dB (0: white noise).
float flatness_db(const std::array<float, SmartState::kSpectrumSize / 2>& power, std::size_t low,
                  std::size_t high) {
  float logs = 0.0f;
  float sum = 0.0f;
  for (std::size_t k = low; k <= high; ++k) {
    // Averaging logarithms gives the geometric mean without a long product that could overflow or
    // vanish, and the guard keeps an empty bin from taking the logarithm of zero.
    logs += std::log(power[k] + kEnergyGuard);
    sum += power[k] + kEnergyGuard;
  }
  const auto count = static_cast<float>(high - low + 1);
  return energy_db(std::exp(logs / count) / (sum / count));
}

using Spectrum = std::array<float, SmartState::kSpectrumSize / 2>;

// The power between two frequencies.
float band_power(const Spectrum& power, float low_hz, float high_hz, int sample_rate) {
  float sum = kEnergyGuard;
  // The upper bin is left out so that neighbouring octaves never share one. When both ends clamp
  // to the same bin, as for an octave above the spectrum, the sum stays at kEnergyGuard and ratios
  // of two such bands come out even.
  for (std::size_t k = bin_of(low_hz, sample_rate); k < bin_of(high_hz, sample_rate); ++k) {
    sum += power[k];
  }
  return sum;
}

using Octaves = std::array<float, kOctaves>;

Octaves octaves_of(const Spectrum& power, int sample_rate) {
  Octaves out{};
  float low_hz = kFirstOctaveHz;
  for (std::size_t octave = 0; octave < kOctaves; ++octave, low_hz *= 2.0f) {
    out[octave] = band_power(power, low_hz, 2.0f * low_hz, sample_rate);
  }
  return out;
}

// How far the onset's octaves stand out from those of the onsets just before it: the most and the
// mean over the octaves, in dB, and how many onsets there were.
struct Novelty {
  float most_db = kStandOutCeilingDb;
  float mean_db = kStandOutCeilingDb;
  float onsets = 0.0f;
};

Novelty novelty(const SmartState& s, const StrictParams& params, std::uint64_t onset_frame,
                const Octaves& octaves) {
  const auto rate = static_cast<double>(params.sample_rate);
  // Computed in double because near the stream's start the limits fall below zero, where unsigned
  // frames would wrap. For an onset at frame 100000 and 48000 Hz, the onsets of frames 28000 to
  // 97600 are compared.
  const auto oldest = static_cast<double>(onset_frame) - kMemorySeconds * rate;
  const auto newest = static_cast<double>(onset_frame) - kMemoryGapSeconds * rate;
  Octaves loudest{};
  Novelty out;
  for (const SmartState::RememberedOnset& r : s.remembered) {
    if (r.frame_after == 0) continue;
    const auto frame = static_cast<double>(r.frame_after - 1);
    if (frame < oldest || frame > newest) continue;
    out.onsets += 1.0f;
    // Each octave keeps its own maximum, so the reference may combine several onsets: a new one
    // stands out in an octave only if it beats them all there.
    for (std::size_t i = 0; i < kOctaves; ++i) loudest[i] = std::max(loudest[i], r.octaves[i]);
  }
  if (out.onsets == 0.0f) return out;
  out.most_db = kStandOutFloorDb;
  float sum = 0.0f;
  for (std::size_t i = 0; i < kOctaves; ++i) {
    const float db = std::clamp(energy_db(octaves[i] / std::max(loudest[i], kEnergyGuard)),
                                kStandOutFloorDb, kStandOutCeilingDb);
    out.most_db = std::max(out.most_db, db);
    sum += db;
  }
  out.mean_db = sum / static_cast<float>(kOctaves);
  return out;
}

void remember(SmartState& s, std::uint64_t onset_frame, const Octaves& octaves) {
  // The frame is stored plus one so that an onset at frame 0 differs from an unused slot. Once all
  // slots are filled, each new onset overwrites the oldest.
  s.remembered[s.remembered_next] = {onset_frame + 1, octaves};
  s.remembered_next = (s.remembered_next + 1) % SmartState::kRemembered;
}

struct Judging {
  SmartState* state;
  const StrictParams* params;
};

bool judge_shape(void* context, const OnsetFeatures& onset, std::uint64_t onset_frame,
                 bool loud_enough) {
  auto& judging = *static_cast<Judging*>(context);
  SmartState& s = *judging.state;
  bool counted = false;
  // Quiet onsets skip the costly measuring. In measure-only mode they are scored too, but counted
  // stays false, so every onset goes into the memory below, even one the model would call a slap.
  if (loud_enough || s.measure_only) {
    OnsetShape shape = measure_shape(s, *judging.params, onset, onset_frame);
    shape.score = slap_log_odds(shape);
    s.last_shape = shape;
    s.last_loud_enough = loud_enough;
    s.shaped = true;
    counted = !s.measure_only && shape_says_slap(shape, onset);
  }
  // Every onset but a slap is remembered, loud or not: the next is compared with it.
  if (!counted) {
    Spectrum early{};
    power_spectrum(s, static_cast<std::int64_t>(onset_frame), early);
    remember(s, onset_frame, octaves_of(early, judging.params->sample_rate));
  }
  return counted;
}

}  // namespace

StrictParams smart_params(float sensitivity, std::uint64_t cooldown_ms, int sample_rate) {
  StrictParams params = StrictParams::make(sensitivity, cooldown_ms, sample_rate);
  params.high_band_onsets = true;
  return params;
}

float slap_log_odds(const OnsetShape& shape) {
  float sum = smart_model::kInitial;
  for (const std::uint16_t root : smart_model::kRoots) {
    const smart_model::Node* node = &smart_model::kNodes[root];
    // A negative measure marks a leaf, whose value is added to the sum. At other nodes a value
    // equal to the threshold goes left.
    while (node->measure >= 0) {
      const float value = shape.values[kModelMeasures[static_cast<std::size_t>(node->measure)]];
      node = &smart_model::kNodes[value <= node->threshold ? node->left : node->right];
    }
    sum += node->value;
  }
  return sum;
}

bool shape_says_slap(const OnsetShape& shape, const OnsetFeatures& onset) {
  // Needs shape.score to be filled in already; judge_shape does so with slap_log_odds just before.
  // A score exactly at the threshold is not enough, and the onset must then pass the rule below.
  if (shape.score > smart_model::kThreshold) return true;
  const bool out_of_quiet =
      shape.values[OnsetShape::kStandOutDb] >= smart_model::kAloneStandOutDb &&
      shape.values[OnsetShape::kBandStandOutDb] >= smart_model::kAloneBandStandOutDb;
  return shape.values[OnsetShape::kJumpDb] >= smart_model::kAloneJumpDb &&
         shape.periodicity() <= smart_model::kAlonePeriodicity &&
         (out_of_quiet || onset.peak >= kNearFullScale);
}

SmartState SmartState::fresh(float sensitivity, MicClock::time_point start) {
  SmartState s;
  s.onsets = StrictState::fresh(sensitivity, start);
  constexpr auto n = static_cast<double>(kSpectrumSize);
  for (std::size_t i = 0; i < kSpectrumSize; ++i) {
    // Divides by n rather than n - 1, the periodic form of the window: it is 0 at index 0 and 1 at
    // index 128, and does not return to 0 at the last index.
    s.window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
  }
  for (std::size_t k = 0; k < kSpectrumSize / 2; ++k) {
    s.cosines[k] = static_cast<float>(std::cos(2.0 * std::numbers::pi * k / n));
    s.sines[k] = static_cast<float>(std::sin(2.0 * std::numbers::pi * k / n));
  }
  return s;
}

OnsetShape measure_shape(const SmartState& s, const StrictParams& params,
                         const OnsetFeatures& onset, std::uint64_t onset_frame) {
  OnsetShape shape;
  const auto at = static_cast<std::int64_t>(onset_frame);
  const std::int64_t window =
      static_cast<std::int64_t>(StrictState::kWindowBlocks) * params.block_frames;
  constexpr auto spectrum = static_cast<std::int64_t>(SmartState::kSpectrumSize);

  Spectrum before{};
  Spectrum early{};
  Spectrum late{};
  power_spectrum(s, at - spectrum, before);
  power_spectrum(s, at, early);
  // Ends with the onset's window: for 576 frames it starts 320 after the onset. A window shorter
  // than the spectrum would put the start before the onset, so the offset stops at zero and late
  // equals early.
  power_spectrum(s, at + std::max(window - spectrum, std::int64_t{0}), late);
  const std::size_t flat_low = bin_of(kFlatnessLowHz, params.sample_rate);
  const std::size_t flat_high = bin_of(kFlatnessHighHz, params.sample_rate);
  const std::size_t high_band = bin_of(kHighBandHz, params.sample_rate);
  const std::size_t low_band = bin_of(kLowBandHz, params.sample_rate);
  float total = kEnergyGuard;
  float high = 0.0f;
  float low = 0.0f;
  // Starts at bin 1 to leave out the constant offset of the microphone. The early and late spectra
  // are added, so the two ratios describe the onset from both ends of its window.
  for (std::size_t k = 1; k < SmartState::kSpectrumSize / 2; ++k) {
    const float p = early[k] + late[k];
    total += p;
    if (k >= high_band) high += p;
    if (k < low_band) low += p;
  }

  const auto& energy = s.onsets.window_energy;
  const auto loudest = std::max_element(energy.begin(), energy.end());
  float tail = 0.0f;
  // Sums the last blocks of the window; their mean against the loudest block tells how far the
  // sound has died away by the time of the decision.
  for (int i = StrictState::kWindowBlocks - kDecayBlocks; i < StrictState::kWindowBlocks; ++i) {
    tail += energy[static_cast<std::size_t>(i)];
  }
  const float block_ms =
      1000.0f * static_cast<float>(params.block_frames) / static_cast<float>(params.sample_rate);

  // The order must follow OnsetShape::kNames, because the model finds its measures by position.
  // These ten fill indices 0 to 9, and the assignment zeroes the rest until the code below sets
  // them.
  shape.values = {
      std::clamp(onset.jump_db, -20.0f, 60.0f),
      std::clamp(onset.stand_out_db, -30.0f, 40.0f),
      energy_db(onset.peak * onset.peak / std::max(onset.rms * onset.rms, kEnergyGuard)),
      periodicity(s, params, at, window),
      flatness_db(early, flat_low, flat_high),
      flatness_db(late, flat_low, flat_high),
      energy_db(high / total),
      energy_db(low / total),
      energy_db(tail / kDecayBlocks / std::max(*loudest, kEnergyGuard)),
      static_cast<float>(loudest - energy.begin()) * block_ms,
  };
  const Octaves now = octaves_of(early, params.sample_rate);
  const Octaves then = octaves_of(before, params.sample_rate);
  for (std::size_t octave = 0; octave < kOctaves; ++octave) {
    // Both bands include kEnergyGuard, so silence before the onset does not divide by zero; the
    // clamp limits the very large rise it can give.
    shape.values[OnsetShape::kFirstRise + octave] =
        std::clamp(energy_db(now[octave] / then[octave]), kRiseFloorDb, kRiseCeilingDb);
  }
  const Novelty news = novelty(s, params, onset_frame, now);
  shape.values[OnsetShape::kBandStandOutDb] = news.most_db;
  shape.values[OnsetShape::kBandStandOutDb + 1] = news.mean_db;
  shape.values[OnsetShape::kBandStandOutDb + 2] = news.onsets;
  shape.values[OnsetShape::kBandStandOutDb + 3] = std::clamp(onset.high_jump_db, -20.0f, 60.0f);
  shape.values[OnsetShape::kBandStandOutDb + 4] =
      std::clamp(onset.high_stand_out_db, kStandOutFloorDb, kStandOutCeilingDb);
  return shape;
}

SmartVerdict analyse_smart(SmartState& s, const StrictParams& params, const float* interleaved,
                           std::size_t sample_count, int channels, MicClock::time_point now,
                           float echo_peak) {
  SmartVerdict verdict;
  const std::size_t ch = channels > 0 ? static_cast<std::size_t>(channels) : 1;
  // Leaves the state untouched when there is not even one full frame. Samples of an incomplete
  // last frame are dropped by the division below.
  if (sample_count < ch || interleaved == nullptr) return verdict;
  const std::size_t frames = sample_count / ch;
  Judging judging{&s, &params};
  const OnsetJudge judge{judge_shape, &judging};

  float squares = 0.0f;
  float peak = 0.0f;
  for (std::size_t done = 0; done < frames;) {
    const std::size_t piece = std::min(SmartState::kPieceFrames, frames - done);
    for (std::size_t i = 0; i < piece; ++i) {
      // The ring must be filled before track_onsets runs, because judge_shape reads the onset's
      // samples from it during that call.
      s.ring[static_cast<std::size_t>(s.frames % SmartState::kRingFrames)] =
          interleaved[(done + i) * ch];
      ++s.frames;
    }
    // Later pieces get a later time, so the onset machinery sees time pass within a long buffer:
    // at 48000 Hz the second piece is set about 43 ms after the first.
    const auto offset = std::chrono::duration_cast<MicClock::duration>(
        std::chrono::duration<double>(static_cast<double>(done) / params.sample_rate));
    s.shaped = false;
    StrictVerdict part = track_onsets(s.onsets, params, interleaved + done * ch, piece * ch,
                                      channels, now + offset, echo_peak, judge);
    done += piece;
    const float part_squares = part.buffer.rms * part.buffer.rms * static_cast<float>(piece);
    squares += part_squares;
    // Crest is peak over rms, so the product gives back the piece's peak.
    peak = std::max(peak, part.buffer.crest * part.buffer.rms);
    // A slap decided in an earlier piece is what this buffer reports.
    if (part.decided && !verdict.onsets.buffer.slap) {
      // The piece counts the age from its own end, so the frames still to come are added. In a
      // buffer of 5000 frames, an onset 600 frames before the end of the second piece is reported
      // as 600 + 904 = 1504.
      part.onset_age_frames += frames - done;
      const StrictVerdict kept = part;
      verdict.onsets = kept;
      verdict.shaped = s.shaped;
      verdict.loud_enough = s.last_loud_enough;
      if (s.shaped) verdict.shape = s.last_shape;
    } else {
      // Even when an earlier slap is kept, the floor and threshold move on, so the meter shows
      // them as they stand after the latest piece.
      verdict.onsets.buffer.noise_floor = part.buffer.noise_floor;
      verdict.onsets.threshold = part.threshold;
    }
  }
  // Replaces the level copied from a single piece with that of the whole buffer. Summing squares
  // rather than averaging the rms values weighs a short last piece by its length.
  verdict.onsets.buffer.rms = std::sqrt(squares / static_cast<float>(frames));
  verdict.onsets.buffer.crest =
      verdict.onsets.buffer.rms > 0.0001f ? peak / verdict.onsets.buffer.rms : 0.0f;
  return verdict;
}

}  // namespace tamboro

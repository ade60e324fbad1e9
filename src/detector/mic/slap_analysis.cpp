/*
 * Runs one microphone stream through whichever of three slap analyses was chosen at construction
 * and brings their differing results into one SlapVerdict. The variant holds the parameters and
 * the running state of the chosen analysis, so the buffers of a stream must reach the same object
 * in order. Classic results are filled in and returned early, while strict and smart share the
 * rest of the path because both report through a StrictVerdict. A verdict can then word its own
 * diagnostic line from the fields the analysis left set.
 */
#include "detector/mic/slap_analysis.h"

#include "util/text.h"

namespace tamboro {

SlapAnalysis::SlapAnalysis(MicAnalysis kind, float sensitivity, std::uint64_t cooldown_ms,
                           int sample_rate, MicClock::time_point start)
    : kind_(kind), analysis_(Classic{}) {
  // Any kind but Strict and Smart ends as Classic. The alternative stored here must agree with
  // kind_, because analyse picks the analysis by the variant but the threshold and level by kind_.
  if (kind == MicAnalysis::Strict) {
    analysis_ = Strict{StrictParams::make(sensitivity, cooldown_ms, sample_rate),
                       StrictState::fresh(sensitivity, start)};
  } else if (kind == MicAnalysis::Smart) {
    analysis_ = Smart{smart_params(sensitivity, cooldown_ms, sample_rate),
                      SmartState::fresh(sensitivity, start)};
  } else {
    analysis_ =
        Classic{MicParams::make(sensitivity, cooldown_ms), MicState::fresh(sensitivity, start)};
  }
}

void SlapAnalysis::measure_only() {
  if (auto* smart = std::get_if<Smart>(&analysis_)) smart->state.measure_only = true;
}

SlapVerdict SlapAnalysis::analyse(const float* interleaved, std::size_t sample_count, int channels,
                                  MicClock::time_point now, float echo_peak) {
  SlapVerdict out;
  if (auto* classic = std::get_if<Classic>(&analysis_)) {
    const std::optional<BufferLevel> level =
        measure_first_channel(interleaved, sample_count, channels);
    // With no measurable level the verdict keeps its zero defaults and the classic state is not
    // touched.
    if (!level) return out;
    out.classic = judge_level(classic->state, classic->params, *level, now, echo_peak);
    out.slap = out.classic.slap;
    out.force = out.classic.force;
    out.level = level->rms;
    // The meter shows every buffer, also those of the warm-up and the cooldown.
    out.rms = level->rms;
    out.crest = level->rms > 0.0001f ? level->peak / level->rms : 0.0f;
    // Read after judge_level has had the state, so the meter shows the floor as this buffer left
    // it.
    out.noise_floor = classic->state.noise_floor;
    out.threshold = classic->state.noise_floor * classic->params.floor_multiplier;
    out.counted = out.classic.candidate;
    return out;
  }
  if (auto* smart = std::get_if<Smart>(&analysis_)) {
    const SmartVerdict verdict = analyse_smart(smart->state, smart->params, interleaved,
                                               sample_count, channels, now, echo_peak);
    // Smart onsets go into the strict field too, which lets the assignments after the branches
    // serve both analyses.
    out.strict = verdict.onsets;
    out.shaped = verdict.shaped;
    out.loud_enough = verdict.loud_enough;
    out.shape = verdict.shape;
  } else {
    auto& strict = std::get<Strict>(analysis_);
    out.strict = analyse_strict(strict.state, strict.params, interleaved, sample_count, channels,
                                now, echo_peak);
  }
  out.slap = out.strict.buffer.slap;
  out.force = out.strict.buffer.force;
  out.rms = out.strict.buffer.rms;
  out.crest = out.strict.buffer.crest;
  out.noise_floor = out.strict.buffer.noise_floor;
  out.counted = out.strict.counted;
  out.onset_age_frames = out.strict.onset_age_frames;
  if (kind_ == MicAnalysis::Smart) {
    // Its loudness is the onset's loudest millisecond against the slider alone: the noise floor
    // is no threshold of its.
    out.threshold = 0.0f;
    out.level = out.strict.onset.burst_rms;
  } else {
    out.threshold = out.strict.threshold;
    out.level = out.strict.onset.rms;
  }
  return out;
}

std::string SlapVerdict::trigger_line() const {
  // The qualifier is needed: inside this member its own name hides the free function that takes a
  // classic verdict.
  if (!shaped && !strict.decided) return tamboro::trigger_line(classic);
  const std::string heard = "MicDetector: TRIGGER! rms=" + fixed_decimals(strict.onset.rms, 4) +
                            ", noise_floor=" + fixed_decimals(noise_floor, 4) +
                            ", jump=" + fixed_decimals(strict.onset.jump_db, 1) + " dB, ";
  if (shaped)
    return heard + "periodicity=" + fixed_decimals(shape.periodicity(), 2) +
           ", score=" + fixed_decimals(shape.score, 1) + ", force=" + fixed_decimals(force, 2) +
           " (smart)";
  return heard + "stand_out=" + fixed_decimals(strict.onset.stand_out_db, 1) +
         " dB, force=" + fixed_decimals(force, 2) + " (strict)";
}

}  // namespace tamboro

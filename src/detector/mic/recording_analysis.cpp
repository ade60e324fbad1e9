/*
 * Decodes a recording through libsndfile and feeds it, buffer by buffer, to a single SlapAnalysis,
 * whose state carries over from one buffer to the next. Time comes from the running frame count
 * instead of a clock, so results do not depend on how fast the file is read. Verdicts are gathered
 * into the report as slaps or measured onsets, and a decoding error part way through discards the
 * whole report.
 */
#include "detector/mic/recording_analysis.h"

#include <sndfile.h>

#include <chrono>
#include <memory>
#include <string>

#include "detector/mic/slap_analysis.h"

namespace tamboro {
namespace {

// unique_ptr skips its deleter for null, so a failed open is never closed.
struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// The instant of a frame, counted from the start of the recording in whole nanoseconds.
MicClock::time_point time_of_frame(std::uint64_t frame, int sample_rate) {
  // Splitting off whole seconds keeps the multiplication by 10^9 within 64 bits however long the
  // recording. Frame 72000 at 48000 Hz is 1 s plus 24000 × 10^9 / 48000 = 500000000 ns. The rate
  // must be positive.
  const auto whole_seconds = frame / static_cast<std::uint64_t>(sample_rate);
  const auto rest = frame % static_cast<std::uint64_t>(sample_rate);
  return MicClock::time_point{} + std::chrono::seconds(whole_seconds) +
         std::chrono::nanoseconds(rest * 1'000'000'000ull /
                                  static_cast<std::uint64_t>(sample_rate));
}

}  // namespace

Result<RecordingReport> analyse_recording(const std::filesystem::path& path,
                                          const RecordingOptions& options) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  // With no handle to ask, libsndfile reports the error of the last failed open.
  if (!file) return fail("Cannot read '" + path.string() + "': " + sf_strerror(nullptr));
  if (info.channels <= 0 || info.samplerate <= 0) {
    return fail("Cannot read '" + path.string() + "': no audio in it");
  }
  if (options.buffer_frames == 0) return fail("The buffer size must be at least one frame");
  const auto channels = static_cast<std::size_t>(info.channels);
  // Dividing the limit avoids a product that could overflow; with 6 channels at most 2796202
  // frames pass. The channel count is known to be positive here.
  if (options.buffer_frames > kMaxRecordingBufferSamples / channels) {
    return fail("A buffer of " + std::to_string(options.buffer_frames) + " frames of " +
                std::to_string(channels) + " channels is too large: at most " +
                std::to_string(kMaxRecordingBufferSamples) + " samples per buffer");
  }

  RecordingReport report;
  report.sample_rate = info.samplerate;
  report.channels = info.channels;

  SlapAnalysis analysis(options.analysis, options.sensitivity, options.cooldown_ms, info.samplerate,
                        time_of_frame(0, info.samplerate));
  if (options.every_onset) analysis.measure_only();
  std::vector<float> buffer(options.buffer_frames * channels);
  for (;;) {
    const sf_count_t read =
        sf_readf_float(file.get(), buffer.data(), static_cast<sf_count_t>(options.buffer_frames));
    // Both the end of the file and a read error end the loop; sf_error tells them apart
    // afterwards.
    if (read <= 0) break;
    // Taken before the count grows: this is where the buffer begins, while report.frames then
    // marks its end.
    const std::uint64_t first_frame = report.frames;
    report.frames += static_cast<std::uint64_t>(read);
    ++report.buffers;
    const SlapVerdict verdict =
        analysis.analyse(buffer.data(), static_cast<std::size_t>(read) * info.channels,
                         info.channels, time_of_frame(first_frame, info.samplerate));
    // The onset's age counts back from the buffer's end: an end at frame 1536 and an age of 536
    // give frame 1000, about 0.0208 s at 48000 Hz. Converting to double first keeps the
    // subtraction from wrapping.
    const double onset_seconds =
        (static_cast<double>(report.frames) - static_cast<double>(verdict.onset_age_frames)) /
        info.samplerate;
    // Stands before the slap check, so onsets that were not counted as slaps are recorded too.
    if (options.every_onset && verdict.shaped) {
      report.onsets.push_back(
          {onset_seconds,
           verdict.loud_enough && shape_says_slap(verdict.shape, verdict.strict.onset),
           verdict.loud_enough, verdict.strict.onset, verdict.shape});
    }
    if (!verdict.slap) continue;
    // The classic verdict has no onset, so the slap is placed at its buffer's start.
    if (options.analysis == MicAnalysis::Classic) {
      report.slaps.push_back({static_cast<double>(first_frame) / info.samplerate,
                              verdict.classic.rms, verdict.classic.noise_floor,
                              verdict.classic.crest, verdict.classic.force, std::nullopt});
      continue;
    }
    // An age of 536 frames at 48000 Hz is a latency of about 11.2 ms.
    StrictSlap strict{onset_seconds,
                      static_cast<double>(verdict.onset_age_frames) * 1000.0 / info.samplerate,
                      verdict.strict.onset, std::nullopt};
    if (verdict.shaped) strict.shape = verdict.shape;
    report.slaps.push_back({strict.onset_seconds, verdict.strict.onset.rms, verdict.noise_floor,
                            verdict.crest, verdict.force, strict});
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
    return fail("Cannot read '" + path.string() + "': " + sf_strerror(file.get()));
  }
  return report;
}

}  // namespace tamboro

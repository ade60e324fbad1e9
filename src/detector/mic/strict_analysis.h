#pragma once
// The strict slap analysis: hears a slap and not a voice, music or typing that merely starts
// loudly.
//
// The sound is followed in blocks of about a millisecond. A block much louder than the 40 ms
// before it opens an onset; the first 12 ms after it decide, on two measures:
//   - jump: the onset's loudest block against the level of the 40 ms before it. A slap comes out
//     of whatever plays; a syllable inside speech or a beat inside music much less.
//   - stand-out: the onset's loudest sample against the loudest sample of the 1.5 s before it.
//     A slap is louder than anything the room made a moment ago; the next syllable of someone
//     talking, the next note or the next key of someone typing is about as loud as the last.
//     A reported slap is left out of that history, and the history stands still during the
//     cooldown, so a second slap need not outdo the first. An onset that nearly fills the
//     microphone's range (about -2 dBFS), as a slap on the laptop itself does, need not stand
//     out.
// A slap must also be loud, as in the classic analysis: the rms over the 12 ms above the
// sensitivity and above an adaptive noise floor times 1.5 + 6 × sensitivity. A reported slap
// silences detection for the cooldown.
//
// What it still takes for a slap: a sound that starts abruptly in a quiet moment and is louder
// than anything of the last 1.5 s (a shout into a silent room, something dropped on the desk).
//
// The decision comes 12 ms after the onset, at the end of the buffer that completes them: with
// buffers of 512 frames at 44.1 kHz, at most 24 ms after the slap began. Nothing here allocates,
// locks, reads a clock or writes anything; the caller passes the time of the buffer's first
// sample. The thresholds were chosen on the corpus of tools/corpus (see its README).

#include <array>
#include <cstddef>
#include <cstdint>

#include "detector/mic/levels.h"
#include "detector/mic/mic_analysis.h"
#include "settings/value_types.h"

namespace tamboro {

// The values fixed for the life of one stream.
struct StrictParams {
  float sensitivity = kDefaultSensitivity;
  std::uint64_t cooldown_ms = kDefaultCooldownMs;
  float floor_multiplier = 1.95f;
  int sample_rate = 48000;
  int block_frames = 48;  // about a millisecond
  // Also open an onset where the sound's high band jumps, even when the whole does not: a slap
  // over loud speech or music adds little to their energy but much above a few kHz, where they
  // have little. The loudness tests then take the onset's loudest millisecond (a click's
  // loudness) and leave the noise floor to the judge of its shape. The onsets of a cooldown are
  // followed too and shown to the judge, never to count: the judge remembers what the room did
  // meanwhile, as it does when nothing counts.
  bool high_band_onsets = false;

  static StrictParams make(float sensitivity, std::uint64_t cooldown_ms, int sample_rate);
};

// The measures of one onset, over the 12 blocks from it.
struct OnsetFeatures {
  float rms = 0.0f;                // over the 12 blocks
  float jump_db = 0.0f;            // loudest block's energy against the 40 blocks before the onset
  float stand_out_db = 0.0f;       // loudest sample against the loudest of the 1.5 s before
  float peak = 0.0f;               // the loudest sample
  float burst_rms = 0.0f;          // over the loudest block: a short click's loudness
  float floor_rms = 0.0f;          // the noise floor when the onset was decided
  float high_jump_db = 0.0f;       // the jump of the sound's changes (its high band)
  float high_stand_out_db = 0.0f;  // its high band against its loudest of the 1.5 s before
};

// Whether an onset with these measures is a slap, loudness and cooldown aside.
bool looks_like_slap(const OnsetFeatures& onset);

// What the strict analysis remembers between buffers of one stream.
struct StrictState {
  static constexpr int kHistoryBlocks = 64;    // block energies, for the level before an onset
  static constexpr int kWindowBlocks = 12;     // an onset's blocks
  static constexpr int kChunkBlocks = 10;      // blocks per entry of the loudness history
  static constexpr int kLoudnessChunks = 150;  // 1.5 s of loudest samples

  // Learning the room after a start, in blocks (about 200 ms): the floor is 1.44 × the median
  // energy of the blocks so far (1.2 × in rms), onsets left out; it follows the room slowly after.
  static constexpr int kWarmUpBlocks = 200;

  MicClock::time_point last_trigger;
  MicClock::time_point quiet_until;
  float floor_energy = 0.0f;  // adaptive background level, a mean square
  RoomLevel<kWarmUpBlocks> room;
  std::uint64_t frames_seen = 0;
  std::uint64_t blocks_seen = 0;

  // The block being filled.
  float block_energy = 0.0f;
  float block_peak = 0.0f;
  int block_fill = 0;

  // The energies of the last kHistoryBlocks blocks, of the sound and of its sample-to-sample
  // changes (its high band); `history_next` is the oldest.
  std::array<float, kHistoryBlocks> history{};
  std::array<float, kHistoryBlocks> high_history{};
  int history_next = 0;
  float block_high = 0.0f;
  float last_sample = 0.0f;
  // The loudest sample of each of the last kLoudnessChunks chunks, and the loudest block of its
  // high band; `loudness_next` is the oldest.
  std::array<float, kLoudnessChunks> loudness{};
  std::array<float, kLoudnessChunks> high_loudness{};
  float chunk_high = 0.0f;
  int loudness_next = 0;
  float chunk_peak = 0.0f;
  int chunk_fill = 0;
  int block_entry = 0;  // the entry the newest block went into (or goes into, once complete)

  // The onset being judged, while `window_fill` > 0.
  int window_fill = 0;
  std::uint64_t onset_frame = 0;
  float onset_before = 0.0f;  // the level before it
  float onset_high_before = 0.0f;
  float onset_high_loudest = 0.0f;  // the high band's loudest block of the 1.5 s before it
  float onset_loudest = 0.0f;       // the loudest sample of the 1.5 s before it
  int onset_loudness_next = 0;      // where the loudness history stood at the onset
  std::array<float, kWindowBlocks> window_energy{};
  std::array<float, kWindowBlocks> window_peak{};
  std::array<float, kWindowBlocks> window_high{};

  static StrictState fresh(float sensitivity, MicClock::time_point start);
};

// The verdict on one buffer: the buffer's own level (for the level meter) and, when an onset was
// decided in it, the onset's measures.
struct StrictVerdict {
  BufferVerdict buffer;    // rms, crest and floor of this buffer; `slap` and `force` of a decision
  float threshold = 0.0f;  // the relative threshold: floor × multiplier
  bool decided = false;    // an onset was judged in this buffer
  bool counted = false;    // it passed every test (the cooldown aside)
  OnsetFeatures onset;
  std::uint64_t onset_age_frames = 0;  // how far the onset lies before the end of this buffer
};

// Decides whether an onset counts once its 12 blocks are in: told whether it is loud enough (the
// sensitivity, the noise floor and our own playback), it judges the shape; the cooldown is judged
// apart. It sees every onset, loud or not, so that it may learn from each. `context` is the
// caller's; `onset_frame` counts frames from the stream's start.
struct OnsetJudge {
  bool (*judge)(void* context, const OnsetFeatures& onset, std::uint64_t onset_frame,
                bool loud_enough) = nullptr;
  void* context = nullptr;
};

// Follows the onsets of one buffer and lets `judge` decide each: the onset machinery the strict and
// the smart analyses share. An onset counts only when its loudest sample is above `echo_peak`, the
// loudest our own playback could be at the microphone just now (0 when nothing of ours plays).
StrictVerdict track_onsets(StrictState& state, const StrictParams& params, const float* interleaved,
                           std::size_t sample_count, int channels, MicClock::time_point now,
                           float echo_peak, OnsetJudge judge);

// The strict analysis: `looks_like_slap` judges each onset.
StrictVerdict analyse_strict(StrictState& state, const StrictParams& params,
                             const float* interleaved, std::size_t sample_count, int channels,
                             MicClock::time_point now, float echo_peak = 0.0f);

}  // namespace tamboro

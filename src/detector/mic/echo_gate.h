#pragma once
// One microphone stream's view of our own playback: the loudest our sounds could be in each
// buffer (the analysis counts a slap only above it), and, from what the microphone heard while
// they played, a measure of the coupling for each sound (PlaybackEcho keeps the last five).
//
// A sound's measure is the largest ratio, over the buffers in which it was the newest sound within
// reach, of the microphone's peak to the loudest block within the direct path's reach (what the
// microphone may be hearing of it right now, reverberation aside). The block the microphone hears
// is within that reach, so no ratio exceeds the coupling unless something else was louder (a
// slap, the room); the buffer that hears the sound's loudest block gives the coupling itself. Only
// buffers whose direct reach holds at least a quarter of the sound's loudest block count: neither
// the room's noise against a quiet fade-out nor a slap once the sound has ended or faded teaches
// anything. A sound cut off within 150 ms (before its echo surely came back) or quieter than
// -40 dBFS measures nothing either.
//
// Threads: one stream's data handler, which serialises its calls; `expected_peak` and then `heard`
// for each buffer. Neither locks, waits or allocates.

#include <memory>

#include "audio/playback_echo.h"
#include "detector/mic/mic_analysis.h"

namespace tamboro {

class EchoGate {
 public:
  // Without an echo (null), nothing of ours is ever expected.
  explicit EchoGate(std::shared_ptr<PlaybackEcho> echo) : echo_(std::move(echo)) {}

  // The loudest our playback could be at the microphone in the buffer delivered at `now`.
  float expected_peak(MicClock::time_point now);
  // That buffer's samples, for the coupling.
  void heard(const float* interleaved, std::size_t sample_count, int channels);

 private:
  // Gives the sound's measure to the echo, if it has one, and forgets the sound.
  void finish_sound();

  std::shared_ptr<PlaybackEcho> echo_;
  MicClock::time_point now_;
  EchoLook look_;
  // The sound being measured.
  std::uint64_t sound_ = 0;
  MicClock::time_point first_heard_;
  MicClock::time_point last_heard_;
  float loudest_ = 0.0f;  // the loudest block within the direct reach so far
  float measure_ = 0.0f;  // the largest ratio so far
};

}  // namespace tamboro

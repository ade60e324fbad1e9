#pragma once
// A sound played while it is decoded: the sound thread decodes it a little ahead of the output
// into a ring, which the output's real-time callback reads. However long the file, the sound
// holds one ring and one decoded piece.

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "audio/decoder.h"
#include "audio/sample_ring.h"
#include "util/result.h"

namespace tamboro {

class StreamedSound {
 public:
  // Opens the decoder and decodes the sound's first `first`; the ring holds `ahead`. Fails with
  // the decoder's text, and with "no audio frames" for a sound that holds none.
  static Result<StreamedSound> start(const SoundSource& source, AudioFormat format,
                                     std::chrono::milliseconds ahead,
                                     std::chrono::milliseconds first);

  // What the output reads.
  const std::shared_ptr<SampleRing>& ring() const { return ring_; }

  // Decodes until the ring is full or the sound is over; the ring is finished then. Fails with the
  // decoder's text for damaged data, which ends the sound where it is (the ring is finished too).
  Result<void> fill();
  // Whether everything has been decoded into the ring (or decoding failed).
  bool decoded_all() const { return over_ && pending_.size() == written_; }
  // How long the samples in the ring still play.
  std::chrono::nanoseconds buffered() const;

 private:
  StreamedSound(SoundDecoder decoder, AudioFormat format, std::size_t ring_samples);
  Result<void> fill_to(std::size_t samples);

  SoundDecoder decoder_;
  AudioFormat format_;
  std::shared_ptr<SampleRing> ring_;
  std::vector<float> pending_;  // decoded samples that did not fit into the ring yet
  std::size_t written_ = 0;     // how many of them have gone in since
  std::size_t piece_frames_;    // frames decoded at a time
  bool over_ = false;
};

}  // namespace tamboro

/*
 * Decodes a sound piece by piece into the ring that the output drains. Starting opens the decoder
 * and decodes the opening stretch; later fills top the ring up through the same loop. A piece that
 * does not fit whole waits in pending_, with written_ marking how far it has gone in, and goes
 * first next time, so samples keep their order. Filling is the ring's writer side, so one thread
 * at a time may do it.
 */
#include "audio/streamed_sound.h"

#include <algorithm>
#include <string>
#include <utility>

namespace tamboro {
namespace {

// Counts whole frames: 50 ms at 44100 Hz in stereo is 2205 frames, so 4410 samples. A span of zero
// or less counts as 1 ms, and the result is at least one frame.
std::size_t samples_for(std::chrono::milliseconds span, AudioFormat format) {
  const auto frames = static_cast<std::size_t>(format.sample_rate) *
                      static_cast<std::size_t>(std::max<std::int64_t>(span.count(), 1)) / 1000;
  return std::max<std::size_t>(frames, 1) * static_cast<std::size_t>(format.channels);
}

// Decoded a twentieth of a second at a time: small enough to keep the held memory low, large
// enough that the decoder's calls cost little.
constexpr std::chrono::milliseconds kPiece(50);

}  // namespace

Result<StreamedSound> StreamedSound::start(const SoundSource& source, AudioFormat format,
                                           std::chrono::milliseconds ahead,
                                           std::chrono::milliseconds first) {
  TAMBORO_TRY(decoder, SoundDecoder::open(source, format));
  StreamedSound sound(std::move(*decoder), format, samples_for(ahead, format));
  TAMBORO_TRY(filled, sound.fill_to(samples_for(first, format)));
  if (sound.ring_->buffered() == 0 && sound.decoded_all())
    return fail(std::string("no audio frames"));
  return sound;
}

StreamedSound::StreamedSound(SoundDecoder decoder, AudioFormat format, std::size_t ring_samples)
    : decoder_(std::move(decoder)),
      format_(format),
      ring_(std::make_shared<SampleRing>(ring_samples)),
      piece_frames_(samples_for(kPiece, format) / static_cast<std::size_t>(format.channels)) {}

Result<void> StreamedSound::fill() {
  return fill_to(ring_->capacity());
}

Result<void> StreamedSound::fill_to(std::size_t samples) {
  for (;;) {
    written_ += ring_->write(pending_.data() + written_, pending_.size() - written_);
    if (written_ < pending_.size()) return {};  // the ring is full
    pending_.clear();
    written_ = 0;
    // Finishes only once the last piece is wholly in the ring; any earlier, the reader could find
    // it drained while samples still wait here.
    if (over_) {
      ring_->finish();
      return {};
    }
    if (ring_->buffered() >= samples) return {};
    auto decoded = decoder_.decode(piece_frames_, pending_);
    if (!decoded) {
      // What was decoded still plays; nothing more comes.
      pending_.clear();
      // A later fill then finds nothing pending and returns ok, so the error is reported once.
      over_ = true;
      ring_->finish();
      return fail(decoded.error());
    }
    over_ = *decoded;
  }
}

std::chrono::nanoseconds StreamedSound::buffered() const {
  const auto per_second =
      static_cast<std::int64_t>(format_.sample_rate) * static_cast<std::int64_t>(format_.channels);
  const auto samples = static_cast<std::int64_t>(ring_->buffered());
  return std::chrono::nanoseconds(per_second > 0 ? samples * 1'000'000'000 / per_second : 0);
}

}  // namespace tamboro

#pragma once
// Decoding of whole sound files held in memory (MP3, WAV, Ogg Vorbis, FLAC, detected from the
// bytes), and conversion to the output device's rate and channel count.

#include <string_view>
#include <vector>

#include "audio/audio_output.h"
#include "util/result.h"

namespace tamboro {

struct DecodedAudio {
  AudioFormat format;
  std::vector<float> samples;  // interleaved frames
  std::size_t frames() const {
    return format.channels > 0 ? samples.size() / static_cast<std::size_t>(format.channels) : 0;
  }
};

// Decodes the whole file, or its first ten minutes (fewer for many channels at a high rate) when
// it is longer. Fails with the decoder's text for bytes it cannot read as audio, and for a
// sample rate outside 1 kHz..384 kHz or more than 64 channels.
Result<DecodedAudio> decode_audio(std::string_view bytes);

// Resamples (linear interpolation) and maps channels (mono is copied to every channel; more
// channels are mixed down to the mean) so the result plays at `target`. Empty when the source
// has no frames or a rate or channel count that decode_audio would refuse.
std::vector<float> convert_audio(const DecodedAudio& audio, AudioFormat target);

// Decodes and converts in one step.
Result<std::vector<float>> decode_for_output(std::string_view bytes, AudioFormat target);

// A sample scaled by a volume that may exceed 1, brought back into -1..1 without a hard edge:
// linear up to a knee, then a smooth curve that approaches but never reaches full scale.
float limit_sample(float value);

}  // namespace tamboro

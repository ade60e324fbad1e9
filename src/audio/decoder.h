#pragma once
// Decoding of sound files (MP3, WAV, Ogg Vorbis, FLAC, detected from the bytes) a piece at a time,
// from memory or from a file, and conversion to the output device's rate and channel count. A
// sound of any length costs the memory of one piece.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/audio_output.h"
#include "util/result.h"

namespace tamboro {

// Where a sound's encoded bytes are: in memory that outlives every reader of them (a built-in
// sound), or in a file that is read as the sound plays.
using SoundSource = std::variant<std::string_view, std::filesystem::path>;

// Reads a sound in its own format. Reading stops after ten minutes of audio, far beyond any
// sound worth playing on a slap, whatever the file holds.
class SoundReader {
 public:
  // Fails with the decoder's text for bytes it cannot read as audio, and for a sample rate
  // outside 1 kHz..384 kHz or more than 64 channels; a file that cannot be opened (or is not a
  // regular file) fails with the system's text.
  static Result<std::unique_ptr<SoundReader>> open(const SoundSource& source);
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  AudioFormat format() const { return format_; }
  // Up to `out.size()` samples (whole interleaved frames) into `out`; returns the frames read,
  // 0 once the sound is over. Fails with the decoder's text for damaged data.
  Result<std::size_t> read(std::span<float> out);

  struct Input;  // what the decoding library reads from, known to the source file only

 private:
  SoundReader(std::unique_ptr<Input> input, void* file, AudioFormat format, std::size_t max_frames);

  std::unique_ptr<Input> input_;
  void* file_;  // the SNDFILE, reading from input_
  AudioFormat format_;
  std::size_t frames_left_;
};

// Maps channels (mono is copied to every channel; more channels are mixed down to the mean) and
// resamples by linear interpolation, piece by piece: fed in pieces of any size, it gives the same
// samples as when fed the whole sound at once.
class FormatConverter {
 public:
  FormatConverter(AudioFormat from, AudioFormat to);

  // Converts whole frames of the source format, appending what can be made so far to `out`.
  void push(std::span<const float> frames, std::vector<float>& out);
  // Appends the last frames, which waited for a neighbour that never came. Once, at the end.
  void finish(std::vector<float>& out);

 private:
  void map_channels(std::span<const float> in, std::vector<float>& out) const;
  void resample(std::vector<float>& out, bool at_end);

  AudioFormat from_;
  AudioFormat to_;
  double step_;                // source frames per output frame
  std::vector<float> window_;  // mapped source frames from `window_start_` on
  std::size_t window_start_ = 0;
  std::size_t next_output_ = 0;  // the output frame to make next
};

// A reader and a converter together: the sound at the output's format, a piece at a time.
class SoundDecoder {
 public:
  static Result<SoundDecoder> open(const SoundSource& source, AudioFormat target);

  // Appends about `frames` frames at the target format to `out` (fewer at the end, none once it
  // is over); returns whether the sound is over. Fails with the decoder's text.
  Result<bool> decode(std::size_t frames, std::vector<float>& out);

 private:
  SoundDecoder(std::unique_ptr<SoundReader> reader, AudioFormat target);

  std::unique_ptr<SoundReader> reader_;
  AudioFormat target_;
  FormatConverter converter_;
  std::vector<float> piece_;
  bool over_ = false;
};

// A whole sound in its own format, for tests and tools.
struct DecodedAudio {
  AudioFormat format;
  std::vector<float> samples;  // interleaved frames
  std::size_t frames() const {
    return format.channels > 0 ? samples.size() / static_cast<std::size_t>(format.channels) : 0;
  }
};

// Reads the whole sound (its first ten minutes) from bytes in memory.
Result<DecodedAudio> decode_audio(std::string_view bytes);

// Converts a whole sound to `target`. Empty when the source has no frames or a rate or channel
// count that a reader would refuse.
std::vector<float> convert_audio(const DecodedAudio& audio, AudioFormat target);

// A sample scaled by a volume that may exceed 1, brought back into -1..1 without a hard edge:
// linear up to a knee, then a smooth curve that approaches but never reaches full scale.
float limit_sample(float value);

}  // namespace tamboro

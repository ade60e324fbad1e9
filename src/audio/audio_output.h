#pragma once
// The audio output seam: one output device, open only while it is needed, playing one voice at a
// time. The sound thread owns it; the device mixes on its own thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/sample_ring.h"
#include "util/result.h"

namespace tamboro {

// The sample layout the device plays: interleaved 32-bit floats.
struct AudioFormat {
  int sample_rate = 48000;
  int channels = 2;
};

// What a sound is played for. The output may show it to the user (a volume mixer names the
// stream after it).
enum class SoundPurpose { Slap, Test };

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Opens the device unless it is open (a device that was lost is opened anew) and says what
  // `start` expects its frames in; fails with the library's text.
  virtual Result<AudioFormat> open() = 0;

  // Starts playing the samples of `ring` (interleaved, in the format `open` gave) as they arrive,
  // at `volume`, which may exceed 1: the output keeps loud samples from wrapping or clipping
  // harshly. The sound ends once the ring is drained; should the ring run empty before, silence
  // fills the gap. Whatever was playing stops at once; sounds never overlap. On failure the sound
  // before goes on playing. `name` is for the record only.
  virtual Result<void> start(const std::string& name, SoundPurpose purpose,
                             std::shared_ptr<SampleRing> ring, float volume) = 0;

  // Changes the volume of the sound playing now, if any, from the next samples on; the next
  // `start` brings its own volume.
  virtual void set_volume(float volume) = 0;

  // Stops the current sound at once, if any.
  virtual void stop() = 0;

  // Closes the device, ending what plays, so that no stream stays open at the sound server and
  // it and the hardware can sleep; the connection to the server may stay, for the next open to
  // be quick. Closing a closed output does nothing.
  virtual void close() = 0;
};

// Makes the output (not yet open), or says why it cannot.
using AudioOutputFactory = std::function<Result<std::shared_ptr<AudioOutput>>()>;

}  // namespace tamboro

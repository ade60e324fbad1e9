#pragma once
// The audio output seam: one output device, opened once, playing one voice at a time.
// The sound thread owns it; the device mixes on its own thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace tamboro {

// The sample layout the device plays: interleaved 32-bit floats.
struct AudioFormat {
  int sample_rate = 48000;
  int channels = 2;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // What `start` expects its frames in.
  virtual AudioFormat format() const = 0;

  // Starts `frames` (interleaved, in format()) at `volume`, which may exceed 1: the output keeps
  // loud samples from wrapping or clipping harshly. Whatever was playing stops at once; sounds
  // never overlap. On failure the sound before goes on playing. `name` is for the record only.
  virtual Result<void> start(const std::string& name, std::vector<float> frames, float volume) = 0;

  // Stops the current sound at once, if any.
  virtual void stop() = 0;
};

// Opens an output device, or says why it cannot.
using AudioOutputFactory = std::function<Result<std::shared_ptr<AudioOutput>>()>;

}  // namespace tamboro

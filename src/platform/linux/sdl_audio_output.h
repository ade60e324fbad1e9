#pragma once
// The audio output on SDL2: the default output device, open only while sounds play, 32-bit float
// samples at the device's own rate and channel count, one voice mixed on SDL's audio thread.

#include <memory>

#include "audio/audio_output.h"
#include "util/result.h"

namespace tamboro {

// An output on the default device, closed until its first `open`.
Result<std::shared_ptr<AudioOutput>> open_sdl_audio_output();

}  // namespace tamboro

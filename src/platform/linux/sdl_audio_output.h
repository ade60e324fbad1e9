#pragma once
// The audio output on SDL2: the default output device, opened once, 32-bit float samples at the
// device's own rate and channel count, one voice mixed on SDL's audio thread.

#include <memory>

#include "audio/audio_output.h"
#include "util/result.h"

namespace tamboro {

// Opens the default output device and starts it (silent until a sound starts), or fails with
// SDL's text.
Result<std::shared_ptr<AudioOutput>> open_sdl_audio_output();

}  // namespace tamboro

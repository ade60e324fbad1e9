#pragma once
// Audio capture through SDL2 (PulseAudio or PipeWire underneath on Linux).

#include <memory>

#include "audio/audio_capture.h"

namespace tamboro {

std::shared_ptr<AudioCapture> make_sdl_audio_capture();

}  // namespace tamboro

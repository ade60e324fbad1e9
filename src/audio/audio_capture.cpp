/*
 * Renders an input configuration as one line of diagnostic text, with the sample format always
 * given as F32.
 */
#include "audio/audio_capture.h"

namespace tamboro {

std::string describe(const InputConfig& config) {
  return "InputConfig { channels: " + std::to_string(config.channels) +
         ", sample_rate: " + std::to_string(config.sample_rate) +
         ", buffer_frames: " + std::to_string(config.buffer_frames) + ", sample_format: F32 }";
}

}  // namespace tamboro

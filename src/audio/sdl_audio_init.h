#pragma once
// SDL's audio subsystem, initialised while anyone holds an SdlAudioInit and shut down when the
// last holder is gone. Capture and playback both go through here so that neither shuts audio
// down under the other. Safe to create and destroy from any thread.

#include <memory>

#include "util/result.h"

namespace tamboro {

class SdlAudioInit {
 public:
  // Initialises the audio subsystem if nobody holds it yet; fails with SDL's error text.
  static Result<std::unique_ptr<SdlAudioInit>> acquire();
  ~SdlAudioInit();
  SdlAudioInit(const SdlAudioInit&) = delete;
  SdlAudioInit& operator=(const SdlAudioInit&) = delete;

 private:
  SdlAudioInit() = default;
};

}  // namespace tamboro

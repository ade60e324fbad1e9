#pragma once
// Keeps SDL's audio subsystem up while at least one instance lives. Capture and playback each
// hold one; SDL counts the holders, and the last one to go shuts the subsystem down.

#include "util/result.h"

namespace tamboro {

class SdlAudioInit {
 public:
  // Brings the audio subsystem up, or fails with SDL's text.
  static Result<SdlAudioInit> create();

  SdlAudioInit(SdlAudioInit&& other) noexcept;
  SdlAudioInit& operator=(SdlAudioInit&& other) noexcept;
  SdlAudioInit(const SdlAudioInit&) = delete;
  SdlAudioInit& operator=(const SdlAudioInit&) = delete;
  ~SdlAudioInit();

 private:
  SdlAudioInit() = default;
  bool active_ = false;
};

}  // namespace tamboro

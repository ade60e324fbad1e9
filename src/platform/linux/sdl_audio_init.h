#pragma once
// Keeps SDL's audio subsystem up while at least one instance lives. Capture and playback each
// hold one; SDL counts the holders, and the last one to go shuts the subsystem down.

#include <mutex>

#include "util/result.h"

namespace tamboro {

// The one lock around SDL's audio calls that are unsafe against each other on different threads:
// subsystem start and stop, and opening and closing devices (capture opens on the detector
// thread, playback on the sound thread). Never take it in an audio callback: closing a device
// waits for its callback to return, and does so while holding this lock.
std::mutex& sdl_audio_device_mutex();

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

#include "platform/linux/sdl_audio_init.h"

#include <SDL.h>

#include <mutex>
#include <utility>

namespace tamboro {

std::mutex& sdl_audio_device_mutex() {
  static std::mutex m;
  return m;
}

Result<SdlAudioInit> SdlAudioInit::create() {
  std::lock_guard lock(sdl_audio_device_mutex());
  // SDL would otherwise take SIGINT and SIGTERM for itself, and the app's own quit would never
  // hear them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail(SDL_GetError());
  SdlAudioInit init;
  init.active_ = true;
  return init;
}

SdlAudioInit::SdlAudioInit(SdlAudioInit&& other) noexcept
    : active_(std::exchange(other.active_, false)) {}

SdlAudioInit& SdlAudioInit::operator=(SdlAudioInit&& other) noexcept {
  if (this != &other) {
    SdlAudioInit old(std::move(*this));
    active_ = std::exchange(other.active_, false);
  }
  return *this;
}

SdlAudioInit::~SdlAudioInit() {
  if (!active_) return;
  std::lock_guard lock(sdl_audio_device_mutex());
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace tamboro

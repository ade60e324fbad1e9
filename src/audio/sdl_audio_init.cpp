#include "audio/sdl_audio_init.h"

#include <SDL.h>

#include <mutex>

namespace tamboro {
namespace {

// SDL's own subsystem count is not thread-safe; this one is.
std::mutex holders_mutex;
int holders = 0;

}  // namespace

Result<std::unique_ptr<SdlAudioInit>> SdlAudioInit::acquire() {
  std::lock_guard lock(holders_mutex);
  if (holders == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    return fail(SDL_GetError());
  }
  ++holders;
  return std::unique_ptr<SdlAudioInit>(new SdlAudioInit());
}

SdlAudioInit::~SdlAudioInit() {
  std::lock_guard lock(holders_mutex);
  if (--holders == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace tamboro

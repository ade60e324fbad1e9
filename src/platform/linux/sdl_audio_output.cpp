#include "platform/linux/sdl_audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "audio/decoder.h"
#include "platform/linux/sdl_audio_init.h"

namespace tamboro {
namespace {

struct Voice {
  std::shared_ptr<SampleRing> ring;  // filled by the sound thread, read here
  float volume = 1.0f;
};

class SdlAudioOutput final : public AudioOutput {
 public:
  ~SdlAudioOutput() override { close(); }

  Result<AudioFormat> open() override {
    // A device the sound server dropped (it restarted, the sink went away) is opened anew.
    if (device_ != 0 && SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED) return format_;
    close();
    auto init = SdlAudioInit::create();
    if (!init) return fail(init.error());
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 512;  // about 10 ms: a new sound cuts in quickly
    want.callback = &SdlAudioOutput::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    {
      std::lock_guard lock(sdl_audio_device_mutex());
      device_ =
          SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                              SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    }
    if (device_ == 0) return fail(SDL_GetError());
    init_ = std::move(*init);
    format_ = AudioFormat{have.freq, have.channels};
    SDL_PauseAudioDevice(device_, 0);
    return format_;
  }

  Result<void> start(const std::string&, std::shared_ptr<SampleRing> ring, float volume) override {
    if (device_ == 0) return fail(std::string("the output is not open"));
    auto next = std::make_unique<Voice>();
    next->ring = std::move(ring);
    next->volume = volume;
    swap_voice(std::move(next));
    return {};
  }

  void set_volume(float volume) override {
    if (device_ == 0) return;
    SDL_LockAudioDevice(device_);
    if (voice_) voice_->volume = volume;
    SDL_UnlockAudioDevice(device_);
  }

  void stop() override {
    if (device_ != 0) swap_voice(nullptr);
  }

  void close() override {
    if (device_ != 0) {
      // Paused first: closing a device that still plays waits for it to drain, up to seconds.
      SDL_PauseAudioDevice(device_, 1);
      std::lock_guard lock(sdl_audio_device_mutex());
      SDL_CloseAudioDevice(device_);  // waits for a callback in progress
      device_ = 0;
    }
    voice_.reset();
    init_.reset();  // the audio subsystem goes too when capture does not hold it
  }

 private:
  // The callback runs with the device lock held, so swapping under it never tears a buffer.
  // The old voice is freed after the lock is released.
  void swap_voice(std::unique_ptr<Voice> next) {
    SDL_LockAudioDevice(device_);
    std::swap(voice_, next);
    SDL_UnlockAudioDevice(device_);
  }

  // Takes what the ring holds and never waits for more: a ring that runs dry (a sound thread
  // held up) leaves silence until it catches up.
  static void callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<SdlAudioOutput*>(user);
    auto* out = reinterpret_cast<float*>(stream);
    const auto count = static_cast<std::size_t>(len) / sizeof(float);
    std::size_t written = 0;
    if (Voice* v = self->voice_.get()) {
      written = v->ring->read(out, count);
      for (std::size_t i = 0; i < written; ++i) out[i] = limit_sample(out[i] * v->volume);
    }
    std::fill(out + written, out + count, 0.0f);
  }

  std::optional<SdlAudioInit> init_;
  SDL_AudioDeviceID device_ = 0;
  AudioFormat format_;
  std::unique_ptr<Voice> voice_;  // read by the callback; changed only under the device lock
};

}  // namespace

Result<std::shared_ptr<AudioOutput>> open_sdl_audio_output() {
  return std::shared_ptr<AudioOutput>(std::make_shared<SdlAudioOutput>());
}

}  // namespace tamboro

#include "audio/sdl_audio_capture.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/sdl_audio_init.h"

namespace tamboro {
namespace {

// SDL would pick buffers of about 46 ms on its own; a slap lasts a few milliseconds and its
// energy would be diluted in such a long buffer, so ask for short ones (about 11 ms at 48 kHz,
// what laptop audio stacks deliver by default elsewhere). SDL may still choose another size.
constexpr Uint16 kRequestedFrames = 512;
constexpr int kFallbackSampleRate = 48000;
// How often a running stream checks that its device is still there. SDL reports a lost capture
// device only by stopping the stream.
constexpr std::chrono::milliseconds kDeviceCheckInterval{100};

class SdlInputStream final : public AudioInputStream {
 public:
  SdlInputStream(SdlAudioInit init, CaptureDataHandler on_data,
                 CaptureErrorHandler on_error)
      : init_(std::move(init)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~SdlInputStream() override {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    // Closing waits for a handler call in progress, so nothing runs after this returns.
    if (device_ != 0) SDL_CloseAudioDevice(device_);
  }

  // Builds the stream; fails with SDL's error text.
  Result<SDL_AudioSpec> build(const InputConfig& config) {
    SDL_AudioSpec want{};
    want.freq = config.sample_rate;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(config.channels);
    want.samples = kRequestedFrames;
    want.callback = &SdlInputStream::deliver;
    want.userdata = this;
    SDL_AudioSpec have{};
    // The sample format stays 32-bit float whatever the device prefers: SDL converts.
    device_ =
        SDL_OpenAudioDevice(nullptr, 1, &want, &have,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE |
                                SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device_ == 0) return fail(SDL_GetError());
    channels_ = have.channels;
    return have;
  }

  void play() {
    SDL_PauseAudioDevice(device_, 0);
    watcher_ = std::thread([this] { watch_device(); });
  }

 private:
  static void SDLCALL deliver(void* self, Uint8* bytes, int length) {
    auto* stream = static_cast<SdlInputStream*>(self);
    if (length <= 0 || !stream->on_data_) return;
    stream->on_data_(reinterpret_cast<const float*>(bytes),
                     static_cast<std::size_t>(length) / sizeof(float), stream->channels_);
  }

  void watch_device() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kDeviceCheckInterval, [&] { return closing_; })) {
      if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
        lock.unlock();
        if (on_error_) on_error_("the input device was disconnected");
        return;
      }
    }
  }

  SdlAudioInit init_;
  CaptureDataHandler on_data_;
  CaptureErrorHandler on_error_;
  SDL_AudioDeviceID device_ = 0;
  int channels_ = 1;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool closing_ = false;
  std::thread watcher_;
};

struct DefaultInput {
  Result<std::string> name;
  Result<InputConfig> config;
};

std::optional<DefaultInput> find_default_input() {
  char* name = nullptr;
  SDL_AudioSpec format{};
  if (SDL_GetDefaultAudioInfo(&name, &format, 1) == 0) {
    DefaultInput input{std::string(name != nullptr ? name : ""),
                       InputConfig{format.channels, format.freq, 0}};
    SDL_free(name);
    return input;
  }
  // The backend cannot name its default; the stream still opens the default device, so take the
  // first listed device for the description and the configuration.
  const std::string default_error = SDL_GetError();
  if (SDL_GetNumAudioDevices(1) <= 0) return std::nullopt;
  DefaultInput input{fail(default_error), fail(default_error)};
  if (SDL_GetAudioDeviceSpec(0, 1, &format) == 0) {
    input.config = InputConfig{format.channels, format.freq, 0};
  } else {
    input.config = fail(SDL_GetError());
  }
  return input;
}

class SdlAudioCapture final : public AudioCapture {
 public:
  Result<OpenedInput> open_default_input(CaptureCallbacks callbacks) override {
    auto init = SdlAudioInit::create();
    if (!init) return fail("No input device found: " + init.error());

    std::optional<DefaultInput> input = find_default_input();
    if (!input) return fail("No input device found");
    if (callbacks.on_device) callbacks.on_device(input->name);
    if (!input->config) return fail("Failed to get input config: " + input->config.error());
    InputConfig config = *input->config;
    if (config.channels <= 0) config.channels = 1;
    if (config.sample_rate <= 0) config.sample_rate = kFallbackSampleRate;
    config.buffer_frames = kRequestedFrames;
    if (callbacks.on_config) callbacks.on_config(config);

    auto stream = std::make_unique<SdlInputStream>(std::move(*init), std::move(callbacks.on_data),
                                                   std::move(callbacks.on_error));
    auto built = stream->build(config);
    if (!built) return fail("Failed to build stream: " + built.error());
    stream->play();
    return OpenedInput{input->name.value_or(""), config, std::move(stream)};
  }
};

}  // namespace

std::shared_ptr<AudioCapture> make_sdl_audio_capture() {
  return std::make_shared<SdlAudioCapture>();
}

}  // namespace tamboro

#include "platform/linux/sdl_audio_capture.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/sdl_audio_init.h"

namespace tamboro {
namespace {

// SDL would pick buffers of about 46 ms on its own; a slap lasts a few milliseconds and its
// energy would be diluted in such a long buffer, so ask for short ones (about 11 ms at 48 kHz,
// what laptop audio stacks deliver by default elsewhere). SDL may still choose another size.
constexpr Uint16 kRequestedFrames = 512;
constexpr int kFallbackSampleRate = 48000;
constexpr int kMaxChannels = 8;
// How often a running stream checks that its device is still there. SDL reports a lost capture
// device only by stopping the stream.
constexpr std::chrono::milliseconds kDeviceCheckInterval{100};

class SdlInputStream final : public AudioInputStream {
 public:
  SdlInputStream(SdlAudioInit init, CaptureDataHandler on_data, CaptureErrorHandler on_error)
      : init_(std::move(init)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~SdlInputStream() override {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    if (device_ == 0) return;
    // Closing waits for a handler call in progress, so nothing runs after this returns.
    std::lock_guard lock(sdl_audio_device_mutex());
    SDL_CloseAudioDevice(device_);
  }

  // Builds the stream on the named device (the default one when there is no name); fails with
  // SDL's error text.
  Result<SDL_AudioSpec> build(const InputConfig& config, const std::optional<std::string>& device) {
    SDL_AudioSpec want{};
    want.freq = config.sample_rate;
    want.format = AUDIO_F32SYS;
    // Only the first channel is measured, and SDL refuses more than eight: a wider device is
    // opened with eight and the server drops or mixes the rest.
    want.channels = static_cast<Uint8>(std::clamp(config.channels, 1, kMaxChannels));
    want.samples = kRequestedFrames;
    want.callback = &SdlInputStream::deliver;
    want.userdata = this;
    SDL_AudioSpec have{};
    // The sample format stays 32-bit float whatever the device prefers: SDL converts. So does the
    // rate, which is the device's own anyway: the analysis was told it before the stream began.
    {
      std::lock_guard lock(sdl_audio_device_mutex());
      device_ =
          SDL_OpenAudioDevice(device ? device->c_str() : nullptr, 1, &want, &have,
                              SDL_AUDIO_ALLOW_CHANNELS_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    }
    if (device_ == 0) return fail(SDL_GetError());
    channels_ = have.channels;
    return have;
  }

  // Starts capture and the device watch; fails with SDL's or the thread library's text. On
  // failure the caller releases the stream, which closes the device.
  Result<void> play() {
    SDL_PauseAudioDevice(device_, 0);
    if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) {
      const std::string error = SDL_GetError();
      return fail(error.empty() ? "the device did not start" : error);
    }
    try {
      watcher_ = std::thread([this] { watch_device(); });
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    return {};
  }

 private:
  static void SDLCALL deliver(void* self, Uint8* bytes, int length) {
    auto* stream = static_cast<SdlInputStream*>(self);
    if (length <= 0 || !stream->on_data_) return;
    // An exception must not unwind into SDL's C thread; the buffer is simply lost.
    try {
      stream->on_data_(reinterpret_cast<const float*>(bytes),
                       static_cast<std::size_t>(length) / sizeof(float), stream->channels_);
    } catch (...) {
    }
  }

  void watch_device() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kDeviceCheckInterval, [&] { return closing_; })) {
      if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
        lock.unlock();
        try {
          if (on_error_) on_error_("the input device was disconnected");
        } catch (...) {
          // Nothing more can be reported; the stream is over either way.
        }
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

// The device to open: the default one by its name, so that the stream stays on it and ends when
// it goes away, instead of being moved to whatever source the server picks next. Without a name
// SDL opens the server's default.
std::optional<std::string> opened_device_name(const DefaultInput& input) {
  if (!input.name || input.name->empty()) return std::nullopt;
  return *input.name;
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
    auto built = stream->build(config, opened_device_name(*input));
    if (!built) return fail("Failed to build stream: " + built.error());
    auto playing = stream->play();
    if (!playing) return fail("Failed to play microphone stream: " + playing.error());
    return OpenedInput{input->name.value_or(""), config, std::move(stream)};
  }
};

}  // namespace

std::shared_ptr<AudioCapture> make_sdl_audio_capture() {
  return std::make_shared<SdlAudioCapture>();
}

}  // namespace tamboro

#pragma once
// The audio capture seam: the default input device, opened in its default configuration as a
// running stream of interleaved 32-bit float samples.
//
// Threads: `open_default_input` and `watch_inputs` may be called from any thread, one call at a
// time per object. The data handler and the error handler run on the capture library's own
// thread, one call at a time; they must not block for long. Once the stream object is destroyed,
// neither handler is running nor will run again; so for a watch and its handler
// (util/arrival_watch.h).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/arrival_watch.h"
#include "util/result.h"

namespace tamboro {

// A device's default input configuration.
struct InputConfig {
  int channels = 0;
  int sample_rate = 0;
  int buffer_frames = 0;  // frames per handler call the device was asked for (0: its choice)
};

// A readable rendering for diagnostics, e.g. "InputConfig { channels: 1, sample_rate: 48000, ...
// }".
std::string describe(const InputConfig& config);

// A running input stream. Destroying it stops capture.
class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;
};

// One buffer: `sample_count` interleaved samples of `channels` channels.
using CaptureDataHandler =
    std::function<void(const float* interleaved, std::size_t sample_count, int channels)>;
// A stream error, a lost or unplugged device among them; the stream delivers nothing afterwards.
using CaptureErrorHandler = std::function<void(std::string_view error)>;

struct CaptureCallbacks {
  CaptureDataHandler on_data;
  CaptureErrorHandler on_error;
  // Optional, called on the opening thread in this order before the stream is built: the default
  // device was found (its name, or why the name could not be read), then its configuration.
  std::function<void(const Result<std::string>& device_name)> on_device;
  std::function<void(const InputConfig& config)> on_config;
};

struct OpenedInput {
  std::string device_name;
  InputConfig config;
  std::unique_ptr<AudioInputStream> stream;
};

class AudioCapture {
 public:
  virtual ~AudioCapture() = default;

  // Opens the default input device in its default configuration and starts it. Fails with
  // "No input device found", or "Failed to get input config: ", "Failed to build stream: " or
  // "Failed to play microphone stream: " followed by the library's error text.
  virtual Result<OpenedInput> open_default_input(CaptureCallbacks callbacks) = 0;

  // Tells `on_news` whenever an input may have appeared (one was added, or another became the
  // default) until the watch is destroyed, and `WatchEnded` once should the news stop (the server
  // went away). Waits as long as opening does at most. Fails with why when nothing can be watched
  // (no server to ask): whoever asked must then look by itself.
  virtual Result<std::unique_ptr<ArrivalWatch>> watch_inputs(ArrivalHandler on_news) = 0;
};

}  // namespace tamboro

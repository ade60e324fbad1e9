#include "platform/linux/audio/pulse_audio_capture.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/audio/pulse_connection.h"
#include "platform/linux/audio/pulse_source_watch.h"

namespace tamboro {
namespace {

using Clock = PulseConnection::Clock;

// A slap lasts a few milliseconds and its energy would be diluted in a long buffer: the analysis
// gets buffers of about 11 ms at 48 kHz, what laptop audio stacks deliver by default elsewhere.
constexpr int kBufferFrames = 512;
// How long opening, or starting to watch the sources, may wait on the server, in all.
constexpr std::chrono::seconds kOpenLimit{2};

// What the opening needs to know of the default source.
struct SourceFacts {
  std::string description;
  pa_sample_spec sample{};
  pa_channel_map channels{};
  bool records_speakers = false;
};

// The default source, or why there is none. With the connection's lock held.
Result<SourceFacts> default_source(PulseConnection& connection, Clock::time_point deadline) {
  struct Query {
    PulseConnection* connection;
    bool done = false;
    std::optional<SourceFacts> facts;
  } query{&connection, false, std::nullopt};
  pa_operation* operation = pa_context_get_source_info_by_name(
      connection.context(), "@DEFAULT_SOURCE@",
      [](pa_context*, const pa_source_info* info, int end, void* data) {
        auto* query = static_cast<Query*>(data);
        if (end == 0 && info != nullptr) {
          query->facts = SourceFacts{info->description != nullptr ? info->description : info->name,
                                     info->sample_spec, info->channel_map,
                                     info->monitor_of_sink != PA_INVALID_INDEX};
          return;
        }
        query->done = true;
        query->connection->wake();
      },
      &query);
  if (operation == nullptr) return fail(connection.error_text());
  const bool answered =
      connection.wait_until([&] { return query.done || !connection.connected(); }, deadline);
  // Cancelled, the query's callback can no longer reach `query` once this returns.
  pa_operation_cancel(operation);
  pa_operation_unref(operation);
  if (!answered) return fail(std::string("the sound server did not answer"));
  if (!connection.connected()) return fail(connection.error_text());
  if (!query.facts) return fail(std::string());
  return std::move(*query.facts);
}

class PulseInputStream final : public AudioInputStream {
 public:
  PulseInputStream(std::unique_ptr<PulseConnection> connection, const SourceFacts& source,
                   CaptureDataHandler on_data, CaptureErrorHandler on_error)
      : connection_(std::move(connection)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        channels_(source.sample.channels),
        buffer_(static_cast<std::size_t>(kBufferFrames) * source.sample.channels) {}

  ~PulseInputStream() override {
    {
      PulseConnection::Lock lock(*connection_);
      closing_ = true;
      release_stream(stream_);
    }
    // No handler runs once the loop thread has ended.
    connection_->close();
  }

  // Builds the recording stream on the default source; fails with the server's text.
  Result<void> build(const SourceFacts& source) {
    PulseConnection::Lock lock(*connection_);
    const pa_sample_spec sample{PA_SAMPLE_FLOAT32NE, source.sample.rate, source.sample.channels};
    stream_ = pa_stream_new(connection_->context(), "Slap detection", &sample, &source.channels);
    if (stream_ == nullptr) return fail(connection_->error_text());
    pa_stream_set_state_callback(stream_, &PulseInputStream::state_changed, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::readable, this);
    pa_stream_set_moved_callback(stream_, &PulseInputStream::moved, this);
    pa_buffer_attr buffering{};
    buffering.maxlength = static_cast<std::uint32_t>(-1);
    buffering.tlength = buffering.prebuf = buffering.minreq = static_cast<std::uint32_t>(-1);
    buffering.fragsize = static_cast<std::uint32_t>(kBufferFrames * pa_frame_size(&sample));
    // No source named: the stream goes to the default source, and follows it when it changes.
    if (pa_stream_connect_record(stream_, nullptr, &buffering, PA_STREAM_ADJUST_LATENCY) < 0)
      return fail(connection_->error_text());
    return {};
  }

  // Waits until the stream records; fails with the server's text.
  Result<void> play(Clock::time_point deadline) {
    PulseConnection::Lock lock(*connection_);
    if (auto ready = connection_->wait_until_ready(stream_, deadline); !ready) return ready;
    recording_ = true;
    return {};
  }

 private:
  static void state_changed(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    self->connection_->wake();
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (self->recording_ && !PA_STREAM_IS_GOOD(state))
      self->report("the sound server ended the microphone stream: " +
                   self->connection_->error_text());
  }

  // The server moved the stream to another source: the default changed, or the source it
  // recorded went away. A sink's monitor in its place means the microphone is gone.
  static void moved(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    pa_operation* operation = pa_context_get_source_info_by_index(
        self->connection_->context(), pa_stream_get_device_index(stream),
        [](pa_context*, const pa_source_info* info, int end, void* data) {
          auto* self = static_cast<PulseInputStream*>(data);
          if (end != 0 || info == nullptr || info->monitor_of_sink == PA_INVALID_INDEX) return;
          self->report("the microphone is gone: the sound server moved its stream to \"" +
                       std::string(info->description != nullptr ? info->description : info->name) +
                       "\", which records the speakers");
        },
        self);
    if (operation != nullptr) pa_operation_unref(operation);
  }

  static void readable(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    for (;;) {
      const void* bytes = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
      // No bytes with a size is a hole in the recording: skipped.
      if (bytes != nullptr) self->take(static_cast<const float*>(bytes), size / sizeof(float));
      pa_stream_drop(stream);
    }
  }

  // Hands the samples on in whole buffers, straight from the server's memory when they line up.
  void take(const float* samples, std::size_t count) {
    while (count > 0) {
      if (filled_ == 0 && count >= buffer_.size()) {
        deliver(samples);
        samples += buffer_.size();
        count -= buffer_.size();
        continue;
      }
      const std::size_t n = std::min(count, buffer_.size() - filled_);
      std::copy_n(samples, n, buffer_.begin() + static_cast<std::ptrdiff_t>(filled_));
      filled_ += n;
      samples += n;
      count -= n;
      if (filled_ == buffer_.size()) {
        deliver(buffer_.data());
        filled_ = 0;
      }
    }
  }

  void deliver(const float* samples) {
    if (closing_ || reported_ || !on_data_) return;
    // An exception must not unwind into libpulse's C thread; the buffer is simply lost.
    try {
      on_data_(samples, buffer_.size(), channels_);
    } catch (...) {
    }
  }

  // The first error only: the stream delivers nothing afterwards.
  void report(const std::string& error) {
    if (closing_ || reported_) return;
    reported_ = true;
    try {
      if (on_error_) on_error_(error);
    } catch (...) {
      // Nothing more can be reported; the stream is over either way.
    }
  }

  std::unique_ptr<PulseConnection> connection_;
  CaptureDataHandler on_data_;
  CaptureErrorHandler on_error_;
  int channels_;
  pa_stream* stream_ = nullptr;
  // Touched on the loop thread, or under the loop's lock.
  std::vector<float> buffer_;
  std::size_t filled_ = 0;
  bool recording_ = false;
  bool reported_ = false;
  bool closing_ = false;
};

class PulseAudioCapture final : public AudioCapture {
 public:
  Result<OpenedInput> open_default_input(CaptureCallbacks callbacks) override {
    const Clock::time_point deadline = Clock::now() + kOpenLimit;
    auto connection = PulseConnection::connect("tamboro-mic", deadline);
    if (!connection) return fail("No input device found: " + connection.error());
    Result<SourceFacts> source = fail(std::string());
    {
      PulseConnection::Lock lock(**connection);
      source = default_source(**connection, deadline);
    }
    if (!source) {
      if (source.error().empty()) return fail(std::string("No input device found"));
      return fail("No input device found: " + source.error());
    }
    // Recording the speakers would answer the app's own sounds.
    if (source->records_speakers)
      return fail("No input device found: the default source \"" + source->description +
                  "\" records the speakers");
    if (callbacks.on_device) callbacks.on_device(source->description);
    // The stream's rate is the source's now; should the server move it to a source of another
    // rate, it converts, so the analysis is told the right rate once and for all.
    const InputConfig config{source->sample.channels, static_cast<int>(source->sample.rate),
                             kBufferFrames};
    if (callbacks.on_config) callbacks.on_config(config);

    auto stream = std::make_unique<PulseInputStream>(std::move(*connection), *source,
                                                     std::move(callbacks.on_data),
                                                     std::move(callbacks.on_error));
    if (auto built = stream->build(*source); !built)
      return fail("Failed to build stream: " + built.error());
    if (auto playing = stream->play(deadline); !playing)
      return fail("Failed to play microphone stream: " + playing.error());
    return OpenedInput{source->description, config, std::move(stream)};
  }

  Result<std::unique_ptr<ArrivalWatch>> watch_inputs(ArrivalHandler on_news) override {
    return watch_pulse_sources(std::move(on_news), Clock::now() + kOpenLimit);
  }
};

}  // namespace

std::shared_ptr<AudioCapture> make_pulse_audio_capture() {
  return std::make_shared<PulseAudioCapture>();
}

}  // namespace tamboro

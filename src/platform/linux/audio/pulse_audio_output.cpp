#include "platform/linux/audio/pulse_audio_output.h"

#include <pulse/context.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "audio/decoder.h"
#include "platform/linux/audio/pulse_connection.h"

namespace tamboro {
namespace {

using Clock = PulseConnection::Clock;

// About 11 ms at 48 kHz between the voice and the speaker: a new sound cuts in quickly.
constexpr std::uint32_t kBufferFrames = 512;
constexpr std::uint8_t kChannels = 2;
// How long opening may wait on the server, in all.
constexpr std::chrono::seconds kOpenLimit{2};
// A latency the server reports beyond this is taken for a glitch.
constexpr std::chrono::seconds kMostLatency{2};

const char* stream_name(SoundPurpose purpose) {
  return purpose == SoundPurpose::Test ? "Test sound" : "Slap sound";
}

struct Voice {
  std::shared_ptr<SampleRing> ring;  // filled by the sound thread, read on the loop thread
  float volume = 1.0f;
  bool begun = false;  // the echo has been told that this sound starts
};

class PulseAudioOutput final : public AudioOutput {
 public:
  explicit PulseAudioOutput(std::shared_ptr<PlaybackEcho> echo) : echo_(std::move(echo)) {}
  ~PulseAudioOutput() override { disconnect(); }

  Result<AudioFormat> open() override {
    const Clock::time_point deadline = Clock::now() + kOpenLimit;
    if (connection_) {
      bool playing = false;
      bool connected = false;
      {
        PulseConnection::Lock lock(*connection_);
        playing = stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
        connected = connection_->connected();
        // The server dropped the stream (the sink went away): opened anew.
        if (!playing) release_stream(stream_);
      }
      if (playing) return format_;
      // The server ended the connection too (it restarted): connected anew.
      if (!connected) disconnect();
    }
    if (!connection_) {
      TAMBORO_TRY(connection, PulseConnection::connect("tamboro-play", deadline));
      connection_ = std::move(*connection);
    }
    if (auto made = make_stream(deadline); !made) {
      // A server that did not make the stream is not trusted with the next one either.
      disconnect();
      return fail(made.error());
    }
    return format_;
  }

  Result<void> start(const std::string&, SoundPurpose purpose, std::shared_ptr<SampleRing> ring,
                     float volume) override {
    if (!connection_ || stream_ == nullptr) return fail(std::string("the output is not open"));
    auto next = std::make_unique<Voice>(Voice{std::move(ring), volume});
    {
      PulseConnection::Lock lock(*connection_);
      if (pa_stream_get_state(stream_) != PA_STREAM_READY)
        return fail("the sound server ended the stream: " + connection_->error_text());
      if (purpose != purpose_) {
        purpose_ = purpose;
        forget(pa_stream_set_name(stream_, stream_name(purpose), nullptr, nullptr));
      }
      std::swap(voice_, next);
      // What the server holds of the sound before goes: the new one is heard at once.
      forget(pa_stream_flush(stream_, nullptr, nullptr));
    }
    return {};  // the voice before is freed here, outside the lock
  }

  // The loop's write callback reads the voice under the same lock; what the server already holds
  // (about 11 ms) plays at the volume it was written with.
  void set_volume(float volume) override {
    if (!connection_) return;
    PulseConnection::Lock lock(*connection_);
    if (voice_) voice_->volume = volume;
  }

  void stop() override {
    if (!connection_) return;
    std::unique_ptr<Voice> old;
    PulseConnection::Lock lock(*connection_);
    old = std::move(voice_);
    if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY)
      forget(pa_stream_flush(stream_, nullptr, nullptr));
  }

  // The stream goes; the connection stays for the next sound, which then waits only for its
  // stream: a connection without one keeps neither the server nor the hardware awake.
  void close() override {
    if (!connection_) return;
    std::unique_ptr<Voice> old;
    PulseConnection::Lock lock(*connection_);
    old = std::move(voice_);
    release_stream(stream_);
  }

 private:
  // Ends the stream and the connection with it; never waits on the server.
  void disconnect() {
    if (!connection_) return;
    close();
    connection_->close();
    connection_.reset();
  }

  // Nobody waits for these: the loop carries them out in order with the writes.
  static void forget(pa_operation* operation) {
    if (operation != nullptr) pa_operation_unref(operation);
  }

  Result<void> make_stream(Clock::time_point deadline) {
    PulseConnection::Lock lock(*connection_);
    // The rate is the sink's own (so the server need not convert what the decoder has already
    // converted); the channels stay two, which the server spreads over the sink's.
    const pa_sample_spec wanted{PA_SAMPLE_FLOAT32NE, 48000, kChannels};
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "event");
    purpose_ = SoundPurpose::Slap;
    stream_ = pa_stream_new_with_proplist(connection_->context(), stream_name(purpose_), &wanted,
                                          nullptr, properties);
    pa_proplist_free(properties);
    if (stream_ == nullptr) return fail(connection_->error_text());
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* self) { static_cast<PulseAudioOutput*>(self)->wake(); },
        this);
    pa_stream_set_write_callback(stream_, &PulseAudioOutput::writable, this);
    pa_buffer_attr buffering{};
    buffering.maxlength = buffering.prebuf = buffering.minreq = buffering.fragsize =
        static_cast<std::uint32_t>(-1);
    buffering.tlength = static_cast<std::uint32_t>(kBufferFrames * pa_frame_size(&wanted));
    // The timing updates tell the echo when what is written reaches the speaker.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_FIX_RATE |
                                       PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &buffering, flags, nullptr, nullptr) < 0)
      return fail(connection_->error_text());
    if (auto ready = connection_->wait_until_ready(stream_, deadline); !ready) return ready;
    const pa_sample_spec* sample = pa_stream_get_sample_spec(stream_);
    format_ = AudioFormat{static_cast<int>(sample->rate), sample->channels};
    return {};
  }

  void wake() { connection_->wake(); }

  // Gives the server what it asks for from the voice and never waits for more: a ring that runs
  // dry (a sound thread held up), or no voice, leaves silence until it catches up.
  static void writable(pa_stream* stream, std::size_t wanted, void* data) {
    auto* self = static_cast<PulseAudioOutput*>(data);
    constexpr std::size_t frame = kChannels * sizeof(float);
    Clock::time_point plays_at = Clock::now() + self->latency(stream);
    while (wanted >= frame) {
      void* buffer = nullptr;
      std::size_t size = wanted;
      if (pa_stream_begin_write(stream, &buffer, &size) < 0 || buffer == nullptr) return;
      size = std::min(size, wanted) / frame * frame;
      if (size == 0) {
        pa_stream_cancel_write(stream);
        return;
      }
      self->mix(static_cast<float*>(buffer), size / sizeof(float), plays_at);
      if (pa_stream_write(stream, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      wanted -= size;
      plays_at += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
          static_cast<double>(size / frame) / self->format_.sample_rate));
    }
  }

  // How long until a sample written now is heard: what the server holds of ours and the sink's
  // own latency. Right after a flush the server has not said yet; the last answer stands in.
  Clock::duration latency(pa_stream* stream) {
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &usec, &negative) == 0) {
      const auto reported = std::chrono::microseconds(negative ? 0 : usec);
      if (reported <= kMostLatency) latency_ = reported;
    }
    return latency_;
  }

  void mix(float* out, std::size_t count, Clock::time_point plays_at) {
    std::size_t written = 0;
    if (Voice* voice = voice_.get()) {
      if (echo_ && !voice->begun) echo_->start_sound();
      voice->begun = true;
      written = voice->ring->read(out, count);
      for (std::size_t i = 0; i < written; ++i) out[i] = limit_sample(out[i] * voice->volume);
    }
    std::fill(out + written, out + count, 0.0f);
    if (!echo_) return;
    echo_->played(out, written, kChannels, format_.sample_rate, plays_at);
    if (written < count) echo_->pause();
  }

  std::unique_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  AudioFormat format_;
  SoundPurpose purpose_ = SoundPurpose::Slap;
  std::unique_ptr<Voice> voice_;  // read on the loop thread; swapped only under the loop's lock
  std::shared_ptr<PlaybackEcho> echo_;  // told on the loop thread
  Clock::duration latency_{0};          // loop thread
};

}  // namespace

Result<std::shared_ptr<AudioOutput>> open_pulse_audio_output() {
  return open_pulse_audio_output_with_echo(nullptr);
}

Result<std::shared_ptr<AudioOutput>> open_pulse_audio_output_with_echo(
    std::shared_ptr<PlaybackEcho> echo) {
  return std::shared_ptr<AudioOutput>(std::make_shared<PulseAudioOutput>(std::move(echo)));
}

}  // namespace tamboro

#pragma once
// A stand-in for the audio output: records every sound started (name, purpose, volume, samples
// ready), every change of the playing sound's volume and every stop, in order, and can be told to
// fail. While open, a device thread of its own takes the samples of the sound playing as soon as
// they are there, as a very fast device would. Safe to inspect from the test's thread while the
// sound thread uses it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_output.h"

namespace tamboro::testing {

class FakeAudioOutput final : public AudioOutput {
 public:
  struct Event {
    enum class Kind { Start, Volume, Stop } kind;
    std::string name;         // Start only
    SoundPurpose purpose{};   // Start only
    float volume = 0;         // Start and Volume
    std::size_t samples = 0;  // Start only: interleaved samples ready when it started
  };

  explicit FakeAudioOutput(AudioFormat format = {}) : format_(format) {}
  ~FakeAudioOutput() override;

  Result<AudioFormat> open() override;
  Result<void> start(const std::string& name, SoundPurpose purpose,
                     std::shared_ptr<SampleRing> ring, float volume) override;
  void set_volume(float volume) override;
  void stop() override;
  void close() override;

  // Waits (up to a generous limit) until the device has taken every sample there is so far of the
  // sound started last; true when that sound is over (nothing more will come), false when more
  // may come (or the limit passed).
  bool wait_until_taken(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The interleaved samples the device has taken from the sound started last.
  std::size_t taken_samples() const;

  // The next open fails with this text (once).
  void fail_next_open(std::string text);
  bool is_open() const;
  std::size_t open_count() const;
  // Waits (up to a generous limit) until the output is closed.
  bool wait_until_closed(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // The next start fails with this text (once).
  void fail_next_start(std::string text);

  std::vector<Event> events() const;
  // The names of the sounds started, in order.
  std::vector<std::string> started_names() const;
  std::optional<Event> last_start() const;
  std::size_t stop_count() const;

  // A factory that hands out this output.
  static AudioOutputFactory factory_for(std::shared_ptr<FakeAudioOutput> output);
  // A factory that fails to open with `text`.
  static AudioOutputFactory failing_factory(std::string text);

 private:
  void run_device();

  AudioFormat format_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool poked_ = false;  // a waiter asks the device to look at the ring now
  std::thread device_;
  std::shared_ptr<SampleRing> playing_;
  std::size_t taken_ = 0;
  bool over_ = false;
  std::vector<Event> events_;
  std::optional<std::string> fail_next_;
  std::optional<std::string> fail_next_open_;
  bool open_ = false;
  std::size_t opens_ = 0;
};

}  // namespace tamboro::testing

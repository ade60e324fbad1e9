#pragma once
// A stand-in for the audio output: records every sound started (name, volume, frame count) and
// every stop, in order, and can be told to fail. Safe to inspect from the test's thread while
// the sound thread uses it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_output.h"

namespace tamboro::testing {

class FakeAudioOutput final : public AudioOutput {
 public:
  struct Event {
    enum class Kind { Start, Stop } kind;
    std::string name;         // Start only
    float volume = 0;         // Start only
    std::size_t samples = 0;  // Start only: interleaved samples handed over
  };

  explicit FakeAudioOutput(AudioFormat format = {}) : format_(format) {}

  Result<AudioFormat> open() override;
  Result<void> start(const std::string& name, std::vector<float> frames, float volume) override;
  void stop() override;
  void close() override;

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
  AudioFormat format_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::optional<std::string> fail_next_;
  std::optional<std::string> fail_next_open_;
  bool open_ = false;
  std::size_t opens_ = 0;
};

}  // namespace tamboro::testing

#pragma once
// A stand-in for the audio capture seam: opens "streams" that deliver only what the test feeds,
// and watches for inputs that the test announces.
//
// The test thread feeds buffers, raises errors and announces inputs; the handlers run on the test
// thread, one call at a time, as the capture thread would run them. A stream or a watch being
// destroyed waits for a handler call in progress, as real capture does. All members may be called
// from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_capture.h"

namespace tamboro::testing {

class FakeAudioCapture : public AudioCapture {
 public:
  FakeAudioCapture();
  ~FakeAudioCapture() override;

  Result<OpenedInput> open_default_input(CaptureCallbacks callbacks) override;
  Result<std::unique_ptr<ArrivalWatch>> watch_inputs(ArrivalHandler on_news) override;

  // From now on every open fails with `text`, or succeeds again.
  void fail_opens_with(std::string text);
  void succeed_opens();
  // The device and configuration reported by later opens.
  void set_device(std::string name, InputConfig config);

  // Streams open right now, and open attempts so far (failed ones included).
  std::size_t open_streams() const;
  std::size_t open_attempts() const;
  // Waits (up to a generous limit) until `count` open attempts have been made.
  bool wait_for_open_attempts(std::size_t count,
                              std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits (up to a generous limit) until exactly `count` streams are open.
  bool wait_for_open_streams(std::size_t count,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Which attempt (1-based) opened the stream that is open now; nothing when none is open.
  std::optional<std::size_t> current_stream_attempt() const;

  // Hands a buffer to the data handler of the most recently opened stream that is still open.
  // False when no stream is open.
  bool feed(std::span<const float> samples, int channels);
  // Reports a stream error through that stream's error handler. False when no stream is open.
  bool raise_error(std::string_view text);

  // From now on a watch of the inputs fails with `text` (no server to ask), or is had again.
  void refuse_input_watch(std::string text);
  void allow_input_watch();
  // Watches of the inputs made so far.
  std::size_t input_watches_made() const;
  // Waits (up to a generous limit) until a watch of the inputs is held, or none is.
  bool wait_for_input_watch(bool held = true,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Tells the watch held now; false when none is held.
  bool announce_input(ArrivalNews news = ArrivalNews::MayHaveCome);

  struct Shared;  // shared with the streams, which may outlive nothing but must not dangle

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tamboro::testing

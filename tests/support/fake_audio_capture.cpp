/*
 * Keeps the state of a pretend capture device in one block shared with the streams and watches it
 * hands out. Opening registers an entry with its callbacks; feeding samples or raising an error
 * finds the newest entry and calls its handler on the caller's thread. Streams and watches
 * unregister themselves when destroyed. Where both mutexes are needed, delivery is taken before
 * mutex, and the data, error and arrival handlers run with only delivery held. Changes that a
 * waiting test looks for are signalled through one condition variable.
 */
#include "support/fake_audio_capture.h"

#include <algorithm>

namespace tamboro::testing {

struct FakeAudioCapture::Shared {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Held while a handler runs; a closing stream takes it, so it waits for that call.
  std::mutex delivery;
  std::optional<std::string> failure;
  std::string device_name = "Fake microphone";
  InputConfig config{1, 48000, 512};
  std::size_t attempts = 0;

  struct OpenStream {
    std::size_t attempt;
    CaptureCallbacks callbacks;
    // Identity only: compared with a stream's own address to find its entry, never dereferenced.
    const void* owner;
  };
  std::vector<OpenStream> streams;  // in opening order

  std::optional<std::string> watch_refusal;
  std::size_t watches_made = 0;
  ArrivalHandler watch_handler;  // of the watch held now
  // Non-null exactly while a watch is held; the handler itself may be empty even then.
  const void* watch_owner = nullptr;
};

namespace {

class FakeStream final : public AudioInputStream {
 public:
  explicit FakeStream(std::shared_ptr<FakeAudioCapture::Shared> shared)
      : shared_(std::move(shared)) {}
  // Taking delivery first waits out a handler call in progress, and once the entry is gone no
  // later call can reach this stream. The mutex is not recursive, so a data or error handler must
  // not destroy a stream on its own thread.
  ~FakeStream() override {
    std::lock_guard delivery(shared_->delivery);
    std::lock_guard lock(shared_->mutex);
    std::erase_if(shared_->streams, [&](const auto& s) { return s.owner == this; });
    shared_->changed.notify_all();
  }

 private:
  std::shared_ptr<FakeAudioCapture::Shared> shared_;
};

class FakeInputWatch final : public ArrivalWatch {
 public:
  explicit FakeInputWatch(std::shared_ptr<FakeAudioCapture::Shared> shared)
      : shared_(std::move(shared)) {}
  ~FakeInputWatch() override {
    std::lock_guard delivery(shared_->delivery);
    std::lock_guard lock(shared_->mutex);
    // A newer watch may have taken over the slot; destroying the older one must then leave the
    // newer handler in place.
    if (shared_->watch_owner == this) {
      shared_->watch_owner = nullptr;
      shared_->watch_handler = nullptr;
    }
    shared_->changed.notify_all();
  }

 private:
  std::shared_ptr<FakeAudioCapture::Shared> shared_;
};

}  // namespace

FakeAudioCapture::FakeAudioCapture() : shared_(std::make_shared<Shared>()) {}
FakeAudioCapture::~FakeAudioCapture() = default;

Result<OpenedInput> FakeAudioCapture::open_default_input(CaptureCallbacks callbacks) {
  std::unique_lock lock(shared_->mutex);
  // Numbered from 1, and counted before the failure check so that refused opens are included.
  const std::size_t attempt = ++shared_->attempts;
  shared_->changed.notify_all();
  if (shared_->failure) return fail(*shared_->failure);
  const std::string name = shared_->device_name;
  const InputConfig config = shared_->config;
  // The callbacks run unlocked, so they may call back into this object without deadlocking on the
  // mutex.
  lock.unlock();
  if (callbacks.on_device) callbacks.on_device(name);
  if (callbacks.on_config) callbacks.on_config(config);
  auto stream = std::make_unique<FakeStream>(shared_);
  lock.lock();
  // Registered only after the device and configuration callbacks have returned, so no fed buffer
  // can arrive ahead of them. The raw pointer stays valid as an identity because moving the
  // unique_ptr does not move the stream.
  shared_->streams.push_back({attempt, std::move(callbacks), stream.get()});
  shared_->changed.notify_all();
  return OpenedInput{name, config, std::move(stream)};
}

Result<std::unique_ptr<ArrivalWatch>> FakeAudioCapture::watch_inputs(ArrivalHandler on_news) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->watch_refusal) return fail(*shared_->watch_refusal);
  auto watch = std::make_unique<FakeInputWatch>(shared_);
  ++shared_->watches_made;
  // There is one slot: a second watch replaces the first one's handler, even if the first is still
  // alive.
  shared_->watch_handler = std::move(on_news);
  shared_->watch_owner = watch.get();
  shared_->changed.notify_all();
  return watch;
}

void FakeAudioCapture::refuse_input_watch(std::string text) {
  std::lock_guard lock(shared_->mutex);
  shared_->watch_refusal = std::move(text);
}

void FakeAudioCapture::allow_input_watch() {
  std::lock_guard lock(shared_->mutex);
  shared_->watch_refusal.reset();
}

std::size_t FakeAudioCapture::input_watches_made() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->watches_made;
}

bool FakeAudioCapture::wait_for_input_watch(bool held, std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit,
                                   [&] { return (shared_->watch_owner != nullptr) == held; });
}

bool FakeAudioCapture::announce_input(ArrivalNews news) {
  std::lock_guard delivery(shared_->delivery);
  ArrivalHandler handler;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->watch_owner == nullptr) return false;
    // Copied under the mutex and called after its release, so the handler may query this object;
    // delivery stays held to keep the watch's destructor waiting.
    handler = shared_->watch_handler;
  }
  if (handler) handler(news);
  return true;
}

void FakeAudioCapture::fail_opens_with(std::string text) {
  std::lock_guard lock(shared_->mutex);
  shared_->failure = std::move(text);
}

void FakeAudioCapture::succeed_opens() {
  std::lock_guard lock(shared_->mutex);
  shared_->failure.reset();
}

void FakeAudioCapture::set_device(std::string name, InputConfig config) {
  std::lock_guard lock(shared_->mutex);
  shared_->device_name = std::move(name);
  shared_->config = config;
}

std::size_t FakeAudioCapture::open_streams() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->streams.size();
}

std::size_t FakeAudioCapture::open_attempts() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->attempts;
}

bool FakeAudioCapture::wait_for_open_attempts(std::size_t count,
                                              std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] {
    // An attempt counts once it has finished: its stream is registered or it failed.
    if (shared_->attempts < count) return false;
    // A refused attempt leaves no entry, so while a failure is set the counter alone decides.
    // Otherwise, with count 3, the third attempt is counted at once but the wait goes on until a
    // stream numbered 3 or higher is registered.
    return shared_->failure.has_value() ||
           std::any_of(shared_->streams.begin(), shared_->streams.end(),
                       [&](const auto& s) { return s.attempt >= count; });
  });
}

bool FakeAudioCapture::wait_for_open_streams(std::size_t count,
                                             std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] { return shared_->streams.size() == count; });
}

std::optional<std::size_t> FakeAudioCapture::current_stream_attempt() const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->streams.empty()) return std::nullopt;
  return shared_->streams.back().attempt;
}

bool FakeAudioCapture::feed(std::span<const float> samples, int channels) {
  std::lock_guard delivery(shared_->delivery);
  CaptureDataHandler handler;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->streams.empty()) return false;
    handler = shared_->streams.back().callbacks.on_data;
  }
  // The size passed is the total number of floats in the span, not the number of frames.
  if (handler) handler(samples.data(), samples.size(), channels);
  return true;
}

bool FakeAudioCapture::raise_error(std::string_view text) {
  std::lock_guard delivery(shared_->delivery);
  CaptureErrorHandler handler;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->streams.empty()) return false;
    handler = shared_->streams.back().callbacks.on_error;
  }
  if (handler) handler(text);
  return true;
}

}  // namespace tamboro::testing

/*
 * Plays sounds to nobody: a thread started on open drains the current ring while the caller's side
 * logs what it was asked to do. One mutex guards the log, the ring pointer and the progress
 * counters, and one condition variable wakes both the device thread and waiting tests. A sound can
 * start only between open and close, and starting another replaces the ring and resets the
 * progress.
 */
#include "support/fake_audio_output.h"

namespace tamboro::testing {

FakeAudioOutput::~FakeAudioOutput() {
  close();
}

Result<AudioFormat> FakeAudioOutput::open() {
  std::lock_guard lock(mutex_);
  if (fail_next_open_) {
    std::string text = std::move(*fail_next_open_);
    fail_next_open_.reset();
    return fail(text);
  }
  // Opening again while open starts no second thread and does not raise the count.
  if (!open_) {
    ++opens_;
    // The thread of a device closed before has ended by now: close waits for it.
    device_ = std::thread([this] { run_device(); });
  }
  open_ = true;
  return format_;
}

void FakeAudioOutput::close() {
  std::thread device;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    playing_.reset();
    // Moved out under the lock but joined after its release, because the device thread needs the
    // mutex to see that open_ is false. A second close finds nothing to join.
    device = std::move(device_);
  }
  changed_.notify_all();
  if (device.joinable()) device.join();
}

void FakeAudioOutput::run_device() {
  std::vector<float> buffer(1 << 16);
  std::unique_lock lock(mutex_);
  while (open_) {
    bool took = false;
    if (playing_) {
      const std::size_t n = playing_->read(buffer.data(), buffer.size());
      taken_ += n;
      took = n > 0;
      // Stays set after the ring is dropped by stop or close, until the next start clears it.
      if (!over_ && playing_->drained()) over_ = true;
    }
    // Reads on without giving up the mutex until the ring yields nothing, so waiters see settled
    // counters.
    if (took) continue;
    // Writes to the ring do not signal this condition variable, hence the one-millisecond limit on
    // the wait below.
    changed_.notify_all();
    // Nothing there: look again soon, or at once when a waiter asks.
    changed_.wait_for(lock, std::chrono::milliseconds(1), [&] { return poked_ || !open_; });
    poked_ = false;
  }
}

bool FakeAudioOutput::wait_until_taken(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  poked_ = true;
  changed_.notify_all();
  // An empty ring ends the wait even if more samples may follow; over_ tells the two cases apart
  // in the result.
  const auto all_taken = [&] { return !playing_ || over_ || playing_->buffered() == 0; };
  changed_.wait_for(lock, limit, all_taken);
  return over_;
}

std::size_t FakeAudioOutput::taken_samples() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

void FakeAudioOutput::fail_next_open(std::string text) {
  std::lock_guard lock(mutex_);
  fail_next_open_ = std::move(text);
}

bool FakeAudioOutput::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t FakeAudioOutput::open_count() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

bool FakeAudioOutput::wait_until_closed(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return !open_; });
}

Result<void> FakeAudioOutput::start(const std::string& name, SoundPurpose purpose,
                                    std::shared_ptr<SampleRing> ring, float volume) {
  {
    std::lock_guard lock(mutex_);
    if (fail_next_) {
      std::string text = std::move(*fail_next_);
      fail_next_.reset();
      return fail(text);
    }
    if (!open_) return fail(std::string("started while closed"));
    // Logged before the ring is moved from on the next line, since the sample count is read
    // through it. Failed starts return earlier and leave no event.
    events_.push_back(Event{Event::Kind::Start, name, purpose, volume, ring->buffered()});
    playing_ = std::move(ring);
    taken_ = 0;
    over_ = false;
  }
  changed_.notify_all();
  return {};
}

void FakeAudioOutput::set_volume(float volume) {
  std::lock_guard lock(mutex_);
  events_.push_back(Event{Event::Kind::Volume, {}, SoundPurpose::Slap, volume, 0});
}

void FakeAudioOutput::stop() {
  std::lock_guard lock(mutex_);
  events_.push_back(Event{Event::Kind::Stop, {}, {}, 0, 0});
  // Only the ring is let go; the count of samples taken remains readable.
  playing_.reset();
}

void FakeAudioOutput::fail_next_start(std::string text) {
  std::lock_guard lock(mutex_);
  fail_next_ = std::move(text);
}

std::vector<FakeAudioOutput::Event> FakeAudioOutput::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> FakeAudioOutput::started_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const Event& e : events_) {
    if (e.kind == Event::Kind::Start) names.push_back(e.name);
  }
  return names;
}

std::optional<FakeAudioOutput::Event> FakeAudioOutput::last_start() const {
  std::lock_guard lock(mutex_);
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    if (it->kind == Event::Kind::Start) return *it;
  }
  return std::nullopt;
}

std::size_t FakeAudioOutput::stop_count() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const Event& e : events_) n += e.kind == Event::Kind::Stop ? 1 : 0;
  return n;
}

// The lambda's copy keeps the output alive, and every call hands out the same object.
AudioOutputFactory FakeAudioOutput::factory_for(std::shared_ptr<FakeAudioOutput> output) {
  return [output]() -> Result<std::shared_ptr<AudioOutput>> {
    return std::shared_ptr<AudioOutput>(output);
  };
}

AudioOutputFactory FakeAudioOutput::failing_factory(std::string text) {
  // Fails on each call, unlike the one-time failures set on an output.
  return [text]() -> Result<std::shared_ptr<AudioOutput>> { return fail(text); };
}

}  // namespace tamboro::testing

#include "support/fake_audio_output.h"

namespace tamboro::testing {

Result<AudioFormat> FakeAudioOutput::open() {
  std::lock_guard lock(mutex_);
  if (fail_next_open_) {
    std::string text = std::move(*fail_next_open_);
    fail_next_open_.reset();
    return fail(text);
  }
  if (!open_) ++opens_;
  open_ = true;
  return format_;
}

void FakeAudioOutput::close() {
  {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  changed_.notify_all();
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

Result<void> FakeAudioOutput::start(const std::string& name, std::vector<float> frames,
                                    float volume) {
  std::lock_guard lock(mutex_);
  if (fail_next_) {
    std::string text = std::move(*fail_next_);
    fail_next_.reset();
    return fail(text);
  }
  if (!open_) return fail(std::string("started while closed"));
  events_.push_back(Event{Event::Kind::Start, name, volume, frames.size()});
  return {};
}

void FakeAudioOutput::stop() {
  std::lock_guard lock(mutex_);
  events_.push_back(Event{Event::Kind::Stop, {}, 0, 0});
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

AudioOutputFactory FakeAudioOutput::factory_for(std::shared_ptr<FakeAudioOutput> output) {
  return [output]() -> Result<std::shared_ptr<AudioOutput>> {
    return std::shared_ptr<AudioOutput>(output);
  };
}

AudioOutputFactory FakeAudioOutput::failing_factory(std::string text) {
  return [text]() -> Result<std::shared_ptr<AudioOutput>> { return fail(text); };
}

}  // namespace tamboro::testing

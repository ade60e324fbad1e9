#pragma once
// Microphones for the capture tests on the private sound server (scripts/with-pulseaudio.sh or
// scripts/with-pipewire.sh): pipe sources that the server takes as its default source, one fed
// at a real microphone's pace and one that stalls, and a recording to feed.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/sound_server.h"

namespace tamboro::testing {

inline constexpr int kMicRate = 48000;
inline constexpr std::size_t kLeadFrames = 2048;  // 43 ms

// A second of a quiet room, a short decaying noise burst, then half a second of the room again.
inline std::vector<float> room_with_one_knock() {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> samples;
  for (int i = 0; i < kMicRate; ++i) samples.push_back(0.002f * noise(random));
  const int burst = kMicRate * 40 / 1000;
  for (int i = 0; i < burst; ++i) {
    const float envelope = 0.9f * std::exp(-static_cast<float>(i) / (kMicRate * 0.006f));
    samples.push_back(envelope * noise(random) + 0.002f * noise(random));
  }
  for (int i = 0; i < kMicRate / 2; ++i) samples.push_back(0.002f * noise(random));
  return samples;
}

// A virtual microphone, the server's default source while it exists, fed through a FIFO at the
// pace of a real one: what `play` queues, and silence whenever nothing is queued. A real
// microphone never stops delivering, so the feed goes on until the microphone is destroyed. With
// several channels every channel carries the same sound.
class VirtualMicrophone {
 public:
  explicit VirtualMicrophone(const std::filesystem::path& fifo, int channels = 1,
                             const std::string& name = "tamboro_mic")
      : channels_(static_cast<std::size_t>(channels)) {
    std::signal(SIGPIPE, SIG_IGN);  // the server closes its end when the source is unloaded
    auto id = run("pactl load-module module-pipe-source source_name=" + name + " file='" +
                  fifo.string() + "' format=float32le rate=" + std::to_string(kMicRate) +
                  " channels=" + std::to_string(channels));
    if (!id) return;
    module_id_ = *id;
    if (!run("pactl set-default-source " + name)) return;
    // PulseAudio reads the pipe as it fills; PipeWire takes a graph cycle's worth (up to 1024
    // frames) at each cycle and fills what the pipe lacks with silence, so the feed starts a lead
    // ahead, which stays in the pipe there.
    queued_.assign(kLeadFrames, 0.0f);
    fd_ = ::open(fifo.c_str(), O_WRONLY);
    if (fd_ >= 0) feeder_ = std::thread([this] { feed(); });
  }
  ~VirtualMicrophone() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // Unloading first ends a write that blocks because nobody records from the source.
    unload();
    if (feeder_.joinable()) feeder_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  bool ready() const { return fd_ >= 0; }

  // Queues the samples and waits until they have been written; false when that takes more than
  // a few seconds longer than their duration (the server reads a source only while something
  // records from it).
  bool play(const std::vector<float>& samples) {
    queue(samples);
    std::unique_lock lock(mutex_);
    const auto limit =
        std::chrono::milliseconds(samples.size() * 1000 / kMicRate) + std::chrono::seconds(5);
    return played_.wait_for(lock, limit, [&] { return queued_.empty() || stopping_; }) &&
           queued_.empty();
  }

  // Queues the samples without waiting.
  void queue(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    queued_.insert(queued_.end(), samples.begin(), samples.end());
  }

  bool unload() {
    if (module_id_.empty()) return true;
    const bool ok = run("pactl unload-module " + module_id_).has_value();
    module_id_.clear();
    return ok;
  }

 private:
  void feed() {
    const std::size_t piece = kMicRate / 100;  // 10 ms
    std::vector<float> samples(piece);
    std::vector<float> frames(piece * channels_);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        std::fill(samples.begin(), samples.end(), 0.0f);
        const std::size_t count = std::min(piece, queued_.size());
        std::copy_n(queued_.begin(), count, samples.begin());
        queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(count));
      }
      for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = samples[i / channels_];
      if (!write_all(frames)) {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        played_.notify_all();
        return;
      }
      played_.notify_all();
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  }

  bool write_all(const std::vector<float>& samples) {
    const auto* bytes = reinterpret_cast<const char*>(samples.data());
    std::size_t left = samples.size() * sizeof(float);
    while (left > 0) {
      const ssize_t n = ::write(fd_, bytes, left);
      if (n <= 0) return false;
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }

  std::size_t channels_;
  std::string module_id_;
  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable played_;
  std::deque<float> queued_;
  bool stopping_ = false;
  std::thread feeder_;
};

// A microphone that delivers nothing, as a wedged USB or Bluetooth device: a pipe source, the
// server's default source while it exists, that nobody writes to.
class StalledMicrophone {
 public:
  explicit StalledMicrophone(const std::filesystem::path& fifo) {
    auto id =
        run("pactl load-module module-pipe-source source_name=tamboro_stalled_mic file='" +
            fifo.string() + "' format=float32le rate=" + std::to_string(kMicRate) + " channels=1");
    if (!id) return;
    module_id_ = *id;
    ready_ = run("pactl set-default-source tamboro_stalled_mic").has_value();
  }
  ~StalledMicrophone() {
    if (!module_id_.empty()) run("pactl unload-module " + module_id_);
  }
  StalledMicrophone(const StalledMicrophone&) = delete;
  StalledMicrophone& operator=(const StalledMicrophone&) = delete;

  bool ready() const { return ready_; }

 private:
  std::string module_id_;
  bool ready_ = false;
};

}  // namespace tamboro::testing

// Runs under scripts/with-pulseaudio.sh: a private sound server that this test may reconfigure.

#include "platform/linux/sdl_audio_capture.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "detector/detector_service.h"
#include "platform/linux/sdl_audio_init.h"
#include "support/log_capture.h"
#include "support/recording_detector.h"
#include "support/temp_dir.h"

namespace tamboro {
namespace {

using namespace std::chrono_literals;
constexpr int kRate = 48000;

// Output of a shell command, or nothing when it failed.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A second of a quiet room, a short decaying noise burst, then half a second of the room again.
std::vector<float> room_with_one_knock() {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> samples;
  for (int i = 0; i < kRate; ++i) samples.push_back(0.002f * noise(random));
  const int burst = kRate * 40 / 1000;
  for (int i = 0; i < burst; ++i) {
    const float envelope = 0.9f * std::exp(-static_cast<float>(i) / (kRate * 0.006f));
    samples.push_back(envelope * noise(random) + 0.002f * noise(random));
  }
  for (int i = 0; i < kRate / 2; ++i) samples.push_back(0.002f * noise(random));
  return samples;
}

// A virtual microphone, the server's default source while it exists, fed through a FIFO at the
// pace of a real one: what `play` queues, and silence whenever nothing is queued. A real
// microphone never stops delivering, and SDL's PulseAudio capture waits for data before it can
// close a stream, so the feed goes on until the microphone is destroyed. With several channels
// every channel carries the same sound.
class VirtualMicrophone {
 public:
  explicit VirtualMicrophone(const std::filesystem::path& fifo, int channels = 1)
      : channels_(static_cast<std::size_t>(channels)) {
    std::signal(SIGPIPE, SIG_IGN);  // the server closes its end when the source is unloaded
    auto id = run("pactl load-module module-pipe-source source_name=tamboro_mic file='" +
                  fifo.string() + "' format=float32le rate=" + std::to_string(kRate) +
                  " channels=" + std::to_string(channels));
    if (!id) return;
    module_id_ = *id;
    if (!run("pactl set-default-source tamboro_mic")) return;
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
    const auto limit = std::chrono::milliseconds(samples.size() * 1000 / kRate) + 5s;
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
    const std::size_t piece = kRate / 100;  // 10 ms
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
      next += 10ms;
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

class Slaps {
 public:
  void add(float force) {
    std::lock_guard lock(mutex_);
    forces_.push_back(force);
    changed_.notify_all();
  }
  std::vector<float> wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return forces_.size() >= count; });
    return forces_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> forces_;
};

// The detector service on the real SDL capture, started on the default microphone. Stopping
// waits until the service has closed the stream and ended.
class RunningMicDetector {
 public:
  RunningMicDetector() {
    auto owner =
        DetectorHandle::spawn([this](float force) { slaps.add(force); },
                              testing::recording_detectors(make_sdl_audio_capture(), starts_));
    EXPECT_TRUE(owner) << owner.error();
    if (!owner) return;
    owner_ = std::move(*owner);
    DetectorHandle(owner_).start(DetectionMode::Microphone, 0.075f, 750);
  }
  ~RunningMicDetector() { stop(); }

  // The start is asynchronous: a knock fed before the stream runs could land in its warm-up.
  bool wait_started() { return starts_->wait_for(1); }
  void stop() { owner_.stop(); }

  Slaps slaps;

 private:
  std::shared_ptr<testing::DetectorStartLog> starts_ =
      std::make_shared<testing::DetectorStartLog>();
  DetectorHandle::Owner owner_;
};

class SdlCaptureIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr)
        << "run this test through scripts/with-pulseaudio.sh";
  }
};

TEST_F(SdlCaptureIntegration, OneKnockInAQuietRoomIsOneSlap) {
  testing::TempDir dir;
  VirtualMicrophone mic(dir / "mic.fifo");
  ASSERT_TRUE(mic.ready()) << "could not set up the virtual microphone";

  RunningMicDetector detector;
  ASSERT_TRUE(detector.wait_started());

  ASSERT_TRUE(mic.play(room_with_one_knock()));
  std::vector<float> forces = detector.slaps.wait_for(1, 5s);
  ASSERT_EQ(forces.size(), 1u) << "the knock was not heard";
  EXPECT_GT(forces[0], 0.3f);
  EXPECT_LE(forces[0], 1.0f);
  // More quiet room must not add anything.
  ASSERT_TRUE(mic.play(std::vector<float>(kRate, 0.0f)));
  EXPECT_EQ(detector.slaps.wait_for(2, 500ms).size(), 1u);

  detector.stop();
}

// SDL opens at most eight channels; a wider microphone is opened with eight and still heard.
TEST_F(SdlCaptureIntegration, AMicrophoneWithMoreThanEightChannelsIsHeard) {
  testing::TempDir dir;
  // Sixteen, not ten: the pipe source reads whole pipe buffers and needs frames that divide them.
  VirtualMicrophone mic(dir / "mic.fifo", 16);
  ASSERT_TRUE(mic.ready()) << "could not set up the virtual microphone";

  testing::LogCapture captured;
  RunningMicDetector detector;
  ASSERT_TRUE(detector.wait_started());
  // Played in full only while something records.
  EXPECT_TRUE(mic.play(room_with_one_knock()));
  const std::size_t heard = detector.slaps.wait_for(1, 5s).size();
  detector.stop();
  const std::string log = captured.text();
  EXPECT_EQ(captured.count_containing("MicDetector: Config: InputConfig { channels: 16,"), 1u)
      << log;
  EXPECT_EQ(captured.count_containing("Failed to"), 0u) << log;
  EXPECT_EQ(heard, 1u) << log;
}

// Unplugging the microphone ends the stream with one error line; detection then comes back by
// itself on the microphone that is the default now, and hears it.
TEST_F(SdlCaptureIntegration, UnpluggingTheMicrophoneIsOneErrorAndDetectionComesBack) {
  testing::TempDir dir;
  auto mic = std::make_unique<VirtualMicrophone>(dir / "mic.fifo");
  ASSERT_TRUE(mic->ready()) << "could not set up the virtual microphone";

  testing::LogCapture captured;
  RunningMicDetector detector;
  ASSERT_TRUE(detector.wait_started());
  ASSERT_TRUE(mic->play(std::vector<float>(kRate / 2, 0.0f)));
  ASSERT_TRUE(mic->unload());
  ASSERT_TRUE(captured.wait_for("Audio input error: ")) << captured.text();
  mic.reset();
  VirtualMicrophone next(dir / "next.fifo");
  ASSERT_TRUE(next.ready()) << "could not set up the second virtual microphone";
  ASSERT_TRUE(captured.wait_for("Slap detection runs again", 30s)) << captured.text();
  ASSERT_TRUE(next.play(room_with_one_knock()));
  const std::size_t heard = detector.slaps.wait_for(1, 10s).size();
  detector.stop();
  const std::string log = captured.text();

  EXPECT_EQ(heard, 1u) << log;
  EXPECT_EQ(captured.count_containing("Audio input error: "), 1u) << log;
  EXPECT_EQ(captured.count_containing("MicDetector: Using input device: "), 2u) << log;
}

// The sound server dies and comes back (scripts/with-pulseaudio.sh starts it again): the stream
// fails once, detection comes back by itself on the new server's microphone and hears it.
TEST_F(SdlCaptureIntegration, DetectionComesBackAfterTheSoundServerRestarts) {
  testing::TempDir dir;
  auto mic = std::make_unique<VirtualMicrophone>(dir / "mic.fifo");
  ASSERT_TRUE(mic->ready()) << "could not set up the virtual microphone";

  testing::LogCapture captured;
  RunningMicDetector detector;
  ASSERT_TRUE(detector.wait_started());
  ASSERT_TRUE(mic->play(std::vector<float>(kRate / 2, 0.0f)));
  const std::string socket = std::getenv("PULSE_SERVER") + std::string("unix:").size();
  // "[ ]" keeps the pattern from matching the shell that runs pkill.
  ASSERT_TRUE(run("pkill -f -- 'socket=" + socket + "[ ]'")) << "no sound server to stop";
  ASSERT_TRUE(captured.wait_for("Audio input error: ")) << captured.text();
  mic.reset();  // its source went with the old server
  std::unique_ptr<VirtualMicrophone> next;
  for (int attempt = 0; attempt < 100 && !(next && next->ready()); ++attempt) {
    if (run("pactl info")) next = std::make_unique<VirtualMicrophone>(dir / "next.fifo");
    if (!(next && next->ready())) std::this_thread::sleep_for(100ms);  // the server restarts
  }
  ASSERT_TRUE(next && next->ready()) << "the sound server did not come back";
  ASSERT_TRUE(captured.wait_for("Slap detection runs again", 60s)) << captured.text();
  ASSERT_TRUE(next->play(room_with_one_knock()));
  const std::size_t heard = detector.slaps.wait_for(1, 10s).size();
  detector.stop();
  EXPECT_EQ(heard, 1u) << captured.text();
  EXPECT_EQ(captured.count_containing("Audio input error: "), 1u) << captured.text();
}

// Capture and playback share SDL's audio subsystem: it lives while either holds it.
TEST_F(SdlCaptureIntegration, AudioSubsystemLivesWhileAnyoneHoldsIt) {
  ASSERT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  auto first = SdlAudioInit::create();
  ASSERT_TRUE(first) << first.error();
  auto second = SdlAudioInit::create();
  ASSERT_TRUE(second) << second.error();
  { SdlAudioInit released = std::move(*first); }
  EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  { SdlAudioInit released = std::move(*second); }
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

}  // namespace
}  // namespace tamboro

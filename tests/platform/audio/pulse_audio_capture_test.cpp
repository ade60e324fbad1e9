// Runs under scripts/with-pulseaudio.sh or scripts/with-pipewire.sh: a private sound server that
// this test may reconfigure, freeze and kill.

#include "platform/linux/audio/pulse_audio_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "detector/detector_service.h"
#include "platform/audio/sound_server.h"
#include "platform/audio/virtual_microphone.h"
#include "support/log_capture.h"
#include "support/recording_detector.h"
#include "support/temp_dir.h"

namespace tamboro {
namespace {

using namespace std::chrono_literals;
using testing::FrozenSoundServer;
using testing::room_with_one_knock;
using testing::StalledMicrophone;
using testing::VirtualMicrophone;
constexpr int kRate = testing::kMicRate;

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

// The detector service on the real capture, started on the default microphone. Stopping waits
// until the service has closed the stream and ended.
class RunningMicDetector {
 public:
  RunningMicDetector() {
    auto owner =
        DetectorHandle::spawn([this](const Slap& slap) { slaps.add(slap.force); },
                              testing::recording_detectors(make_pulse_audio_capture(), starts_));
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

class CaptureIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr)
        << "run this test through scripts/with-pulseaudio.sh";
  }
};

TEST_F(CaptureIntegration, OneKnockInAQuietRoomIsOneSlap) {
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

// A microphone of many channels is recorded in all of them, and heard.
TEST_F(CaptureIntegration, AMicrophoneWithSixteenChannelsIsHeard) {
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

// Unplugging the microphone ends the stream with one error line (the server would move it to
// the monitor of the speakers, which is no microphone); detection then comes back by itself on
// the microphone that is the default now, and hears it.
TEST_F(CaptureIntegration, UnpluggingTheMicrophoneIsOneErrorAndDetectionComesBack) {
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

// The real capture, noting each watch of its inputs that it made (its subscription confirmed by
// the server): a test knows when a microphone it loads is news.
class WatchNotingCapture final : public AudioCapture {
 public:
  Result<OpenedInput> open_default_input(CaptureCallbacks callbacks) override {
    return capture_->open_default_input(std::move(callbacks));
  }
  Result<std::unique_ptr<ArrivalWatch>> watch_inputs(ArrivalHandler on_news) override {
    auto watch = capture_->watch_inputs(std::move(on_news));
    std::lock_guard lock(mutex_);
    if (watch) ++watches_;
    changed_.notify_all();
    return watch;
  }
  bool wait_for_watches(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return watches_ >= count; });
  }

 private:
  std::shared_ptr<AudioCapture> capture_ = make_pulse_audio_capture();
  std::mutex mutex_;
  std::condition_variable changed_;
  int watches_ = 0;
};

// What the detector service reported, and when each state came last.
class StateLog {
 public:
  void add(DetectorState state) {
    std::lock_guard lock(mutex_);
    last_[state] = std::chrono::steady_clock::now();
    current_ = state;
    changed_.notify_all();
  }
  // Waits (up to `limit`) until the service is in `state`; when it came, or nothing.
  std::optional<std::chrono::steady_clock::time_point> wait_for(DetectorState state,
                                                                std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return current_ == state; })) return std::nullopt;
    return last_[state];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  DetectorState current_ = DetectorState::Paused;
  std::map<DetectorState, std::chrono::steady_clock::time_point> last_;
};

// A microphone that comes back is listened to as soon as the server tells of it, not when the
// back-off tries next: with a back-off of a minute, the stream listens again within seconds.
TEST_F(CaptureIntegration, AMicrophoneThatComesBackIsListenedToWellBeforeTheBackOff) {
  testing::TempDir dir;
  auto mic = std::make_unique<VirtualMicrophone>(dir / "mic.fifo");
  ASSERT_TRUE(mic->ready()) << "could not set up the virtual microphone";
  auto capture = std::make_shared<WatchNotingCapture>();
  StateLog states;
  DetectorWatch watch;
  watch.on_state = [&states](DetectorState state) { states.add(state); };
  testing::LogCapture captured;
  auto owner =
      DetectorHandle::spawn([](const Slap&) {}, default_detectors(capture), 60s, {}, watch);
  ASSERT_TRUE(owner) << owner.error();
  DetectorHandle(*owner).start(DetectionMode::Microphone, 0.075f, 750);
  ASSERT_TRUE(states.wait_for(DetectorState::Listening, 10s)) << captured.text();

  ASSERT_TRUE(mic->unload());
  ASSERT_TRUE(states.wait_for(DetectorState::NoMicrophone, 10s)) << captured.text();
  mic.reset();
  // Only news that comes after the subscription is heard.
  EXPECT_TRUE(capture->wait_for_watches(1)) << "the microphone's return is not watched for";
  const auto loaded = std::chrono::steady_clock::now();
  VirtualMicrophone back(dir / "back.fifo");
  ASSERT_TRUE(back.ready()) << "could not set up the virtual microphone again";
  const auto listening = states.wait_for(DetectorState::Listening, 10s);
  owner->stop();
  ASSERT_TRUE(listening) << "not listening 10 s after the microphone came back\n"
                         << captured.text();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(*listening - loaded);
  std::cout << "Listening again " << std::to_string(waited.count())
            << " ms after the microphone was loaded\n";
  EXPECT_EQ(captured.count_containing("Slap detection runs again"), 1u) << captured.text();
}

// The sound server dies and comes back (the script starts it again), or on PipeWire the daemon
// behind it, which ends the server's clients as well: the stream fails once, detection comes back
// by itself on the new server's microphone and hears it.
class CaptureRestart : public CaptureIntegration,
                       public ::testing::WithParamInterface<const char*> {};

std::vector<const char*> restartable_processes() {
  std::vector<const char*> processes{testing::kSoundServer};
  if (testing::sound_stack_has(testing::kSoundDaemon)) processes.push_back(testing::kSoundDaemon);
  return processes;
}

INSTANTIATE_TEST_SUITE_P(EachProcess, CaptureRestart, ::testing::ValuesIn(restartable_processes()),
                         [](const auto& info) {
                           return std::string(info.param == testing::kSoundServer ? "Server"
                                                                                  : "Daemon");
                         });

TEST_P(CaptureRestart, DetectionComesBackAfterTheSoundStackRestarts) {
  testing::TempDir dir;
  auto mic = std::make_unique<VirtualMicrophone>(dir / "mic.fifo");
  ASSERT_TRUE(mic->ready()) << "could not set up the virtual microphone";

  testing::LogCapture captured;
  RunningMicDetector detector;
  ASSERT_TRUE(detector.wait_started());
  ASSERT_TRUE(mic->play(std::vector<float>(kRate / 2, 0.0f)));
  ASSERT_TRUE(testing::signal_sound_process(GetParam(), "TERM")) << "nothing to stop";
  ASSERT_TRUE(captured.wait_for("Audio input error: ")) << captured.text();
  mic.reset();  // its source went with the old server
  std::unique_ptr<VirtualMicrophone> next;
  for (int attempt = 0; attempt < 100 && !(next && next->ready()); ++attempt) {
    if (testing::run("pactl info")) next = std::make_unique<VirtualMicrophone>(dir / "next.fifo");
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

// The user picks another microphone: the stream follows the server's default source, with no
// error and no restart.
TEST_F(CaptureIntegration, DetectionFollowsTheDefaultMicrophone) {
  testing::TempDir dir;
  VirtualMicrophone first(dir / "first.fifo");
  ASSERT_TRUE(first.ready()) << "could not set up the virtual microphone";

  testing::LogCapture captured;
  RunningMicDetector detector;
  ASSERT_TRUE(detector.wait_started());
  ASSERT_TRUE(first.play(std::vector<float>(kRate / 2, 0.0f)));
  VirtualMicrophone second(dir / "second.fifo", 1, "tamboro_other_mic");  // the default now
  ASSERT_TRUE(second.ready()) << "could not set up the second virtual microphone";
  ASSERT_TRUE(second.play(room_with_one_knock()));
  const std::size_t heard = detector.slaps.wait_for(1, 10s).size();
  detector.stop();
  const std::string log = captured.text();

  EXPECT_EQ(heard, 1u) << log;
  EXPECT_EQ(captured.count_containing("Audio input error: "), 0u) << log;
  EXPECT_EQ(captured.count_containing("MicDetector: Using input device: "), 1u) << log;
}

// A microphone that delivers nothing (a wedged device) never holds up stopping detection.
TEST_F(CaptureIntegration, StoppingDetectionOnAStalledMicrophoneReturns) {
  testing::TempDir dir;
  StalledMicrophone mic(dir / "stalled.fifo");
  ASSERT_TRUE(mic.ready()) << "could not set up the stalled microphone";

  testing::LogCapture captured;
  auto detector = std::make_shared<RunningMicDetector>();
  ASSERT_TRUE(detector->wait_started());
  ASSERT_EQ(captured.count_containing("Failed to"), 0u) << captured.text();
  EXPECT_TRUE(testing::returns_within([detector] { detector->stop(); }))
      << "stopping hung on the stalled microphone";
}

// What the app opens or holds at a server that no longer answers.
struct OpenedOrNot {
  std::unique_ptr<AudioInputStream> stream;
  std::string error;
};

OpenedOrNot open_default_input(std::atomic<int>* buffers = nullptr) {
  CaptureCallbacks callbacks;
  callbacks.on_data = [buffers](const float*, std::size_t, int) {
    if (buffers) ++*buffers;
  };
  auto opened = make_pulse_audio_capture()->open_default_input(std::move(callbacks));
  if (!opened) return {nullptr, opened.error()};
  return {std::move(opened->stream), ""};
}

// A server stopped with SIGSTOP: a stream is stopped and an open gives up, neither waiting for
// an answer that never comes; once the server runs on, opening works again.
TEST_F(CaptureIntegration, AFrozenSoundServerHoldsUpNeitherStoppingNorOpening) {
  testing::TempDir dir;
  VirtualMicrophone mic(dir / "mic.fifo");
  ASSERT_TRUE(mic.ready()) << "could not set up the virtual microphone";
  auto buffers = std::make_shared<std::atomic<int>>(0);
  auto running = std::make_shared<OpenedOrNot>(open_default_input(buffers.get()));
  ASSERT_TRUE(running->stream) << running->error;
  for (int waited = 0; *buffers == 0 && waited < 1000; ++waited) std::this_thread::sleep_for(10ms);
  ASSERT_GT(*buffers, 0) << "the microphone delivered nothing";

  FrozenSoundServer frozen;
  ASSERT_TRUE(frozen.frozen()) << "no sound server to stop";
  EXPECT_TRUE(testing::returns_within([running, buffers] { running->stream.reset(); }))
      << "stopping hung on the frozen server";
  auto attempt = std::make_shared<OpenedOrNot>();
  EXPECT_TRUE(testing::returns_within([attempt] { *attempt = open_default_input(); }))
      << "opening hung on the frozen server";
  EXPECT_FALSE(attempt->stream) << "opened on a frozen server";
  EXPECT_EQ(attempt->error.rfind("No input device found: ", 0), 0u) << attempt->error;
  frozen.thaw();

  const OpenedOrNot again = open_default_input();
  EXPECT_TRUE(again.stream) << again.error;
}

// A volume mixer shows the stream as the app's, named for what it does.
TEST_F(CaptureIntegration, TheStreamIsNamedForTheVolumeMixer) {
  testing::TempDir dir;
  VirtualMicrophone mic(dir / "mic.fifo");
  ASSERT_TRUE(mic.ready()) << "could not set up the virtual microphone";
  const OpenedOrNot opened = open_default_input();
  ASSERT_TRUE(opened.stream) << opened.error;
  EXPECT_TRUE(
      testing::stream_listed("source-outputs", {{"media.name", "Slap detection"},
                                                {"application.name", "Tamboro"},
                                                {"application.icon_name", "com.tamboro.desktop"}}));
}

}  // namespace
}  // namespace tamboro

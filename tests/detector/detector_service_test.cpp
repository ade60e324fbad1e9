#include "detector/detector_service.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "detector/mic/mic_detector.h"
#include "support/fake_audio_capture.h"
#include "support/log_capture.h"

namespace tamboro {
namespace {

using testing::FakeAudioCapture;
using testing::LogCapture;

std::vector<float> quiet_buffer() {
  return std::vector<float>(512, 0.0f);
}

// A sharp knock: one large sample over a loud background (rms about 0.204, crest about 4.65).
std::vector<float> knock_buffer(int channels = 1) {
  std::vector<float> samples(512 * channels, 0.0f);
  for (std::size_t frame = 0; frame < 512; ++frame) {
    samples[frame * channels] = frame == 0 ? 0.95f : (frame % 2 ? 0.2f : -0.2f);
  }
  return samples;
}

// Spawns the service over a fake microphone and records every slap. `finish` destroys the owner,
// which waits for the thread: every command sent before has been carried out by then.
class DetectorServiceTest : public ::testing::Test {
 protected:
  DetectorServiceTest() { spawn(std::chrono::milliseconds(20)); }
  ~DetectorServiceTest() override { finish(); }

  // The service anew, with this back-off and watch, over a fresh microphone.
  void spawn(std::chrono::milliseconds first_retry, DetectorWatch watch = {}) {
    finish();
    capture_ = std::make_shared<FakeAudioCapture>();
    auto owner = DetectorHandle::spawn(
        [this, token = handler_alive_](const Slap& slap) {
          std::lock_guard lock(mutex_);
          forces_.push_back(slap.force);
        },
        default_detectors(capture_), first_retry, {}, std::move(watch));
    EXPECT_TRUE(owner) << owner.error();
    if (!owner) return;
    owner_ = std::move(*owner);
    handle_.emplace(owner_);
  }

  void finish() {
    handle_.reset();
    owner_.stop();
  }

  // Feeds the warm-up with silence: a quiet room, whose floor is the least there is.
  void warm_up() {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(capture_->feed(quiet_buffer(), 1));
  }

  std::vector<float> forces() {
    std::lock_guard lock(mutex_);
    return forces_;
  }

  std::shared_ptr<FakeAudioCapture> capture_ = std::make_shared<FakeAudioCapture>();
  std::shared_ptr<int> handler_alive_ = std::make_shared<int>(0);
  DetectorHandle::Owner owner_;
  std::optional<DetectorHandle> handle_;
  std::mutex mutex_;
  std::vector<float> forces_;
};

TEST_F(DetectorServiceTest, StartRunsTheMicrophoneAndReportsASlap) {
  LogCapture captured;
  handle_->start(DetectionMode::Microphone, 0.075f, 750);
  ASSERT_TRUE(capture_->wait_for_open_attempts(1));
  warm_up();
  ASSERT_TRUE(capture_->feed(knock_buffer(), 1));
  ASSERT_TRUE(capture_->feed(knock_buffer(), 1));  // inside the cooldown
  finish();
  const std::string log = captured.text();

  ASSERT_EQ(forces().size(), 1u);
  EXPECT_NEAR(forces()[0], 0.68f, 0.01f);
  EXPECT_NE(log.find("MicDetector: Using input device: Ok(\"Fake microphone\")\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("MicDetector: Config: InputConfig { channels: 1"), std::string::npos) << log;
  EXPECT_NE(
      log.find("MicDetector: TRIGGER! rms=0.2042, noise_floor=0.0030, crest=4.65, force=0.68\n"),
      std::string::npos)
      << log;
}

TEST_F(DetectorServiceTest, StereoInputMeasuresTheFirstChannel) {
  capture_->set_device("Stereo mic", InputConfig{2, 44100, 512});
  handle_->start(DetectionMode::Microphone, 0.075f, 750);
  ASSERT_TRUE(capture_->wait_for_open_attempts(1));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(capture_->feed(std::vector<float>(1024, 0.0f), 2));
  ASSERT_TRUE(capture_->feed(knock_buffer(2), 2));
  finish();
  ASSERT_EQ(forces().size(), 1u);
  EXPECT_NEAR(forces()[0], 0.68f, 0.01f);
}

TEST_F(DetectorServiceTest, TwoQuickStartsLeaveOnlyTheSecondStreamRunning) {
  handle_->start(DetectionMode::Microphone, 0.075f, 750);
  handle_->start(DetectionMode::Microphone, 0.3f, 750);
  ASSERT_TRUE(capture_->wait_for_open_attempts(2));
  EXPECT_EQ(capture_->open_streams(), 1u);
  EXPECT_EQ(capture_->current_stream_attempt(), 2u);
  // The running stream is the one built with sensitivity 0.3: a knock of rms 0.2 is too quiet.
  warm_up();
  ASSERT_TRUE(capture_->feed(knock_buffer(), 1));
  finish();
  EXPECT_TRUE(forces().empty());
}

TEST_F(DetectorServiceTest, StopWithNothingRunningDoesNothing) {
  LogCapture captured;
  handle_->stop();
  handle_->stop();
  finish();
  EXPECT_EQ(captured.text(), "");
  EXPECT_EQ(capture_->open_attempts(), 0u);
}

TEST_F(DetectorServiceTest, StopClosesTheStreamAndAStartOpensAFreshOne) {
  handle_->start(DetectionMode::Microphone, 0.075f, 750);
  handle_->stop();
  handle_->start(DetectionMode::Microphone, 0.075f, 750);
  ASSERT_TRUE(capture_->wait_for_open_attempts(2));
  EXPECT_EQ(capture_->open_streams(), 1u);
  // A fresh stream hears from its first buffer.
  ASSERT_TRUE(capture_->feed(knock_buffer(), 1));
  finish();
  EXPECT_EQ(forces().size(), 1u);
  EXPECT_EQ(capture_->open_streams(), 0u);
}

TEST_F(DetectorServiceTest, AccelerometerFallsBackToTheMicrophone) {
  LogCapture captured;
  handle_->start(DetectionMode::Accelerometer, 0.075f, 750);
  ASSERT_TRUE(capture_->wait_for_open_attempts(1));
  warm_up();
  ASSERT_TRUE(capture_->feed(knock_buffer(), 1));
  finish();
  const std::string log = captured.text();
  EXPECT_EQ(log.rfind("Accelerometer detector unavailable: no accelerometer on this machine\n"
                      "No accelerometer found, using mic\n"
                      "MicDetector: Using input device: ",
                      0),
            0u)
      << log;
  EXPECT_EQ(forces().size(), 1u);
}

TEST_F(DetectorServiceTest, NoInputDeviceIsLoggedOnceAndTriedAgainUntilOneIsThere) {
  capture_->fail_opens_with("No input device found");
  LogCapture captured;
  handle_->start(DetectionMode::Microphone, 0.075f, 750);
  ASSERT_TRUE(capture_->wait_for_open_attempts(2)) << "tried again without a command";
  EXPECT_EQ(capture_->open_streams(), 0u);
  EXPECT_FALSE(capture_->feed(knock_buffer(), 1));

  capture_->succeed_opens();
  ASSERT_TRUE(capture_->wait_for_open_streams(1));
  finish();
  const std::string log = captured.text();
  EXPECT_EQ(log.rfind("Failed to start microphone detector: No input device found\n", 0), 0u)
      << log;
  EXPECT_EQ(captured.count_containing("Failed to start microphone detector"), 1u) << log;
}

TEST_F(DetectorServiceTest, TheOwnerEndsTheThreadOnceTheLastHandleIsGone) {
  handle_->start(DetectionMode::Microphone, 0.075f, 750);
  ASSERT_TRUE(capture_->wait_for_open_attempts(1));
  std::optional<DetectorHandle> copy = *handle_;
  handle_.reset();
  EXPECT_EQ(capture_->open_streams(), 1u);  // a handle remains
  copy->stop();
  copy->start(DetectionMode::Microphone, 0.075f, 750);
  // The owner waits for the thread, which ends only when the copy is gone too.
  std::thread release_copy([&] {
    ASSERT_TRUE(capture_->wait_for_open_attempts(2));
    copy.reset();
  });
  owner_.stop();
  release_copy.join();
  EXPECT_EQ(capture_->open_streams(), 0u);
  EXPECT_EQ(capture_->open_attempts(), 2u);  // commands queued before the end were handled
  // The thread has let go of the slap handler.
  EXPECT_EQ(handler_alive_.use_count(), 1);
}

TEST_F(DetectorServiceTest, AFailedStreamIsStartedAgainWithoutACommand) {
  LogCapture log;
  handle_->start(DetectionMode::Microphone, 0.075f, 750);
  ASSERT_TRUE(capture_->wait_for_open_attempts(1));
  warm_up();
  ASSERT_TRUE(capture_->raise_error("device unplugged"));
  ASSERT_TRUE(capture_->wait_for_open_attempts(2)) << "a fresh stream is opened";
  ASSERT_TRUE(log.wait_for("Slap detection runs again"));
  EXPECT_EQ(capture_->open_streams(), 1u);
  // The fresh stream (as after a sound server's restart) hears a slap in its first buffer.
  ASSERT_TRUE(capture_->feed(knock_buffer(), 1));
  finish();
  EXPECT_EQ(forces().size(), 1u);
  EXPECT_EQ(log.count_containing("Audio input error: device unplugged"), 1u) << log.text();
  EXPECT_EQ(log.count_containing("Slap detection runs again"), 1u) << log.text();
}

TEST_F(DetectorServiceTest, RetriesGoOnQuietlyUntilTheMicrophoneIsBack) {
  LogCapture log;
  handle_->start(DetectionMode::Microphone, 0.075f, 750);
  ASSERT_TRUE(capture_->wait_for_open_attempts(1));
  capture_->fail_opens_with("No input device found");
  ASSERT_TRUE(capture_->raise_error("device unplugged"));
  ASSERT_TRUE(capture_->wait_for_open_attempts(4))
      << "three retries, each later than the one before";
  EXPECT_EQ(log.count_containing("Failed to start microphone detector"), 0u) << log.text();
  capture_->succeed_opens();
  ASSERT_TRUE(log.wait_for("Slap detection runs again", std::chrono::seconds(30)));
  EXPECT_EQ(capture_->open_streams(), 1u);
}

TEST_F(DetectorServiceTest, ALateReportFromAReplacedStreamChangesNothing) {
  LogCapture log;
  handle_->start(DetectionMode::Microphone, 0.075f, 750);
  ASSERT_TRUE(capture_->wait_for_open_attempts(1));
  // The stream fails, and a Start arrives before the service has heard of the failure: the
  // failure report then belongs to a stream that is gone.
  handle_->start(DetectionMode::Microphone, 0.2f, 750);
  ASSERT_TRUE(capture_->wait_for_open_attempts(2));
  handle_->send(DetectorCmd::StreamLost{});
  finish();
  EXPECT_EQ(capture_->open_attempts(), 2u) << "the healthy stream was kept";
  EXPECT_EQ(log.count_containing("runs again"), 0u);
}

// While no microphone runs, news of one has it tried at once, however long the back-off: after a
// start that found none, and after a stream that was lost. Once it runs, nothing is watched.
TEST_F(DetectorServiceTest, NewsOfAMicrophoneHasItOpenedAtOnceThoughTheBackOffIsLong) {
  const struct {
    const char* name;
    bool lost;  // else the start found no microphone
  } cases[] = {{"a failed start", false}, {"a lost stream", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spawn(std::chrono::hours(1));
    LogCapture log;
    if (!c.lost) capture_->fail_opens_with("No input device found");
    handle_->start(DetectionMode::Microphone, 0.075f, 750);
    ASSERT_TRUE(capture_->wait_for_open_attempts(1));
    if (c.lost) {
      capture_->fail_opens_with("No input device found");
      ASSERT_TRUE(capture_->raise_error("device unplugged"));
    }
    // Made once the stream is gone.
    ASSERT_TRUE(capture_->wait_for_input_watch()) << "no news is watched for";
    EXPECT_EQ(capture_->open_streams(), 0u);
    capture_->succeed_opens();
    ASSERT_TRUE(capture_->announce_input());
    ASSERT_TRUE(capture_->wait_for_open_streams(1)) << "not opened on the news";
    ASSERT_TRUE(log.wait_for("Slap detection runs again"));
    EXPECT_TRUE(capture_->wait_for_input_watch(false)) << "still watched while a stream runs";
    finish();
    EXPECT_EQ(capture_->open_attempts(), 2u);
  }
}

// However much news comes, it brings one try, and no other until `input_settle` has passed (here
// an hour).
TEST_F(DetectorServiceTest, AStormOfNewsBringsOneTryUntilItHasSettled) {
  DetectorWatch watch;
  watch.input_settle = std::chrono::hours(1);
  spawn(std::chrono::hours(1), watch);
  capture_->fail_opens_with("No input device found");
  handle_->start(DetectionMode::Microphone, 0.075f, 750);
  ASSERT_TRUE(capture_->wait_for_open_attempts(1));
  ASSERT_TRUE(capture_->wait_for_input_watch());
  ASSERT_TRUE(capture_->announce_input());
  ASSERT_TRUE(capture_->wait_for_open_attempts(2)) << "no try for the news";
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(capture_->announce_input());
  finish();
  EXPECT_EQ(capture_->open_attempts(), 2u) << "the start, and one try for all the news";
}

// Where no news of microphones is to be had (no sound server), or it ends, one line says so and
// the back-off's timer alone tries; each of its tries asks for the news again first.
TEST_F(DetectorServiceTest, WithoutNewsOfMicrophonesTheBackOffTriesAndAsksForItAgain) {
  const struct {
    const char* name;
    bool refused;  // else the watch ends while it runs
    const char* line;
  } cases[] = {
      {"no server to ask", true,
       "Microphone arrivals cannot be watched (Connection refused): trying again after each wait"},
      {"the news ends", false,
       "Microphone arrivals cannot be watched (the watch ended): trying again after each wait"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spawn(std::chrono::milliseconds(20));
    LogCapture log;
    if (c.refused) capture_->refuse_input_watch("Connection refused");
    capture_->fail_opens_with("No input device found");
    handle_->start(DetectionMode::Microphone, 0.075f, 750);
    if (!c.refused) {
      ASSERT_TRUE(capture_->wait_for_input_watch());
      ASSERT_TRUE(capture_->announce_input(ArrivalNews::WatchEnded));
    }
    ASSERT_TRUE(log.wait_for(c.line)) << log.text();
    const std::size_t attempts = capture_->open_attempts();
    ASSERT_TRUE(capture_->wait_for_open_attempts(attempts + 3)) << "the timer tries";
    EXPECT_EQ(log.count_containing("Microphone arrivals cannot be watched"), 1u) << log.text();
    capture_->allow_input_watch();
    ASSERT_TRUE(capture_->wait_for_input_watch()) << "not asked for again";
    EXPECT_EQ(capture_->input_watches_made(), c.refused ? 1u : 2u);
  }
}

// The handlers run on the capture library's thread, where an escaping exception would end the
// process: a slap handler that throws loses its slap, and detection goes on.
TEST(MicDetectorHandlers, AThrowingSlapHandlerNeitherEscapesNorStopsDetection) {
  auto capture = std::make_shared<FakeAudioCapture>();
  int calls = 0;
  auto on_slap = std::make_shared<const SlapHandler>([&calls](const Slap&) {
    ++calls;
    throw std::runtime_error("the handler failed");
  });
  auto started = MicDetector(capture).start({0.075f, 0, MicAnalysis::Classic}, on_slap);
  ASSERT_TRUE(started) << started.error();
  LogCapture captured;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(capture->feed(quiet_buffer(), 1));
  EXPECT_NO_THROW(capture->feed(knock_buffer(), 1));
  EXPECT_NO_THROW(capture->feed(knock_buffer(), 1));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(started->running());
}

}  // namespace
}  // namespace tamboro

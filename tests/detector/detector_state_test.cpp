// What the detector service says it is doing, and when it gives up on a silent stream.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "detector/detector_service.h"
#include "support/fake_audio_capture.h"
#include "support/log_capture.h"

namespace tamboro {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudioCapture;
using testing::LogCapture;

// Silence is enough here: what moves the reported state is that a buffer arrives, not what it
// holds.
const std::vector<float> kQuiet(512, 0.0f);

// The service over a fake microphone with a short stall and alert time, recording every state it
// reports and every alert.
class DetectorStateTest : public ::testing::Test {
 protected:
  // Each test calls this first: until it has run, `handle_` is empty and `start` would dereference
  // nothing. A failed ASSERT leaves only this function, not the test that called it.
  void spawn(std::chrono::milliseconds stall_after, std::chrono::milliseconds alert_after) {
    // Both callbacks capture `this` and run while the test thread waits or reads, so they touch
    // the records only under `mutex_` and wake the waiters after each change.
    DetectorWatch watch{.on_state =
                            [this](DetectorState state) {
                              std::lock_guard lock(mutex_);
                              states_.push_back(state);
                              changed_.notify_all();
                            },
                        .on_long_deaf =
                            [this] {
                              std::lock_guard lock(mutex_);
                              ++alerts_;
                              changed_.notify_all();
                            },
                        .stall_after = stall_after,
                        .deaf_alert_after = alert_after};
    // Slaps are ignored, and the first retry comes after 20ms, so tests that wait for a reopened
    // stream stay short.
    auto owner = DetectorHandle::spawn([](const Slap&) {}, default_detectors(capture_), 20ms, {},
                                       std::move(watch));
    ASSERT_TRUE(owner) << owner.error();
    owner_ = std::move(*owner);
    handle_.emplace(owner_);
  }
  // Must stop the service in the body, before any member goes: `mutex_`, `changed_` and `states_`
  // are declared after `owner_` and so are destroyed before it, while a callback could still be
  // using them.
  ~DetectorStateTest() override { finish(); }

  // The handle goes first: stopping the owner waits for the thread, which ends only once the last
  // handle is gone.
  void finish() {
    handle_.reset();
    owner_.stop();
  }

  void start() { handle_->start(DetectionMode::Microphone, 0.075f, 750); }

  // Waits (up to a generous limit) until the last reported state is `state`.
  bool wait_for_state(DetectorState state) {
    // Looks only at the newest state. One reported before the call counts at once, but one already
    // followed by another is missed: after Listening, Paused, a wait for Listening runs out after
    // 10s and gives false.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s,
                             [&] { return !states_.empty() && states_.back() == state; });
  }
  bool wait_for_alerts(int count) {
    std::unique_lock lock(mutex_);
    // Alerts are counted from the start of the test, so the second one is awaited with 2, not 1.
    // More than `count` also passes; a test that needs the exact number compares `alerts()`.
    return changed_.wait_for(lock, 10s, [&] { return alerts_ >= count; });
  }
  std::vector<DetectorState> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }
  int alerts() {
    std::lock_guard lock(mutex_);
    return alerts_;
  }

  std::shared_ptr<FakeAudioCapture> capture_ = std::make_shared<FakeAudioCapture>();
  DetectorHandle::Owner owner_;
  std::optional<DetectorHandle> handle_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DetectorState> states_;
  int alerts_ = 0;
};

TEST_F(DetectorStateTest, ListeningOnlyOnceBuffersArriveAndPausedAfterAStop) {
  // A stall time of 10s keeps the silence between the steps from being taken for a stalled stream.
  spawn(10s, 0ms);
  start();
  ASSERT_TRUE(capture_->wait_for_open_streams(1));
  EXPECT_TRUE(states().empty()) << "an open stream that has delivered nothing is not listening";
  ASSERT_TRUE(capture_->feed(kQuiet, 1));
  ASSERT_TRUE(wait_for_state(DetectorState::Listening));
  handle_->stop();
  ASSERT_TRUE(wait_for_state(DetectorState::Paused));
  // Comparing the whole list also shows that neither state was reported twice and that nothing
  // came between them.
  EXPECT_EQ(states(), (std::vector{DetectorState::Listening, DetectorState::Paused}));
}

TEST_F(DetectorStateTest, NoMicrophoneWhileNoneOpensThenListeningWhenOneDelivers) {
  spawn(10s, 0ms);
  capture_->fail_opens_with("No input device found");
  start();
  ASSERT_TRUE(wait_for_state(DetectorState::NoMicrophone));
  capture_->succeed_opens();
  ASSERT_TRUE(capture_->wait_for_open_streams(1)) << "tried again without a command";
  ASSERT_TRUE(capture_->feed(kQuiet, 1));
  ASSERT_TRUE(wait_for_state(DetectorState::Listening));
}

TEST_F(DetectorStateTest, AStreamThatFailsIsNoMicrophoneUntilItsSuccessorDelivers) {
  spawn(10s, 0ms);
  start();
  ASSERT_TRUE(capture_->wait_for_open_streams(1));
  ASSERT_TRUE(capture_->feed(kQuiet, 1));
  ASSERT_TRUE(wait_for_state(DetectorState::Listening));
  ASSERT_TRUE(capture_->raise_error("device unplugged"));
  ASSERT_TRUE(wait_for_state(DetectorState::NoMicrophone));
  // Attempts add up, so 2 means the retry has been made; the buffer below then goes to the
  // successor, not to the stream that failed.
  ASSERT_TRUE(capture_->wait_for_open_attempts(2));
  ASSERT_TRUE(capture_->wait_for_open_streams(1));
  ASSERT_TRUE(capture_->feed(kQuiet, 1));
  ASSERT_TRUE(wait_for_state(DetectorState::Listening));
}

// A source that stops delivering (a wedged device, a stalled sound server) would otherwise leave
// detection deaf for good while everything says it listens.
TEST_F(DetectorStateTest, AStreamThatStopsDeliveringIsReleasedAndOpenedAgain) {
  LogCapture log;
  // One buffer is fed and then none, so the 150ms run out by themselves.
  spawn(150ms, 0ms);
  start();
  ASSERT_TRUE(capture_->wait_for_open_streams(1));
  ASSERT_TRUE(capture_->feed(kQuiet, 1));
  ASSERT_TRUE(wait_for_state(DetectorState::Listening));
  // Nothing more is fed.
  ASSERT_TRUE(wait_for_state(DetectorState::NoMicrophone));
  EXPECT_TRUE(log.wait_for("Audio input stalled")) << log.text();
  ASSERT_TRUE(capture_->wait_for_open_attempts(2)) << "a fresh stream is tried";
  ASSERT_TRUE(capture_->wait_for_open_streams(1));
  ASSERT_TRUE(capture_->feed(kQuiet, 1));
  ASSERT_TRUE(wait_for_state(DetectorState::Listening));
}

TEST_F(DetectorStateTest, ALongSpellWithoutAMicrophoneIsToldOnceUntilItHasListenedAgain) {
  spawn(10s, 100ms);
  capture_->fail_opens_with("No input device found");
  start();
  ASSERT_TRUE(wait_for_alerts(1));
  // More failed tries, a pause and a resume while still deaf: no second word.
  ASSERT_TRUE(capture_->wait_for_open_attempts(capture_->open_attempts() + 2));
  handle_->stop();
  ASSERT_TRUE(wait_for_state(DetectorState::Paused));
  start();
  ASSERT_TRUE(wait_for_state(DetectorState::NoMicrophone));
  // Counted from the attempts made so far: with 5 behind it, this waits for the 8th, leaving a
  // wrong second alert time to show.
  ASSERT_TRUE(capture_->wait_for_open_attempts(capture_->open_attempts() + 3));
  EXPECT_EQ(alerts(), 1);

  capture_->succeed_opens();
  ASSERT_TRUE(capture_->wait_for_open_streams(1));
  ASSERT_TRUE(capture_->feed(kQuiet, 1));
  ASSERT_TRUE(wait_for_state(DetectorState::Listening));
  // Set before the stream is broken, so that no quick retry can open a new one and cut the second
  // deaf spell short.
  capture_->fail_opens_with("No input device found");
  ASSERT_TRUE(capture_->raise_error("device unplugged"));
  ASSERT_TRUE(wait_for_alerts(2)) << "deaf again after listening";
}

TEST_F(DetectorStateTest, APauseBeforeTheAlertIsDueSaysNothing) {
  spawn(10s, 300ms);
  capture_->fail_opens_with("No input device found");
  start();
  ASSERT_TRUE(wait_for_state(DetectorState::NoMicrophone));
  handle_->stop();
  ASSERT_TRUE(wait_for_state(DetectorState::Paused));
  // Well past the alert time: the retries have stopped too.
  const auto attempts = capture_->open_attempts();
  // That nothing happens cannot be waited for, so this sleeps twice the 300ms alert time before
  // looking.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(alerts(), 0);
  EXPECT_EQ(capture_->open_attempts(), attempts);
}

}  // namespace
}  // namespace tamboro

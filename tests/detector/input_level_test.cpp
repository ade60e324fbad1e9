/*
 * Checks the path of a microphone level from buffer to display. A meter gathers the buffers noted
 * between two readings, a scale turns a level into a whole position, and a filter drops readings
 * that would look the same. The last test runs the detector service over a fake microphone, where
 * the callback and the test share a list of readings under a mutex, and restarts of detection
 * serve as the points at which earlier commands are known to be done.
 */
#include "detector/input_level.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "detector/detector_service.h"
#include "support/fake_audio_capture.h"

namespace tamboro {
namespace {

using testing::FakeAudioCapture;

TEST(InputLevelMeter, AReadingIsTheLoudestBufferSinceTheLastAndSaysWhetherAnyCounted) {
  InputLevelMeter meter;
  EXPECT_FALSE(meter.take()) << "no buffer yet";
  meter.note({0.05f, 0.01f, 0.02f, 2.0f, false});
  meter.note({0.30f, 0.01f, 0.02f, 4.0f, true});
  meter.note({0.10f, 0.02f, 0.04f, 1.5f, false});
  const std::optional<InputLevel> first = meter.take();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rms, 0.30f);
  EXPECT_EQ(first->crest, 4.0f);
  EXPECT_TRUE(first->counted) << "a slap between two readings shows";
  EXPECT_FALSE(meter.take()) << "nothing new since";
  meter.note({0.02f, 0.02f, 0.04f, 1.2f, false});
  const std::optional<InputLevel> second = meter.take();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->rms, 0.02f) << "a quieter buffer after a reading is the new loudest";
  EXPECT_FALSE(second->counted);
  // The text fixes the key order and the short decimals: 0.02f widened to a double would print as
  // 0.01999999955 and so on.
  EXPECT_EQ(to_json(*second).dump(),
            R"({"rms":0.02,"noiseFloor":0.02,"threshold":0.04,"crest":1.2,"counted":false})");
}

// The scale maps -60 to 0 dB onto 0 to 100. A level of 0.1 is -20 dB, so (60 - 20) / 60 × 100 =
// 66.7, which rounds to 67.
TEST(InputLevelMeter, APositionIsTheMetersWholeStepOnItsDecibelScale) {
  const struct {
    float level;
    int position;
  } cases[] = {
      // Silence, and what is no level at all.
      {0.0f, 0},
      {-0.5f, 0},
      {std::nanf(""), 0},
      // -66 dB and -60 dB: the left end.
      {0.0005f, 0},
      {0.001f, 0},
      // -40, -20, -6 dB: 33.3, 66.7 and 89.97 rounded.
      {0.01f, 33},
      {0.1f, 67},
      {0.5f, 90},
      // Full scale and past it: the right end.
      {1.0f, 100},
      {4.0f, 100},
      {std::numeric_limits<float>::infinity(), 100},
  };
  for (const auto& c : cases) EXPECT_EQ(meter_position(c.level), c.position) << c.level;
}

// Readings offered every 66 ms, as the detector service looks at the meter.
TEST(InputLevelMeter, OnlyReadingsThatChangeTheMeterGoAndOneAtLeastEvery250Ms) {
  using std::chrono::milliseconds;
  // What counts as a change is the position of the rms, the position of the threshold, or the
  // counted flag. At 132 ms the rms stays at 67 and the threshold at 43, so nothing goes, although
  // the noise floor would move from 33 to 36 and the crest differs too.
  const struct {
    int at_ms;
    InputLevel level;
    bool sent;
    const char* why;
  } readings[] = {
      {0, {0.1f, 0.01f, 0.02f, 2.0f, false}, true, "the first"},
      {66, {0.1f, 0.01f, 0.02f, 2.0f, false}, false, "alike"},
      {132, {0.1005f, 0.012f, 0.0201f, 3.0f, false}, false, "alike to the eye"},
      {198, {0.1f, 0.01f, 0.02f, 2.0f, false}, true, "the next look would be 264 ms after"},
      {264, {0.1f, 0.01f, 0.02f, 2.0f, false}, false, "alike again"},
      {330, {0.2f, 0.01f, 0.02f, 2.0f, false}, true, "the fill moves"},
      {396, {0.2f, 0.02f, 0.04f, 2.0f, false}, true, "the marker moves"},
      {462, {0.2f, 0.02f, 0.04f, 2.0f, true}, true, "a slap counted"},
      {528, {0.2f, 0.02f, 0.04f, 2.0f, true}, false, "counted still"},
      {594, {0.2f, 0.02f, 0.04f, 2.0f, false}, true, "no longer counted"},
      {660, {0.0f, 0.0f, 0.0f, 0.0f, false}, true, "silence"},
      {726, {0.0009f, 0.0f, 0.0f, 0.0f, false}, false, "below the meter's end"},
  };
  const LevelSendFilter::Clock::time_point start{};
  // The filter takes the longest gap and the time between looks, so it can send before the gap is
  // exceeded. At 132 ms the next look comes at 198, within 250; at 198 it would come at 264, too
  // late, so that reading goes.
  LevelSendFilter filter(milliseconds(250), milliseconds(66));
  for (const auto& r : readings)
    EXPECT_EQ(filter.should_send(r.level, start + milliseconds(r.at_ms)), r.sent)
        << r.at_ms << " ms: " << r.why;

  // Without the reset this reading would be held back: it shows the same as the silence sent at
  // 660 ms, and the next look would still be only 198 ms after that.
  filter.reset();
  EXPECT_TRUE(filter.should_send(readings[11].level, start + milliseconds(792)))
      << "after a stop, the first reading goes whatever it shows";
}

// The detector service over a fake microphone, with its readings of the level meter recorded.
class LevelMeterService : public ::testing::Test {
 protected:
  LevelMeterService() {
    auto owner = DetectorHandle::spawn([](const Slap&) {}, default_detectors(capture_),
                                       std::chrono::milliseconds(20),
                                       [this](const InputLevel& level) {
                                         {
                                           std::lock_guard lock(mutex_);
                                           readings_.push_back(level);
                                         }
                                         // Notified after the lock is released, so a woken waiter
                                         // need not block on mutex_ again.
                                         changed_.notify_all();
                                       });
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed spawn is recorded
    // here and the owner is only moved when there is one.
    EXPECT_TRUE(owner) << owner.error();
    if (owner) owner_ = std::move(*owner);
  }

  DetectorHandle handle() const { return DetectorHandle(owner_); }

  // Hands out a copy, since the callback may append while the caller looks at it.
  std::vector<InputLevel> readings() {
    std::lock_guard lock(mutex_);
    return readings_;
  }

  // Waits (up to a generous limit) for a reading whose rms is `rms`.
  bool wait_for_reading(float rms) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping and after each wake-up, so a reading that came
    // before the call counts as well.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const InputLevel& level : readings_)
        if (level.rms == rms) return true;
      return false;
    });
  }

  // Starts detection and waits until the stream is open: every command sent before has been
  // carried out by then, since commands are carried out in order.
  void start(MicAnalysis analysis = MicAnalysis::Classic) {
    handle().start(DetectionMode::Microphone, 0.075f, 750, analysis);
    ASSERT_TRUE(capture_->wait_for_open_attempts(++starts_));
  }

  std::shared_ptr<FakeAudioCapture> capture_ = std::make_shared<FakeAudioCapture>();
  DetectorHandle::Owner owner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<InputLevel> readings_;
  // Counts the start() calls of the whole test, because the number given to wait_for_open_attempts
  // includes the earlier openings.
  std::size_t starts_ = 0;
};

TEST_F(LevelMeterService, ReadsTheLevelOnlyWhileItIsWantedAndADetectorRuns) {
  for (MicAnalysis analysis : kMicAnalyses) {
    SCOPED_TRACE(json_name(analysis));
    handle().show_level(true);
    start(analysis);
    // Equal samples of 0.25 square to 0.0625 without rounding, so the rms can be compared exactly,
    // and a peak equal to the rms makes the crest 1.
    ASSERT_TRUE(capture_->feed(std::vector<float>(512, 0.25f), 1));
    ASSERT_TRUE(wait_for_reading(0.25f));
    const InputLevel level = readings().back();
    EXPECT_EQ(level.crest, 1.0f);
    EXPECT_GT(level.noise_floor, 0.0f);
    EXPECT_GT(level.threshold, level.noise_floor);

    // Not wanted: the buffers go on, the readings stop.
    handle().show_level(false);
    // This start waits until show_level(false) has been carried out; counting before that could
    // miss a reading still on its way.
    start(analysis);
    const std::size_t before = readings().size();
    ASSERT_TRUE(capture_->feed(std::vector<float>(512, 0.5f), 1));
    // Another start makes the service carry out a further command after the feed, so the count is
    // not compared the instant the buffer goes in.
    start(analysis);
    EXPECT_EQ(readings().size(), before);
    handle().stop();
  }
}

}  // namespace
}  // namespace tamboro

// The master volume on top of the level's curve and the pack's gain, and the outcome of a play
// for the callers that wait for it (the test sound).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "sounds/sound_manager.h"
#include "support/fake_audio_output.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "wav_fixture.h"

namespace tamboro {
namespace {

using testing::FakeAudioOutput;
using testing::LogCapture;
using testing::TempDir;
using testing::wav_bytes;
using testing::write_file;
using Kind = SoundMode::Kind;

// Offers the manager in two settings over the same fake output: make() runs it on the test's
// thread, where a call is finished when it returns, and start() runs it behind a handle on a
// thread of its own.
class PlayVolumeTest : public ::testing::Test {
 protected:
  // The manager on this thread.
  std::unique_ptr<SoundManager> make() {
    auto m = SoundManager::create(store.path(), FakeAudioOutput::factory_for(output), {7});
    EXPECT_TRUE(m) << (m ? "" : m.error());
    return m ? std::move(*m) : nullptr;
  }

  // The manager on its own thread.
  SoundManagerHandle start() {
    auto owner = SoundManagerHandle::create(store.path(), FakeAudioOutput::factory_for(output),
                                            {.shuffle_seed = 3});
    EXPECT_TRUE(owner) << owner.error();
    // The owner stays in the fixture, and the test works with a handle made from it.
    if (owner) owner_ = std::move(*owner);
    return SoundManagerHandle(owner_);
  }

  TempDir store;
  std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
  // Declared last and so destroyed first, before the output and the store that its thread uses.
  SoundManagerHandle::Owner owner_;
};

TEST_F(PlayVolumeTest, TheMasterVolumeScalesEverySound) {
  auto m = make();
  EXPECT_FLOAT_EQ(m->volume(), 1.0f) << "full until told otherwise";
  struct Case {
    float master;
    float kept;    // the master volume after clamping
    float volume;  // a Sexy sound (gain 1.5) at level 1.0
  };
  // The volume is curve times gain times master. At level 1.0 the curve gives 1, so a master of
  // 0.5 makes 1 * 1.5 * 0.5 = 0.75, and 7.0 is first clamped to 1. A volume above 1 is passed on
  // as it is.
  const Case cases[] = {
      {0.5f, 0.5f, 0.75f}, {0.05f, 0.05f, 0.075f}, {1.0f, 1.0f, 1.5f},
      {7.0f, 1.0f, 1.5f},  {0.8f, 0.8f, 1.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.master);
    m->set_volume(c.master);
    EXPECT_FLOAT_EQ(m->volume(), c.kept);
    ASSERT_TRUE(m->play(1.0f));
    EXPECT_NEAR(output->last_start()->volume, c.volume, 0.0001f);
  }
  // Not-a-number compares false with everything, so an ordinary clamp would let it through; it has
  // to count as silence.
  for (float silent : {0.0f, -1.0f, std::nanf("")}) {
    m->set_volume(silent);
    EXPECT_FLOAT_EQ(m->volume(), 0.0f) << silent;
  }
}

TEST_F(PlayVolumeTest, AVolumeChangeReachesTheSoundPlayingAndZeroStopsIt) {
  using EventKind = FakeAudioOutput::Event::Kind;
  auto m = make();
  m->set_mode(SoundMode::fixed(Kind::EvilLaugh));  // gain 1, longer than a decode ahead
  ASSERT_TRUE(m->play(0.7f));
  m->set_volume(0.5f);
  auto events = output->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, EventKind::Volume);
  // The event carries the full product, not the master alone: level 0.7 gives 0.974 on the curve,
  // halved to 0.487.
  EXPECT_NEAR(events[1].volume, 0.974f * 0.5f, 0.001f);

  m->set_volume(0.0f);
  events = output->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].kind, EventKind::Stop) << "silenced, the sound ends";
  // Nothing is left to decode; the output closes after the linger, as after any sound.
  const auto deadline = m->wake_deadline();
  ASSERT_TRUE(deadline);
  // The time is passed in, so the linger is over without any waiting.
  m->on_wake(*deadline);
  EXPECT_FALSE(output->is_open());

  // At zero a play opens nothing and starts nothing; the next change is for later sounds only.
  const std::size_t opens = output->open_count();
  // The play counts as successful although nothing starts, because silence was asked for and is no
  // failure.
  EXPECT_TRUE(m->play(1.0f));
  m->set_volume(0.25f);
  EXPECT_EQ(output->open_count(), opens);
  // With no sound playing, a volume change has nothing to reach, so there are still three events.
  EXPECT_EQ(output->events().size(), 3u);
  ASSERT_TRUE(m->play(0.7f));
  EXPECT_NEAR(output->last_start()->volume, 0.974f * 0.25f, 0.001f);
}

TEST_F(PlayVolumeTest, APlayThatStartsNothingSaysWhy) {
  TempDir mine;
  write_file(mine / "broken.mp3", "garbage, not an mp3 at all");
  write_file(mine / "fine.wav", wav_bytes(44100, 1, 4410));
  auto m = make();
  m->set_mode(SoundMode::custom(mine.path()));
  struct Case {
    const char* selected;
    std::function<void()> before;
    std::string reason;  // starts with
  };
  const Case cases[] = {
      {"absent.wav", [] {}, "no sound to play"},
      {"broken.mp3", [] {}, "'broken.mp3' cannot be decoded: "},
      {"fine.wav", [&] { output->fail_next_open("Connection refused"); },
       "the audio output cannot open: Connection refused"},
      {"fine.wav", [&] { output->fail_next_start("device gone"); },
       "the audio output cannot start it: device gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    m->select_sound(c.selected);
    // Arms one failure in the fake output just before the play. It is used up by that play, so the
    // cases do not disturb each other.
    c.before();
    LogCapture log;
    const auto played = m->play(0.7f);
    ASSERT_FALSE(played);
    // rfind with position 0 tests how the text starts. The decoder's own reason follows and is not
    // pinned.
    EXPECT_EQ(played.error().rfind(c.reason, 0), 0u) << played.error();
    const std::string logged = log.text();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << "and logs it: " << logged;
  }
  EXPECT_TRUE(output->started_names().empty());
  m->select_sound("fine.wav");
  // The same manager plays at once after four failures, without a new mode or a restart.
  EXPECT_TRUE(m->play(0.7f));
}

TEST_F(PlayVolumeTest, AReportedPlayIsAnsweredOnceItHasStartedOrCouldNot) {
  auto handle = std::make_optional(start());
  handle->set_volume(0.5f);
  EXPECT_EQ(handle->play_and_report(1.0f), Result<void>());
  ASSERT_EQ(output->started_names().size(), 1u) << "started by the time of the answer";
  EXPECT_NEAR(output->last_start()->volume, 0.75f, 0.0001f);  // Sexy's gain 1.5, halved

  output->fail_next_open("Connection refused");
  LogCapture log;
  EXPECT_EQ(handle->play_and_report(1.0f),
            Result<void>(fail("the audio output cannot open: Connection refused")));
  // The caller and the log get the same cause in different words.
  EXPECT_EQ(log.text(), "Failed to open audio output: Connection refused\n");

  // stop() waits until the last handle is gone, so keeping this one would hang the test.
  handle.reset();
  owner_.stop();
  // A handle from a stopped owner has no thread to answer it, so the call must return an error
  // instead of waiting.
  EXPECT_EQ(SoundManagerHandle(owner_).play_and_report(1.0f),
            Result<void>(fail("Sound manager unavailable: sending on a closed channel")));
}

}  // namespace
}  // namespace tamboro

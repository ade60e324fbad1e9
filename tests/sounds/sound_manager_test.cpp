/*
 * Exercises the sound manager in two ways: called directly on the test's thread, where time is
 * handed in through on_wake, and through a handle, where a thread of its own runs the commands in
 * order. A play picks a sound, opens the output if it is closed, decodes a first stretch and
 * starts it; later wakes decode the rest and close the output after a linger. The fake output
 * records what was started and how loud. A play sent through the handle does not wait, so those
 * tests follow it with get_pack_sounds, whose answer shows that the earlier commands have run.
 */
#include "sounds/sound_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "audio/decoder.h"
#include "sounds/builtin_sounds.h"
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
namespace fs = std::filesystem;

// Copies a built-in sound so that a test can write it out as a user's file. An unknown name gives
// an empty string, which would not decode.
std::string builtin_bytes(std::string_view name) {
  for (const auto& s : builtin_sounds()) {
    if (s.name == name) return std::string(s.bytes);
  }
  return {};
}

TEST(VolumeCurve, LogarithmicBetweenQuietFloorAndFullLevel) {
  // The curve is flat at 0.15 up to level 0.05 and flat at 1 from 0.8 on. In between it rises fast
  // at first: 0.1 already gives 0.524, while going from 0.5 to 0.7 adds only 0.067.
  const std::pair<float, float> cases[] = {
      {-1.0f, 0.15f}, {0.0f, 0.15f},  {0.03f, 0.15f}, {0.05f, 0.15f},
      {0.1f, 0.524f}, {0.3f, 0.801f}, {0.5f, 0.907f}, {0.7f, 0.974f},
      {0.8f, 1.0f},   {0.85f, 1.0f},  {1.0f, 1.0f},   {7.0f, 1.0f},
  };
  for (auto [level, volume] : cases) EXPECT_NEAR(volume_curve(level), volume, 0.0006f) << level;
  // A level that is not a number falls to the quiet floor, not to full volume.
  EXPECT_FLOAT_EQ(volume_curve(std::nanf("")), 0.15f);
}

class SoundManagerTest : public ::testing::Test {
 protected:
  // Runs the manager on the test's thread. The fixed seed gives the same shuffle order in every
  // run, which some tests below rely on.
  std::unique_ptr<SoundManager> make(std::uint64_t seed = 7) {
    auto m = SoundManager::create(store.path(), FakeAudioOutput::factory_for(output), {seed});
    EXPECT_TRUE(m) << (m ? "" : m.error());
    return m ? std::move(*m) : nullptr;
  }

  // Plays the sound started last to its end, waking the manager as its thread would whenever the
  // device has taken all there is, and returns the samples the device took.
  std::size_t play_to_end(SoundManager& m) {
    // Only this value moves on, one second a round, and the manager takes its time from on_wake,
    // so long sounds are played through without lasting as long.
    auto now = std::chrono::steady_clock::now();
    // A generous bound: ten minutes of sound take 1200 rounds.
    for (int round = 0; round < 5000 && !output->wait_until_taken(); ++round) {
      now += std::chrono::seconds(1);
      m.on_wake(now);
    }
    return output->taken_samples();
  }

  TempDir store;
  std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
};

TEST_F(SoundManagerTest, StartsOnSexyWithTheStoreFoldersMade) {
  auto m = make();
  EXPECT_EQ(m->mode(), SoundMode::fixed(Kind::Sexy));
  EXPECT_EQ(m->sounds().size(), 60u);
  // Every pack with files of its own gets a folder, and so does custom. Shuffle only draws on the
  // others, so a folder for it would never be read.
  for (const char* key : {"sexy", "halo", "pain", "combo_hit", "evil_laugh", "fart", "custom"}) {
    EXPECT_TRUE(fs::is_directory(store / key)) << key;
  }
  EXPECT_FALSE(fs::exists(store / "shuffle"));
}

TEST_F(SoundManagerTest, StartupFailuresCarryTheirTexts) {
  auto no_output =
      SoundManager::create(store.path(), FakeAudioOutput::failing_factory("no device here"));
  ASSERT_FALSE(no_output);
  EXPECT_EQ(no_output.error(), "Failed to open audio output: no device here");

  // A regular file where a parent folder is needed makes the creation fail even for root, which a
  // lack of permissions would not.
  write_file(store / "file", "x");
  auto bad_store =
      SoundManager::create(store / "file" / "sounds", FakeAudioOutput::factory_for(output));
  ASSERT_FALSE(bad_store);
  // Only the beginning is compared, since the rest is the system's own reason.
  EXPECT_EQ(bad_store.error().rfind("Failed to create sound storage: ", 0), 0u)
      << bad_store.error();

  fs::create_directories(store / "s2");
  // The store itself can be used here and just one pack's name is taken, so the error has to name
  // that pack.
  write_file(store / "s2" / "pain", "a file where a folder belongs");
  auto bad_pack = SoundManager::create(store / "s2", FakeAudioOutput::factory_for(output));
  ASSERT_FALSE(bad_pack);
  EXPECT_EQ(bad_pack.error().rfind("Failed to create sound pack 'pain': ", 0), 0u)
      << bad_pack.error();
}

TEST_F(SoundManagerTest, EachCycleOfTheShuffleBagPlaysEverySoundOnce) {
  auto m = make(12345);
  m->set_mode(SoundMode::fixed(Kind::Fart));
  for (int i = 0; i < 10; ++i) m->play(0.5f);
  const auto names = output->started_names();
  ASSERT_EQ(names.size(), 10u);
  const std::set<std::string> all = {"fart-sound-1.mp3", "fart-sound-2.mp3", "fart-sound-3.mp3",
                                     "fart-sound-4.mp3"};
  // Ten plays of four sounds make two full cycles and half of a third. Within a cycle the order is
  // free, so sets are compared, and the last two names are left unchecked.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 4), all);
  EXPECT_EQ(std::set<std::string>(names.begin() + 4, names.begin() + 8), all);
}

TEST_F(SoundManagerTest, ShuffleOrderDependsOnTheSeed) {
  auto a = make(1);
  a->set_mode(SoundMode::fixed(Kind::Sexy));
  for (int i = 0; i < 6; ++i) a->play(0.5f);
  const auto first = output->started_names();
  // The second manager needs an output of its own, or both orders would end up in one list. It
  // stays on Sexy, the pack a manager starts with, so only the seed differs.
  auto other = std::make_shared<FakeAudioOutput>();
  auto b = SoundManager::create(store.path(), FakeAudioOutput::factory_for(other), {2});
  ASSERT_TRUE(b);
  for (int i = 0; i < 6; ++i) (*b)->play(0.5f);
  EXPECT_NE(first, other->started_names());
}

TEST_F(SoundManagerTest, VolumeIsTheCurveTimesThePackGain) {
  auto m = make();
  struct Case {
    Kind pack;
    float level;
    float volume;
  };
  // Worked through: Sexy at 0.03 is the floor 0.15 times gain 1.5, which is 0.225, and Halo at 0.7
  // is 0.974 * 1.5 = 1.461. Pain and Fart have gain 1, so they show the curve alone.
  const Case cases[] = {
      {Kind::Sexy, 1.0f, 1.5f},   {Kind::Sexy, 0.03f, 0.225f}, {Kind::Halo, 0.7f, 0.974f * 1.5f},
      {Kind::Pain, 0.05f, 0.15f}, {Kind::Pain, 0.85f, 1.0f},   {Kind::Fart, 0.3f, 0.801f},
  };
  for (const Case& c : cases) {
    m->set_mode(SoundMode::fixed(c.pack));
    m->play(c.level);
    ASSERT_TRUE(output->last_start());
    EXPECT_NEAR(output->last_start()->volume, c.volume, 0.001f)
        << folder_key(c.pack) << " " << c.level;
  }
  // Decoded frames arrive at the output's format (48 kHz stereo) ready to play.
  EXPECT_GT(play_to_end(*m), 48000u);
}

TEST_F(SoundManagerTest, SelectedSoundPlaysEveryTimeAndAnUnknownOnePlaysNothing) {
  auto m = make();
  m->set_mode(SoundMode::fixed(Kind::Pain));
  // A selected sound bypasses the shuffle, so the same name comes up twice in a row.
  m->select_sound("pain-sound-3.mp3");
  m->play(0.5f);
  m->play(0.5f);
  EXPECT_EQ(output->started_names(),
            (std::vector<std::string>{"pain-sound-3.mp3", "pain-sound-3.mp3"}));

  // This sound exists, but in another pack. A selection is looked up in the current pack only, and
  // no other sound takes its place.
  m->select_sound("sexy-sound-1.mp3");
  LogCapture log;
  m->play(0.5f);
  m->play(0.5f);
  // Unlike the line about a custom folder, this one is repeated at each play.
  EXPECT_EQ(log.text(), "No sounds available to play\nNo sounds available to play\n");
  EXPECT_EQ(output->started_names().size(), 2u);

  m->select_sound(std::nullopt);
  m->play(0.5f);
  EXPECT_EQ(output->started_names().size(), 3u);

  // A new mode clears the selection.
  m->select_sound("nothing.mp3");
  m->set_mode(SoundMode::fixed(Kind::Fart));
  // Otherwise a name from the old pack would silence the new one.
  EXPECT_FALSE(m->selected_sound());
  m->play(0.5f);
  EXPECT_EQ(output->started_names().size(), 4u);
}

TEST_F(SoundManagerTest, UndecodableFileIsReportedAndTheNextPlayGoesOn) {
  TempDir mine;
  write_file(mine / "broken.mp3", "garbage, not an mp3 at all");
  write_file(mine / "good-a.mp3", builtin_bytes("fart-sound-2.mp3"));
  write_file(mine / "good-b.mp3", builtin_bytes("fart-sound-3.mp3"));
  // With this seed the broken file is the first of the cycle.
  auto m = make(1);
  m->set_mode(SoundMode::custom(mine.path()));
  ASSERT_EQ(m->sounds().size(), 3u);
  LogCapture log;
  m->play(0.5f);
  const std::string err = log.text();
  // The rest of the test needs the broken file to come first. If the shuffle changes, this stops
  // the test here, and another seed has to be found.
  ASSERT_TRUE(output->started_names().empty())
      << "the shuffle order no longer plays the broken file first";
  EXPECT_EQ(err.rfind("Failed to decode sound 'broken.mp3': ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  // The cycle goes on with the two sounds it has not played yet.
  m->play(0.5f);
  // The failed file counts as played in this cycle, so these two plays must bring the two good
  // ones, in either order.
  m->play(0.5f);
  const auto names = output->started_names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"good-a.mp3", "good-b.mp3"}));
  EXPECT_EQ(names.size(), 2u);
  // One broken file does not make the manager leave the pack.
  EXPECT_EQ(m->mode(), SoundMode::custom(mine.path()));
}

TEST_F(SoundManagerTest, AFileClaimingAnAbsurdFormatIsADecodeFailure) {
  TempDir mine;
  // Resampled from 1 Hz to the output's rate, this second of samples would need tens of GB.
  write_file(mine / "slow.wav", wav_bytes(1, 1, 100'000));
  // 4000 samples over 200 channels are only 20 frames, so it is the channel count that gets the
  // file refused, not its size.
  write_file(mine / "wide.wav", wav_bytes(44100, 200, 4000));
  write_file(mine / "fine.wav", wav_bytes(44100, 1, 4410));
  auto m = make();
  m->set_mode(SoundMode::custom(mine.path()));
  const std::pair<const char*, const char*> cases[] = {
      {"slow.wav", "Failed to decode sound 'slow.wav': unsupported sample rate 1 Hz\n"},
      {"wide.wav", "Failed to decode sound 'wide.wav': unsupported channel count 200\n"},
  };
  for (auto [name, line] : cases) {
    m->select_sound(name);
    LogCapture log;
    m->play(0.5f);
    const std::string err = log.text();
    EXPECT_EQ(err, line);
  }
  EXPECT_TRUE(output->started_names().empty());
  // The two refused files leave the pack usable, and a sound beside them plays at once.
  m->select_sound("fine.wav");
  m->play(0.5f);
  EXPECT_EQ(output->started_names(), std::vector<std::string>{"fine.wav"});
}

// 21 bytes that libsndfile reads as a MIDI sample dump of ten minutes at 1220 Hz.
std::string ten_minute_sample_dump() {
  const unsigned char bytes[] = {0xf0, 0x7e, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00, 0x32, 0x00,
                                 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The length is passed along because the data contains zero bytes, at which a plain C string
  // would end.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

TEST_F(SoundManagerTest, APlayStartsWithNoMoreThanAFewHundredMillisecondsDecoded) {
  TempDir mine;
  // The .wav ending gets the file into the pack, which goes by extension, while the decoder goes
  // by the content.
  write_file(mine / "dump.wav", ten_minute_sample_dump());
  auto m = make();
  m->set_mode(SoundMode::custom(mine.path()));
  m->play(0.5f);
  ASSERT_TRUE(output->last_start());
  EXPECT_EQ(output->last_start()->name, "dump.wav");
  // Some sound must be ready at the start, or the device would begin with nothing to play.
  EXPECT_GT(output->last_start()->samples, 0u);
  // Half a second at the output's 48 kHz stereo; decoding it whole took 230 MB.
  EXPECT_LE(output->last_start()->samples, 48000u);
}

TEST_F(SoundManagerTest, ASoundPlaysWholeAtTheOutputsFormatWhileItIsDecoded) {
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t frames;  // at the output's 48 kHz
  };
  // The expected lengths are frames at 48 kHz. For the long file, the ten minutes kept are 600,000
  // frames with 48 output frames per gap and one for the last: 599,999 * 48 + 1 = 28,799,953.
  const Case cases[] = {
      // Three seconds at 44.1 kHz, mono: six times what is decoded ahead.
      {"three seconds.wav", wav_bytes(44100, 1, 3 * 44100),
       convert_audio(*decode_audio(wav_bytes(44100, 1, 3 * 44100)), {48000, 2}).size() / 2},
      // Eleven minutes at 1 kHz play for ten.
      {"eleven minutes.wav", wav_bytes(1000, 1, 660'000), (600'000 - 1) * 48 + 1},
  };
  TempDir mine;
  auto m = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(mine / c.name, c.bytes);
    // The mode is set again in each round because the new file was written after the pack was last
    // read. It clears the selection, so select_sound has to come after it.
    m->set_mode(SoundMode::custom(mine.path()));
    m->select_sound(c.name);
    m->play(0.5f);
    ASSERT_EQ(output->started_names().back(), c.name);
    EXPECT_LE(output->last_start()->samples, 48000u);
    // Two samples per frame in stereo. An exact match shows that the refills neither lose nor
    // repeat anything where two pieces meet.
    EXPECT_EQ(play_to_end(*m), c.frames * 2);
  }
}

TEST_F(SoundManagerTest, UserFilesAreReadWhenTheyPlayNotWhenTheirPackIsChosen) {
  TempDir mine;
  write_file(mine / "a.wav", wav_bytes(44100, 1, 4410));
  auto m = make();
  m->set_mode(SoundMode::custom(mine.path()));
  // The name stays and only the content changes once the pack is chosen. A manager that had read
  // the file at that point would still play the old sound.
  write_file(mine / "a.wav", "no longer a sound");
  LogCapture log;
  m->play(0.5f);
  EXPECT_EQ(log.text().rfind("Failed to decode sound 'a.wav': ", 0), 0u) << log.text();
  EXPECT_TRUE(output->started_names().empty());
  write_file(mine / "a.wav", wav_bytes(44100, 1, 4410));
  // No reload comes before this: the file is opened anew at each play, so the repaired one is
  // heard at once.
  m->play(0.5f);
  EXPECT_EQ(output->started_names(), std::vector<std::string>{"a.wav"});
}

// An output that throws where a real one could run out of memory or break unexpectedly.
class ThrowingOutput final : public AudioOutput {
 public:
  Result<AudioFormat> open() override {
    // exchange reads and clears the flag in one step, so a set flag throws exactly once. The flags
    // are atomic because in the handle tests the sound thread runs this while the test sets and
    // reads them.
    if (format_throws_.exchange(false)) throw std::bad_alloc();
    return AudioFormat{};
  }
  // The ring is not read, only the successful starts are counted. A start that throws leaves
  // before the counter is raised.
  Result<void> start(const std::string&, SoundPurpose, std::shared_ptr<SampleRing>,
                     float) override {
    if (start_throws_.exchange(false)) throw std::runtime_error("output broke");
    ++started_;
    return {};
  }
  void set_volume(float) override {}
  void stop() override {}
  void close() override {}

  std::atomic<bool> format_throws_ = false;
  std::atomic<bool> start_throws_ = false;
  std::atomic<int> started_ = 0;
};

AudioOutputFactory factory_for(std::shared_ptr<ThrowingOutput> output) {
  // The factory captures the shared pointer, so the test and the manager work with the same
  // object.
  return [output]() -> Result<std::shared_ptr<AudioOutput>> { return output; };
}

TEST_F(SoundManagerTest, RunningOutOfMemoryWhileDecodingSkipsOnlyThatPlay) {
  auto throwing = std::make_shared<ThrowingOutput>();
  auto m = SoundManager::create(store.path(), factory_for(throwing), {{7}});
  ASSERT_TRUE(m) << m.error();
  (*m)->set_mode(SoundMode::fixed(Kind::Fart));
  (*m)->select_sound("fart-sound-3.mp3");
  // Set only after create, so that it strikes when the play opens the output and not during
  // startup.
  throwing->format_throws_ = true;
  LogCapture log;
  (*m)->play(0.5f);
  // Running out of memory is handled within the play and reported as a failed decode of that
  // sound. Other exceptions leave the play, as a handle test below shows.
  EXPECT_EQ(log.text(), "Failed to decode sound 'fart-sound-3.mp3': not enough memory\n");
  EXPECT_EQ(throwing->started_, 0);
  (*m)->play(0.5f);
  EXPECT_EQ(throwing->started_, 1);
}

TEST_F(SoundManagerTest, OutputFailureIsReportedAndSkipsOnlyThatPlay) {
  auto m = make();
  output->fail_next_start("device gone");
  LogCapture log;
  m->play(0.5f);
  // A failed start has a text of its own, different from that of an output that cannot open.
  EXPECT_EQ(log.text(), "Failed to create audio sink: device gone\n");
  m->play(0.5f);
  EXPECT_EQ(output->started_names().size(), 1u);
}

TEST_F(SoundManagerTest, ReleasingTheManagerStopsTheSoundThatPlays) {
  auto m = make();
  m->play(0.5f);
  EXPECT_EQ(output->stop_count(), 0u);
  // Destroying the manager must silence the device, which would otherwise go on with a sound
  // nobody feeds any more.
  m.reset();
  EXPECT_EQ(output->stop_count(), 1u);
}

TEST_F(SoundManagerTest, TheOutputStaysOpenForTheWholeSoundAndThenTheLinger) {
  using namespace std::chrono;
  auto m = make();
  m->set_mode(SoundMode::fixed(Kind::EvilLaugh));  // longer than the linger
  m->play(1.0f);
  const auto first = output->last_start();
  ASSERT_TRUE(first);
  const std::size_t taken = play_to_end(*m);
  EXPECT_GT(taken, first->samples) << "the device took the sound beyond what was decoded at first";
  EXPECT_TRUE(output->is_open()) << "closed while the sound still played";
  const auto deadline = m->wake_deadline();
  ASSERT_TRUE(deadline);
  // The deadline is tested on both sides: a millisecond earlier the output has to stay open, and
  // at the deadline itself it has to close.
  m->on_wake(*deadline - milliseconds(1));
  EXPECT_TRUE(output->is_open());
  m->on_wake(*deadline);
  EXPECT_FALSE(output->is_open());
}

// The handle: a real sound thread with the fake output.
class SoundManagerHandleTest : public SoundManagerTest {
 protected:
  // Without a factory the recording fake is used; a test that needs another output passes its own.
  // The linger can be shortened for tests that wait for the output to close.
  SoundManagerHandle start(AudioOutputFactory open_output = {},
                           std::chrono::milliseconds linger = std::chrono::seconds(1)) {
    auto owner = SoundManagerHandle::create(
        store.path(), open_output ? open_output : FakeAudioOutput::factory_for(output),
        {.shuffle_seed = 3, .output_linger = linger});
    EXPECT_TRUE(owner) << owner.error();
    if (owner) owner_ = std::move(*owner);
    return SoundManagerHandle(owner_);
  }

  // As a member of the derived fixture it is destroyed before the store and the output of the
  // base, which the thread uses.
  SoundManagerHandle::Owner owner_;
};

TEST_F(SoundManagerHandleTest, CommandsRunInOrderOnTheSoundThread) {
  auto handle = start();
  handle.set_mode(SoundMode::fixed(Kind::EvilLaugh));
  handle.play(1.0f);
  // The level 0.05 is on the quiet floor and Evil Laugh has gain 1, so the second start must have
  // the volume 0.15. Each event is thereby tied to its command.
  handle.play(0.05f);
  EXPECT_EQ(handle.get_pack_sounds(SoundMode::fixed(Kind::EvilLaugh)).size(),
            4u);  // waits behind the plays
  const auto events = output->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name.rfind("evil_laugh-sound-", 0), 0u);
  EXPECT_FLOAT_EQ(events[0].volume, 1.0f);
  EXPECT_FLOAT_EQ(events[1].volume, 0.15f);
  // A cycle of the shuffle bag holds each of the four sounds once, so two plays in a row at its
  // beginning differ.
  EXPECT_NE(events[0].name, events[1].name);

  EXPECT_EQ(handle.list_pack(SoundMode::fixed(Kind::Halo))->size(), 9u);
  EXPECT_EQ(handle.list_pack(SoundMode::custom("/no/such/folder")).error(),
            "Folder not found: /no/such/folder");
  // For the same missing folder, list_pack returns the reason and get_pack_sounds just an empty
  // list.
  EXPECT_TRUE(handle.get_pack_sounds(SoundMode::custom("/no/such/folder")).empty());

  handle.select_sound("evil_laugh-sound-2.mp3");
  handle.play(0.5f);
  // The answer itself is not used; waiting for it makes sure that the play before it has run.
  handle.get_pack_sounds(SoundMode::fixed(Kind::Fart));
  EXPECT_EQ(output->last_start()->name, "evil_laugh-sound-2.mp3");
}

TEST_F(SoundManagerHandleTest, ACommandThatThrowsLeavesTheThreadServing) {
  auto throwing = std::make_shared<ThrowingOutput>();
  auto handle = std::make_optional(start(factory_for(throwing)));
  throwing->start_throws_ = true;
  LogCapture log;
  handle->play(0.5f);
  // Answered after the failed play: the thread is still there.
  EXPECT_EQ(handle->get_pack_sounds(SoundMode::fixed(Kind::Fart)).size(), 4u);
  // This exception is not handled in the play. It is caught where the thread runs its commands, so
  // it costs one command and not the thread.
  EXPECT_EQ(log.text(), "Sound command failed: output broke\n");
  handle->play(0.5f);
  EXPECT_EQ(handle->get_pack_sounds(SoundMode::fixed(Kind::Pain)).size(), 10u);
  EXPECT_EQ(throwing->started_, 1);
}

TEST_F(SoundManagerHandleTest, TheOutputIsOpenOnlyWhileSoundsPlay) {
  // With a linger of one millisecond, the wait for the output to close is little longer than the
  // sound.
  auto handle = start({}, std::chrono::milliseconds(1));
  EXPECT_EQ(output->open_count(), 1u) << "opened once at start to learn there is a device";
  EXPECT_FALSE(output->is_open());
  handle.set_mode(SoundMode::fixed(Kind::ComboHit));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    handle.play(1.0f);
    handle.get_pack_sounds(SoundMode::fixed(Kind::Fart));  // the play has run
    // One opening at startup and one per round, so the output was really closed in between and not
    // just reused.
    EXPECT_EQ(output->open_count(), 1u + round);
    EXPECT_EQ(output->started_names().size(), static_cast<std::size_t>(round));
    EXPECT_TRUE(output->wait_until_closed()) << "closed once the sound and the linger are over";
  }
}

TEST_F(SoundManagerHandleTest, AnOutputThatCannotOpenSkipsOnlyThatPlay) {
  auto handle = start();
  // Armed after the start, because the trial opening there would use up the failure.
  output->fail_next_open("Connection refused");
  LogCapture log;
  handle.play(1.0f);
  handle.get_pack_sounds(SoundMode::fixed(Kind::Fart));
  EXPECT_EQ(log.text(), "Failed to open audio output: Connection refused\n");
  EXPECT_TRUE(output->started_names().empty());
  handle.play(1.0f);
  handle.get_pack_sounds(SoundMode::fixed(Kind::Fart));
  EXPECT_EQ(output->started_names().size(), 1u) << "the next play opens it again";
}

TEST_F(SoundManagerHandleTest, AnOutputThatDoesNotOpenAtStartIsOpenedByTheFirstSound) {
  // Armed before the start, so here it is the trial opening that fails. That costs only a line in
  // the log, and the manager still comes up.
  output->fail_next_open("Connection refused");
  LogCapture log;
  auto handle = start();
  EXPECT_EQ(log.text(),
            "Failed to open audio output: Connection refused; each sound will try again\n");
  handle.play(1.0f);
  handle.get_pack_sounds(SoundMode::fixed(Kind::Fart));
  EXPECT_EQ(output->started_names().size(), 1u);
}

TEST_F(SoundManagerHandleTest, StartupFailureIsReturned) {
  // Here the factory gives no output at all, so there is nothing a later sound could open, and
  // creation fails.
  auto h = SoundManagerHandle::create(store.path(),
                                      FakeAudioOutput::failing_factory("Connection refused"));
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), "Failed to open audio output: Connection refused");
}

TEST_F(SoundManagerHandleTest, TheOwnerEndsTheThreadOnceTheLastHandleIsGone) {
  auto handle = std::make_optional(start());
  auto copy = std::make_optional(*handle);
  handle->play(0.5f);
  handle.reset();
  // The owner waits for the thread, which serves the remaining copy until it goes.
  std::thread last_user([&] {
    EXPECT_EQ(copy->get_pack_sounds(SoundMode::fixed(Kind::Fart)).size(), 4u);
    // Letting go of the last handle is what allows the thread to end and stop() to return.
    copy.reset();
  });
  // Called while the other thread may still hold its copy. Joining that thread first would leave
  // no handle for stop() to wait for, and the wait would go untested.
  owner_.stop();
  last_user.join();
  EXPECT_TRUE(SoundManagerHandle(owner_).get_pack_sounds(SoundMode::fixed(Kind::Fart)).empty())
      << "a stopped owner hands out handles that reach nothing";
  // The queued play ran and the playing sound was stopped as the manager went.
  EXPECT_EQ(output->started_names().size(), 1u);
  // No wake ran the sound to its end, so the one stop comes from the manager being destroyed on
  // its thread.
  EXPECT_EQ(output->stop_count(), 1u);
}

}  // namespace
}  // namespace tamboro

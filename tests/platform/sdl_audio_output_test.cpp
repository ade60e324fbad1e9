// Runs against the private sound server of scripts/with-pulseaudio.sh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "audio/decoder.h"
#include "platform/linux/sdl_audio_output.h"
#include "sounds/builtin_sounds.h"
#include "sounds/sound_manager.h"
#include "support/temp_dir.h"

// Handed to the recorder's process so that it inherits `PULSE_SERVER` and records from the same
// server the output plays to.
extern char** environ;

namespace tamboro {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using Kind = SoundMode::Kind;

constexpr int kRate = 48000;
constexpr int kChannels = 2;

// Records the null sink's monitor as raw 16-bit stereo at 48 kHz until stopped.
class MonitorRecorder {
 public:
  // The child writes its raw samples to standard output, which the file actions open on `file_`
  // before the program runs.
  explicit MonitorRecorder(std::filesystem::path file) : file_(std::move(file)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const std::string rate = "--rate=" + std::to_string(kRate);
    const std::string channels = "--channels=" + std::to_string(kChannels);
    std::vector<std::string> args = {
        "parec", "-d",     "tamboro_sink.monitor", "--raw", "--format=s16le",
        rate,    channels, "--latency-msec=20"};
    // These pointers reach into the strings of `args`, which must stay unchanged until the spawn
    // returns. The null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    started_ = posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  // After an explicit `stop` this signals nothing, since `started_` is already false.
  ~MonitorRecorder() { stop(); }

  bool started() const { return started_; }

  // Ends the recording and returns its samples.
  std::vector<std::int16_t> stop() {
    // Waiting for the child to exit comes before reading, so the file is no longer being written.
    // Clearing `started_` keeps a later call from signalling a process id that has been reaped.
    if (started_) {
      ::kill(pid_, SIGINT);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      started_ = false;
    }
    const std::string bytes = testing::read_file(file_);
    // Two bytes make one sample and an odd last byte is dropped: 5 bytes give 2 samples, and 4
    // bytes are copied.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
  bool started_ = false;
};

// The range counts interleaved samples, not frames, and is cut to the recording's end; an empty
// range gives 0. Widened to int, a sample of -32768 counts as 32768.
int peak(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
  int p = 0;
  for (std::size_t i = from; i < std::min(to, samples.size()); ++i)
    p = std::max(p, std::abs(int{samples[i]}));
  return p;
}

TEST(BuiltinSoundsOnTheRealDecoder, EveryOneDecodesToAShortSound) {
  for (const BuiltinSound& sound : builtin_sounds()) {
    auto decoded = decode_audio(sound.bytes);
    ASSERT_TRUE(decoded) << sound.name << ": " << decoded.error();
    // Frames span all channels, so dividing by the rate gives seconds: 24000 frames at 48000 Hz
    // last 0.5 s.
    const double seconds = static_cast<double>(decoded->frames()) / decoded->format.sample_rate;
    EXPECT_GT(seconds, 0.2) << sound.name;
    EXPECT_LT(seconds, 3.1) << sound.name;
    float loudest = 0;
    for (float s : decoded->samples) loudest = std::max(loudest, std::abs(s));
    EXPECT_GT(loudest, 0.1f) << sound.name << " is nearly silent";
  }
}

TEST(SdlAudioOutput, NoSoundServerMeansNoOutput) {
  const char* saved = std::getenv("PULSE_SERVER");
  ASSERT_NE(saved, nullptr) << "run through scripts/with-pulseaudio.sh";
  // Copied because `setenv` below may invalidate the pointer from `getenv`. The variable is
  // restored before the assertions, so a failure cannot leave later tests without their server.
  const std::string server = saved;
  ::setenv("PULSE_SERVER", "unix:/nonexistent/tamboro/socket", 1);
  TempDir store;
  auto handle = SoundManagerHandle::create(store.path(), open_sdl_audio_output);
  ::setenv("PULSE_SERVER", server.c_str(), 1);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().rfind("Failed to open audio output: ", 0), 0u) << handle.error();
  // Something must follow the prefix, so the message also has to give a cause.
  EXPECT_GT(handle.error().size(), std::string("Failed to open audio output: ").size());
}

TEST(SdlAudioOutput, APlayIsHeardAndANewSoundCutsOffTheOneBefore) {
  TempDir store;
  auto owner = SoundManagerHandle::create(store.path(), open_sdl_audio_output);
  ASSERT_TRUE(owner) << owner.error();
  auto handle = std::make_optional<SoundManagerHandle>(*owner);
  // Declared after `store`, so its destructor, which reads the file again, runs while the
  // directory object still exists.
  MonitorRecorder recorder(store / "monitor.raw");
  ASSERT_TRUE(recorder.started()) << "parec could not be started";
  // The monitor delivers its first samples some time after the recorder connects.
  std::this_thread::sleep_for(1000ms);

  // A 1.7 s sound at a gain above 1, cut off after 0.3 s by a 0.73 s hit.
  handle->set_mode(SoundMode::fixed(Kind::Sexy));
  handle->select_sound("sexy-sound-1.mp3");
  handle->play(1.0f);
  std::this_thread::sleep_for(300ms);
  handle->set_mode(SoundMode::fixed(Kind::ComboHit));
  handle->select_sound("combo_hit-sound-1.mp3");
  handle->play(1.0f);
  handle->get_pack_sounds(SoundMode::fixed(Kind::ComboHit));  // wait until the play has run
  // Recording runs about 2.8 s from the first play, longer than the 1.7 s sound, so one that was
  // not cut off would show.
  std::this_thread::sleep_for(2500ms);
  const auto samples = recorder.stop();

  // One second is 48000 * 2 = 96000 samples.
  const std::size_t per_second = kRate * kChannels;
  ASSERT_GT(samples.size(), per_second) << "the recording is too short";
  const int loudest = peak(samples, 0, samples.size());
  EXPECT_GT(loudest, 3000) << "the sound was not heard on the sink";
  EXPECT_LT(loudest, 32767) << "the output clipped at full scale";
  // The first sound alone is heard for about 1.3 s (with its pauses); cut off after 0.3 s and
  // followed by the short hit, about 0.6 s.
  const std::size_t block = per_second / 100;
  // A block is 960 samples, 10 ms of both channels, and counts as audible when its peak exceeds
  // 300. The bounds therefore mean more than 200 ms and less than 1 s of sound; the first sound in
  // full, about 130 blocks, would exceed them. An incomplete last block is skipped.
  std::size_t audible_blocks = 0;
  for (std::size_t i = 0; i + block <= samples.size(); i += block) {
    if (peak(samples, i, i + block) > 300) ++audible_blocks;
  }
  EXPECT_GT(audible_blocks, 20u);
  EXPECT_LT(audible_blocks, 100u) << "sounds overlapped or the first one was not cut off";
  std::cerr << "heard " << audible_blocks * 10 << " ms, peak " << loudest << " of "
            << samples.size() / kChannels << " frames recorded\n";
}

}  // namespace
}  // namespace tamboro

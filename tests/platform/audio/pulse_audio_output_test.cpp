// Runs against the private sound server of scripts/with-pulseaudio.sh, which it also freezes and
// restarts.
#include "platform/linux/audio/pulse_audio_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "audio/decoder.h"
#include "platform/audio/sound_server.h"
#include "sounds/builtin_sounds.h"
#include "sounds/sound_manager.h"
#include "support/audio_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/unique_fd.h"

extern char** environ;

namespace tamboro {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::TempDir;
using Kind = SoundMode::Kind;

constexpr int kRate = 48000;
constexpr int kChannels = 2;

int peak(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
  int p = 0;
  for (std::size_t i = from; i < std::min(to, samples.size()); ++i)
    p = std::max(p, std::abs(int{samples[i]}));
  return p;
}

// Records the null sink's monitor as raw 16-bit stereo at 48 kHz until stopped, and follows the
// recording as it grows, in blocks of 10 ms that are audible or not.
class MonitorRecorder {
 public:
  using Blocks = std::vector<bool>;
  static constexpr std::size_t kBlockSamples = kRate * kChannels / 100;

  explicit MonitorRecorder(const std::filesystem::path& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string rate = "--rate=" + std::to_string(kRate);
    const std::string channels = "--channels=" + std::to_string(kChannels);
    std::vector<std::string> args = {
        "parec", "-d",     "tamboro_sink.monitor", "--raw", "--format=s16le",
        rate,    channels, "--latency-msec=20"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    started_ = posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The file exists once the spawn has returned: the child opens it before it runs parec.
    if (started_) reader_ = std::make_unique<UniqueFd>(::open(file.c_str(), O_RDONLY));
  }
  ~MonitorRecorder() { stop(); }

  bool started() const { return started_ && reader_ && reader_->get() >= 0; }

  // Takes in what has been recorded since the last look until `done` holds for the blocks so
  // far; false when that takes longer than `limit`.
  bool wait_until(const std::function<bool(const Blocks&)>& done,
                  std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (read_more(); !done(audible_); read_more()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Ends the recording and returns its samples.
  const std::vector<std::int16_t>& stop() {
    if (started_) {
      ::kill(pid_, SIGINT);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      started_ = false;
    }
    read_more();
    return samples_;
  }

  const Blocks& audible_blocks() const { return audible_; }
  // The samples recorded up to the last look.
  const std::vector<std::int16_t>& samples() const { return samples_; }

 private:
  void read_more() {
    if (!reader_) return;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(reader_->get(), buffer, sizeof buffer);
      if (n <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t whole = pending_.size() / sizeof(std::int16_t);
    const std::size_t old_size = samples_.size();
    samples_.resize(old_size + whole);
    std::memcpy(samples_.data() + old_size, pending_.data(), whole * sizeof(std::int16_t));
    pending_.erase(0, whole * sizeof(std::int16_t));
    while ((audible_.size() + 1) * kBlockSamples <= samples_.size()) {
      const std::size_t from = audible_.size() * kBlockSamples;
      audible_.push_back(peak(samples_, from, from + kBlockSamples) > 300);
    }
  }

  pid_t pid_ = -1;
  bool started_ = false;
  std::unique_ptr<UniqueFd> reader_;
  std::string pending_;  // the bytes of a sample not yet whole
  std::vector<std::int16_t> samples_;
  Blocks audible_;
};

bool recorded_anything(const MonitorRecorder::Blocks& blocks) {
  return !blocks.empty();
}

bool heard_anything(const MonitorRecorder::Blocks& blocks) {
  return std::ranges::count(blocks, true) > 0;
}

// Whether something was heard from block `from` on and at least `quiet` of silence has been
// recorded after it.
bool heard_then_silent(const MonitorRecorder::Blocks& blocks, std::chrono::milliseconds quiet,
                       std::size_t from = 0) {
  if (blocks.size() <= from) return false;
  const auto last = std::ranges::find(blocks.rbegin(), blocks.rend() - from, true);
  if (last == blocks.rend() - from) return false;
  return std::chrono::milliseconds(10 * (last - blocks.rbegin())) >= quiet;
}

// A 440 Hz sine of `seconds` at half of full scale, 48 kHz stereo: its loudest 16-bit sample
// on the sink is 16384 times the volume it plays at.
void write_tone(const std::filesystem::path& path, double seconds) {
  std::vector<float> samples;
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * i / kRate));
    samples.insert(samples.end(), kChannels, value);
  }
  ASSERT_TRUE(
      testing::write_audio_file(path, samples, kChannels, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
}

TEST(BuiltinSoundsOnTheRealDecoder, EveryOneDecodesToAShortSound) {
  for (const BuiltinSound& sound : builtin_sounds()) {
    auto decoded = decode_audio(sound.bytes);
    ASSERT_TRUE(decoded) << sound.name << ": " << decoded.error();
    const double seconds = static_cast<double>(decoded->frames()) / decoded->format.sample_rate;
    EXPECT_GT(seconds, 0.2) << sound.name;
    EXPECT_LT(seconds, 3.1) << sound.name;
    float loudest = 0;
    for (float s : decoded->samples) loudest = std::max(loudest, std::abs(s));
    EXPECT_GT(loudest, 0.1f) << sound.name << " is nearly silent";
  }
}

// As at login, when the app may start before the sound server: it starts all the same, and the
// first sound once the server is there is heard.
TEST(PulseAudioOutput, ASoundServerThatComesLaterIsUsedByTheNextSound) {
  const char* saved = std::getenv("PULSE_SERVER");
  ASSERT_NE(saved, nullptr) << "run through scripts/with-pulseaudio.sh";
  const std::string server = saved;
  ::setenv("PULSE_SERVER", "unix:/nonexistent/tamboro/socket", 1);
  TempDir store;
  LogCapture log;
  auto owner = SoundManagerHandle::create(store.path(), open_pulse_audio_output);
  ASSERT_TRUE(owner) << owner.error();
  SoundManagerHandle handle(*owner);
  handle.play(1.0f);
  handle.get_pack_sounds(SoundMode::fixed(Kind::Pain));  // wait until the play has run
  const std::string lines = log.text();
  EXPECT_EQ(lines.rfind("Failed to open audio output: ", 0), 0u) << lines;
  EXPECT_NE(lines.find("; each sound will try again\nFailed to open audio output: "),
            std::string::npos)
      << "the start and then the play say so: " << lines;

  ::setenv("PULSE_SERVER", server.c_str(), 1);
  MonitorRecorder recorder(store / "monitor.raw");
  ASSERT_TRUE(recorder.started()) << "parec could not be started";
  ASSERT_TRUE(recorder.wait_until(recorded_anything)) << "the monitor delivered nothing";
  handle.play(1.0f);
  EXPECT_TRUE(recorder.wait_until(heard_anything))
      << "the sound after the server came was not heard";
}

TEST(PulseAudioOutput, APlayIsHeardAndANewSoundCutsOffTheOneBefore) {
  TempDir store;
  auto owner = SoundManagerHandle::create(store.path(), open_pulse_audio_output);
  ASSERT_TRUE(owner) << owner.error();
  auto handle = std::make_optional<SoundManagerHandle>(*owner);
  MonitorRecorder recorder(store / "monitor.raw");
  ASSERT_TRUE(recorder.started()) << "parec could not be started";
  // The monitor delivers its first samples some time after the recorder connects.
  ASSERT_TRUE(recorder.wait_until(recorded_anything)) << "the monitor delivered nothing";

  // A held 3 s chord at a gain above 1, cut off by a 0.47 s cry as soon as it is heard.
  handle->set_mode(SoundMode::fixed(Kind::Halo));
  handle->select_sound("halo-sound-2.mp3");
  handle->play(1.0f);
  ASSERT_TRUE(recorder.wait_until(heard_anything)) << "the first sound was not heard";
  handle->set_mode(SoundMode::fixed(Kind::Pain));
  handle->select_sound("pain-sound-3.mp3");
  handle->play(1.0f);
  handle->get_pack_sounds(SoundMode::fixed(Kind::Pain));  // wait until the play has run
  // Longer than any pause within either sound: both are over.
  ASSERT_TRUE(recorder.wait_until([](const auto& blocks) {
    return heard_then_silent(blocks, 1000ms);
  })) << "the sounds did not end";
  const auto& samples = recorder.stop();

  const std::size_t per_second = kRate * kChannels;
  ASSERT_GT(samples.size(), per_second) << "the recording is too short";
  const int loudest = peak(samples, 0, samples.size());
  EXPECT_GT(loudest, 3000) << "the sound was not heard on the sink";
  EXPECT_LT(loudest, 32767) << "the output clipped at full scale";
  // The chord alone is heard for 3 s; cut off soon after it is first heard and followed by the
  // short cry, well under half of that, even on a slow machine.
  const auto& blocks = recorder.audible_blocks();
  const auto heard_blocks = static_cast<std::size_t>(std::ranges::count(blocks, true));
  EXPECT_GT(heard_blocks, 20u);
  EXPECT_LT(heard_blocks, 150u) << "sounds overlapped or the first one was not cut off";
  std::cerr << "heard " << heard_blocks * 10 << " ms, peak " << loudest << " of "
            << samples.size() / kChannels << " frames recorded\n";
}

// The app's playback streams at the sound server (parec's recording stream is a source output,
// not a sink input, so it does not count).
int playback_streams() {
  FILE* pipe = ::popen("pactl list short sink-inputs", "r");
  if (!pipe) return -1;
  int lines = 0;
  for (int c; (c = std::fgetc(pipe)) != EOF;) lines += c == '\n';
  return ::pclose(pipe) == 0 ? lines : -1;
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(PulseAudioOutput, NoStreamStaysOpenAtRestAndAPlayAfterRestIsHeard) {
  TempDir store;
  auto owner = SoundManagerHandle::create(
      store.path(), open_pulse_audio_output,
      {.shuffle_seed = std::nullopt, .output_linger = std::chrono::milliseconds(200)});
  ASSERT_TRUE(owner) << owner.error();
  SoundManagerHandle handle(*owner);
  EXPECT_EQ(playback_streams(), 0) << "nothing is open before the first sound";

  MonitorRecorder recorder(store / "monitor.raw");
  ASSERT_TRUE(recorder.started()) << "parec could not be started";
  ASSERT_TRUE(recorder.wait_until(recorded_anything)) << "the monitor delivered nothing";
  handle.set_mode(SoundMode::fixed(Kind::ComboHit));
  handle.select_sound("combo_hit-sound-1.mp3");
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    handle.play(1.0f);
    handle.get_pack_sounds(SoundMode::fixed(Kind::ComboHit));  // the play has run
    EXPECT_EQ(playback_streams(), 1) << "the stream is open while the sound plays";
    ASSERT_TRUE(recorder.wait_until([](const auto& blocks) {
      return heard_then_silent(blocks, 300ms);
    })) << "the sound was not heard";
    EXPECT_TRUE(eventually([] { return playback_streams() == 0; }))
        << "the stream is closed once the sound is over";
  }
}

// Every sound is a tone of the custom pack at full level (gain 1), through the real sound thread.
class MasterVolumeOnTheSink : public ::testing::Test {
 protected:
  void SetUp() override {
    write_tone(sounds / "short.wav", 0.4);
    write_tone(sounds / "long.wav", 4.0);
    auto made = SoundManagerHandle::create(
        store.path(), open_pulse_audio_output,
        {.shuffle_seed = std::nullopt, .output_linger = std::chrono::milliseconds(200)});
    ASSERT_TRUE(made) << made.error();
    owner = std::move(*made);
    handle = SoundManagerHandle(owner);
    handle.set_mode(SoundMode::custom(sounds.path()));
    ASSERT_TRUE(recorder.started()) << "parec could not be started";
    ASSERT_TRUE(recorder.wait_until(recorded_anything)) << "the monitor delivered nothing";
  }

  TempDir store;
  TempDir sounds;
  SoundManagerHandle::Owner owner;
  SoundManagerHandle handle;
  MonitorRecorder recorder{store / "monitor.raw"};
};

TEST_F(MasterVolumeOnTheSink, TheRecordedPeakFallsWithTheVolume) {
  handle.select_sound("short.wav");
  for (float volume : {1.0f, 0.5f, 0.05f, 0.0f}) {
    SCOPED_TRACE(volume);
    handle.set_volume(volume);
    // The stream of the sound before has closed: a stream at zero would be one of this play's.
    ASSERT_TRUE(eventually([] { return playback_streams() == 0; }));
    recorder.wait_until(recorded_anything);
    const std::size_t from = recorder.audible_blocks().size();
    ASSERT_EQ(handle.play_and_report(1.0f), Result<void>());
    if (volume > 0) {
      ASSERT_TRUE(recorder.wait_until([&](const auto& blocks) {
        return heard_then_silent(blocks, 300ms, from);
      })) << "not heard";
    } else {
      EXPECT_EQ(playback_streams(), 0) << "nothing is opened to play at zero";
      // A second of what the sink played after the play.
      ASSERT_TRUE(
          recorder.wait_until([&](const auto& blocks) { return blocks.size() >= from + 100; }));
    }
    const int loudest =
        peak(recorder.samples(), from * MonitorRecorder::kBlockSamples, recorder.samples().size());
    std::cerr << "volume " << volume << ": peak " << loudest << "\n";
    if (volume > 0) {
      EXPECT_NEAR(loudest, 16384 * volume, 16384 * volume * 0.1);
    } else {
      EXPECT_LT(loudest, 30) << "silence";
    }
  }
}

TEST_F(MasterVolumeOnTheSink, AChangeReachesTheSoundPlaying) {
  handle.select_sound("long.wav");
  handle.set_volume(1.0f);
  ASSERT_EQ(handle.play_and_report(1.0f), Result<void>());
  ASSERT_TRUE(recorder.wait_until(heard_anything)) << "not heard";
  handle.set_volume(0.25f);
  ASSERT_TRUE(recorder.wait_until([](const auto& blocks) {
    return heard_then_silent(blocks, 300ms);
  })) << "the tone did not end";
  // Heard at full volume first; its last second, long after the change, at a quarter.
  const auto& blocks = recorder.audible_blocks();
  const auto last = static_cast<std::size_t>(
      blocks.rend() - std::ranges::find(blocks.rbegin(), blocks.rend(), true));
  ASSERT_GT(last, 100u);
  const auto& samples = recorder.samples();
  const std::size_t per_block = MonitorRecorder::kBlockSamples;
  EXPECT_NEAR(peak(samples, 0, samples.size()), 16384, 1640);
  EXPECT_NEAR(peak(samples, (last - 100) * per_block, last * per_block), 4096, 410);
}

// The sound server dies and comes back while the output is open (a sound has just played): the
// next sound opens the output anew and is heard.
TEST(PulseAudioOutput, ASoundAfterTheSoundServerRestartedIsHeard) {
  TempDir store;
  auto owner = SoundManagerHandle::create(
      store.path(), open_pulse_audio_output,
      {.shuffle_seed = std::nullopt, .output_linger = std::chrono::hours(1)});
  ASSERT_TRUE(owner) << owner.error();
  SoundManagerHandle handle(*owner);
  handle.set_mode(SoundMode::fixed(Kind::ComboHit));
  handle.select_sound("combo_hit-sound-1.mp3");
  handle.play(1.0f);
  handle.get_pack_sounds(SoundMode::fixed(Kind::ComboHit));  // the play has run
  ASSERT_EQ(playback_streams(), 1) << "the output is not open";

  ASSERT_TRUE(testing::signal_sound_server("TERM")) << "no sound server to stop";
  // None of the app's streams: the new server (the old one lists it, or does not answer).
  ASSERT_TRUE(eventually([] { return playback_streams() == 0; }))
      << "the sound server did not come back";
  MonitorRecorder recorder(store / "monitor.raw");
  ASSERT_TRUE(recorder.started()) << "parec could not be started";
  ASSERT_TRUE(recorder.wait_until(recorded_anything)) << "the monitor delivered nothing";
  handle.play(1.0f);
  EXPECT_TRUE(recorder.wait_until(heard_anything)) << "the sound after the restart was not heard";
}

// A volume mixer shows the stream as the app's, named for what the sound is played for.
TEST(PulseAudioOutput, TheStreamIsNamedForTheVolumeMixer) {
  auto output = open_pulse_audio_output();
  ASSERT_TRUE(output) << output.error();
  auto format = (*output)->open();
  ASSERT_TRUE(format) << format.error();
  const auto silence = std::make_shared<SampleRing>(1024);
  for (const auto& [purpose, name] :
       {std::pair{SoundPurpose::Test, "Test sound"}, std::pair{SoundPurpose::Slap, "Slap sound"}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE((*output)->start("a.wav", purpose, silence, 1.0f));
    EXPECT_TRUE(
        testing::stream_listed("sink-inputs", {{"media.name", name},
                                               {"media.role", "event"},
                                               {"application.name", "Tamboro"},
                                               {"application.icon_name", "com.tamboro.desktop"}}));
  }
  (*output)->close();
  EXPECT_TRUE(eventually([] { return playback_streams() == 0; }));
}

// A server stopped with SIGSTOP: the output stops and closes, and an open gives up, none of them
// waiting for an answer that never comes; once the server runs on, the output opens again.
TEST(PulseAudioOutput, AFrozenSoundServerHoldsUpNeitherClosingNorOpening) {
  auto made = open_pulse_audio_output();
  ASSERT_TRUE(made) << made.error();
  const std::shared_ptr<AudioOutput> output = *made;
  auto format = output->open();
  ASSERT_TRUE(format) << format.error();
  ASSERT_TRUE(output->start("a.wav", SoundPurpose::Slap, std::make_shared<SampleRing>(1024), 1.0f));

  testing::FrozenSoundServer frozen;
  ASSERT_TRUE(frozen.frozen()) << "no sound server to stop";
  EXPECT_TRUE(testing::returns_within([output] {
    output->stop();
    output->close();
  })) << "closing hung on the frozen server";
  auto opened = std::make_shared<Result<AudioFormat>>(fail(std::string()));
  EXPECT_TRUE(testing::returns_within([output, opened] { *opened = output->open(); }))
      << "opening hung on the frozen server";
  EXPECT_FALSE(*opened) << "opened on a frozen server";
  frozen.thaw();

  format = output->open();
  EXPECT_TRUE(format) << format.error();
  output->close();
}

}  // namespace
}  // namespace tamboro

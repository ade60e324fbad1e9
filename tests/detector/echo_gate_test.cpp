#include "detector/mic/echo_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/playback_echo.h"

namespace tamboro {
namespace {

using namespace std::chrono_literals;
using Clock = PlaybackEcho::Clock;
using std::chrono::milliseconds;

constexpr int kRate = 48000;
constexpr std::size_t kBlockFrames = kRate / 100;
const Clock::time_point kStart = Clock::time_point{} + 1h;

// One 10 ms block of stereo samples at half of `peak`, and the peak itself, negative, in its
// first quarter; in the right channel alone when asked.
std::vector<float> block(float peak, bool right = false) {
  const std::size_t channel = right ? 1 : 0;
  std::vector<float> samples(kBlockFrames * 2, 0.0f);
  for (std::size_t frame = 0; frame < kBlockFrames; ++frame)
    samples[frame * 2 + channel] = (frame % 2 ? peak : -peak) * 0.5f;
  samples[kBlockFrames / 4 * 2 + channel] = -peak;
  return samples;
}

// Plays `peaks` (one 10 ms block each) as one sound whose first block reaches the speaker `at`.
void play(PlaybackEcho& echo, milliseconds at, const std::vector<float>& peaks) {
  echo.start_sound();
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    const std::vector<float> samples = block(peaks[i]);
    echo.played(samples.data(), samples.size(), 2, kRate, kStart + at + i * 10ms);
  }
  echo.pause();
}

TEST(PlaybackEcho, ExpectsWhatWasPlayedFromAlittleAheadToItsTailBehind) {
  struct Case {
    const char* what;
    milliseconds look_at;  // after the sound's start; the sound: 100 ms at 0.5, its last
                           // block at 0.8, ending at 110 ms
    float loudest;
  };
  for (const Case& c : {
           Case{"before the sound, beyond the reach ahead", -50ms, 0.0f},
           Case{"just before the sound: its start may be early", -20ms, 0.5f},
           Case{"while it plays", 50ms, 0.5f},
           Case{"its last block within reach", 105ms, 0.8f},
           Case{"the tail, 150 ms after the end", 260ms, 0.8f},
           Case{"the last block's reach ends", 100ms + PlaybackEcho::kHeardBack + 1ms, 0.0f},
       }) {
    SCOPED_TRACE(c.what);
    PlaybackEcho echo;
    std::vector<float> peaks(10, 0.5f);
    peaks.push_back(0.8f);
    play(echo, 0ms, peaks);
    const EchoLook look = echo.look(kStart + c.look_at);
    EXPECT_FLOAT_EQ(look.loudest, c.loudest);
    EXPECT_FLOAT_EQ(echo.expected_peak(kStart + c.look_at),
                    PlaybackEcho::kMargin * PlaybackEcho::kPriorCoupling * c.loudest);
  }
}

TEST(PlaybackEcho, MeasuresEveryChannelInBlocksAcrossWrites) {
  PlaybackEcho echo;
  echo.start_sound();
  // A block handed over in uneven pieces, loudest in the right channel; then a gap of silence
  // the output stops at; then a lone partial block.
  const std::vector<float> loud = block(0.6f, true);
  const std::size_t first = 300 * 2;
  echo.played(loud.data(), first, 2, kRate, kStart);
  echo.played(loud.data() + first, loud.size() - first, 2, kRate, kStart + 6250us);
  const std::vector<float> quiet = block(0.1f);
  echo.played(quiet.data(), quiet.size() / 2, 2, kRate, kStart + 400ms);
  echo.pause();
  EXPECT_FLOAT_EQ(echo.look(kStart + 5ms).loudest, 0.6f);
  EXPECT_FLOAT_EQ(echo.look(kStart + 400ms + PlaybackEcho::kHeardBack).loudest, 0.1f);
  EXPECT_EQ(echo.look(kStart + 400ms).sound, 1u);
}

TEST(PlaybackEcho, LongSoundsKeepOnlyTheirRecentBlocks) {
  PlaybackEcho echo;
  // 20 s of sound, far more than the ring holds: loud for its first second, then quieter.
  std::vector<float> peaks(2000, 0.2f);
  std::fill(peaks.begin(), peaks.begin() + 100, 0.9f);
  peaks.back() = 0.3f;
  play(echo, 0ms, peaks);
  EXPECT_FLOAT_EQ(echo.look(kStart + 19'990ms).loudest, 0.3f);
  EXPECT_FLOAT_EQ(echo.look(kStart + 15s).loudest, 0.0f);  // gone round the ring
  EXPECT_FLOAT_EQ(echo.look(kStart + 500ms).loudest, 0.0f);
}

// A room where the microphone hears our speaker `coupling` times as loud as it was played,
// `delay` late, and slaps of its own; the output writes each block 20 ms before it plays and the
// microphone delivers a 512-frame buffer every 10.667 ms.
class Room {
 public:
  Room(float coupling, milliseconds delay) : coupling_(coupling), delay_(delay) {}

  std::shared_ptr<PlaybackEcho> echo = std::make_shared<PlaybackEcho>();
  EchoGate gate{echo};

  // A sound of ours starting at `at` (cutting off the one before): one peak per 10 ms block.
  void play(milliseconds at, std::vector<float> peaks) { sounds_.push_back({at, peaks}); }
  // A slap at the microphone, 20 ms long.
  void slap(milliseconds at, float peak) { slaps_.push_back({at, peak}); }

  struct Buffer {
    milliseconds at;
    float heard = 0.0f;
    float expected = 0.0f;
    int slap = -1;  // which slap it holds, if any
  };
  // Runs the room from where it stands to `until`; every microphone buffer, in order.
  std::vector<Buffer> run(milliseconds until) {
    std::vector<Buffer> buffers;
    for (; now_ <= until; now_ += 1ms) {
      write_blocks();
      if (static_cast<double>(now_.count()) < next_buffer_ms_) continue;
      Buffer b{now_};
      for (milliseconds t = buffered_until_ + 1ms; t <= now_; t += 1ms) {
        b.heard = std::max(b.heard, coupling_ * played_at(t - delay_));
        for (std::size_t i = 0; i < slaps_.size(); ++i) {
          if (t < slaps_[i].at || t >= slaps_[i].at + 20ms) continue;
          b.heard = std::max(b.heard, slaps_[i].peak);
          b.slap = static_cast<int>(i);
        }
      }
      const std::vector<float> samples(512, b.heard);
      b.expected = gate.expected_peak(kStart + now_);
      gate.heard(samples.data(), samples.size(), 1);
      buffers.push_back(b);
      buffered_until_ = now_;
      next_buffer_ms_ += 512.0 * 1000.0 / kRate;
    }
    return buffers;
  }

 private:
  struct Sound {
    milliseconds at;
    std::vector<float> peaks;
  };
  struct Slap {
    milliseconds at;
    float peak;
  };
  // The block of ours that plays at `t`, with cut-off sounds cut.
  float played_at(milliseconds t) const {
    for (std::size_t i = sounds_.size(); i-- > 0;) {
      if (t < sounds_[i].at) continue;
      const auto block = static_cast<std::size_t>((t - sounds_[i].at) / 10ms);
      return block < sounds_[i].peaks.size() ? sounds_[i].peaks[block] : 0.0f;
    }
    return 0.0f;
  }
  void write_blocks() {
    const milliseconds plays = now_ + 20ms;
    if (plays.count() % 10 != 0) return;
    for (std::size_t i = sounds_.size(); i-- > 0;) {
      const Sound& s = sounds_[i];
      if (plays < s.at) continue;
      const auto index = static_cast<std::size_t>((plays - s.at) / 10ms);
      if (index == 0) echo->start_sound();
      if (index < s.peaks.size()) {
        const std::vector<float> samples = block(s.peaks[index]);
        echo->played(samples.data(), samples.size(), 2, kRate, kStart + plays);
      } else if (index == s.peaks.size()) {
        echo->pause();
      }
      return;
    }
  }

  float coupling_;
  milliseconds delay_;
  std::vector<Sound> sounds_;
  std::vector<Slap> slaps_;
  milliseconds now_{-100};  // the output writes ahead of the first sound
  milliseconds buffered_until_{-100};
  double next_buffer_ms_ = -100.0;
};

// A sound with a sharp start, decaying, with a second hit 800 ms in (past a cooldown).
std::vector<float> rattle(float loudness) {
  std::vector<float> peaks;
  for (int i = 0; i < 120; ++i) {
    const int since_hit = i < 80 ? i : i - 80;
    peaks.push_back(loudness * std::exp(-static_cast<float>(since_hit) / 6.0f));
  }
  return peaks;
}

TEST(EchoGate, LearnsTheCouplingAndNeverTakesOurSoundForASlap) {
  struct Case {
    float coupling;
    milliseconds delay;
  };
  for (const Case& c : {Case{1.0f, 30ms}, Case{0.316f, 30ms}, Case{0.05f, 10ms}, Case{3.0f, 60ms},
                        Case{1.0f, 150ms}}) {
    SCOPED_TRACE(testing::Message() << "coupling " << c.coupling << ", delay " << c.delay.count());
    Room room(c.coupling, c.delay);
    EXPECT_FLOAT_EQ(room.echo->coupling(), PlaybackEcho::kPriorCoupling);
    for (int sound = 0; sound < 5; ++sound) room.play(sound * 2000ms, rattle(0.3f));
    for (const Room::Buffer& b : room.run(10s)) {
      // 3.0 is beyond what even the first guess allows for: such a loud speaker is learnt.
      if (b.heard > 0.0f && (c.coupling < 2.0f || b.at > 4s)) {
        EXPECT_LT(b.heard, b.expected) << "our own sound at " << b.at.count() << " ms";
      }
    }
    EXPECT_NEAR(room.echo->coupling(), c.coupling, 0.1f * c.coupling);
  }
}

TEST(EchoGate, ASlapDuringOurSoundCountsWhenLouderAndTeachesNothing) {
  Room room(0.3f, 30ms);
  for (int sound = 0; sound < 3; ++sound) room.play(sound * 2000ms, rattle(0.5f));
  room.run(6s);
  ASSERT_NEAR(room.echo->coupling(), 0.3f, 0.03f);
  // Slaps 50 ms and 500 ms into the next sound, and one into the one after: each one louder
  // than the echo of the sound at that moment.
  room.play(6000ms, rattle(0.5f));
  room.slap(6050ms, 0.5f);
  room.slap(6500ms, 0.2f);
  room.play(8000ms, rattle(0.5f));
  room.slap(8500ms, 0.2f);
  std::vector<bool> counted(3, false);
  for (const Room::Buffer& b : room.run(10s))
    if (b.slap >= 0 && b.heard > b.expected) counted[static_cast<std::size_t>(b.slap)] = true;
  EXPECT_EQ(counted, std::vector<bool>(3, true));
  for (int sound = 5; sound < 8; ++sound) room.play(sound * 2000ms, rattle(0.5f));
  for (const Room::Buffer& b : room.run(16s)) {
    if (b.heard > 0.0f) {
      EXPECT_LT(b.heard, b.expected) << b.at.count();
    }
  }
  EXPECT_NEAR(room.echo->coupling(), 0.3f, 0.03f);
}

TEST(EchoGate, SlapsAfterEverySoundOrInItsFadeTeachNothing) {
  std::vector<float> flat(30, 0.5f);  // 300 ms, then silence
  std::vector<float> fading;
  for (int i = 0; i < 100; ++i) fading.push_back(0.5f * std::exp(-i / 10.0f));
  struct Case {
    const char* what;
    std::vector<float> sound;
    milliseconds slap;  // after the sound's start
  };
  for (const Case& c : {Case{"200 ms after it ended", flat, 500ms},
                        Case{"once it has faded by 20 dB", fading, 500ms}}) {
    SCOPED_TRACE(c.what);
    Room room(0.3f, 30ms);
    for (int sound = 0; sound < 6; ++sound) {
      room.play(sound * 2000ms, c.sound);
      room.slap(sound * 2000ms + c.slap, 0.9f);
    }
    int counted = 0;
    for (const Room::Buffer& b : room.run(12s)) counted += b.slap >= 0 && b.heard > b.expected;
    EXPECT_GE(counted, 6);
    EXPECT_NEAR(room.echo->coupling(), 0.3f, 0.03f);
  }
}

TEST(EchoGate, EachSlapLouderThanOurDecayingSoundCounts) {
  Room room(1.0f, 40ms);
  std::vector<float> decaying;
  for (int i = 0; i < 150; ++i) decaying.push_back(0.9f * std::exp(-i / 10.0f));
  room.play(0ms, decaying);
  // Half a second into our sound, before anything was learnt.
  room.slap(500ms, 0.9f);
  bool counted = false;
  for (const Room::Buffer& b : room.run(1s))
    counted = counted || (b.slap >= 0 && b.heard > b.expected);
  EXPECT_TRUE(counted);
}

TEST(EchoGate, LearnsFromWholeSoundsOnly) {
  struct Case {
    const char* what;
    std::vector<float> sound;
    milliseconds next;  // when the next sound cuts in
  };
  for (const Case& c : {Case{"cut off before its echo surely came back", rattle(0.5f), 100ms},
                        Case{"too quiet to stand out of a room", rattle(0.005f), 2000ms}}) {
    SCOPED_TRACE(c.what);
    Room room(0.1f, 30ms);
    for (int sound = 0; sound < 6; ++sound) room.play(sound * c.next, c.sound);
    room.run(6 * c.next);
    EXPECT_FLOAT_EQ(room.echo->coupling(), PlaybackEcho::kPriorCoupling);
  }
}

TEST(PlaybackEcho, TheCouplingIsTheMedianAndRisesAtOnceWhenTwoSoundsInARowSayIt) {
  struct Case {
    const char* what;
    std::vector<float> measures;
    float coupling;
  };
  for (const Case& c : {
           Case{"nothing measured", {}, PlaybackEcho::kPriorCoupling},
           Case{"two low measures are not enough", {0.2f, 0.2f}, PlaybackEcho::kPriorCoupling},
           Case{"three are", {0.2f, 0.3f, 0.2f}, 0.3f},
           Case{"one high measure among low ones", {0.2f, 0.2f, 0.2f, 2.0f, 0.2f}, 0.2f},
           Case{"two high ones in a row", {0.2f, 0.2f, 0.2f, 0.2f, 0.6f, 0.8f}, 0.6f},
           Case{"and down again by the median", {0.2f, 0.2f, 0.2f, 0.8f, 0.8f, 0.3f, 0.3f}, 0.3f},
           Case{"no measure from nothing", {0.0f, -1.0f, NAN}, PlaybackEcho::kPriorCoupling},
       }) {
    SCOPED_TRACE(c.what);
    PlaybackEcho echo;
    for (float m : c.measures) echo.learn_coupling(m);
    EXPECT_FLOAT_EQ(echo.coupling(), c.coupling);
  }
}

TEST(PlaybackEcho, AReaderNeverSeesAHalfWrittenBlock) {
  // The output plays blocks of 0.5 in its odd sounds and 0.25 in its even ones as fast as it can
  // while a capture thread looks: every look finds the newest sound with its own blocks.
  PlaybackEcho echo;
  std::atomic<bool> done{false};
  std::thread output([&] {
    const std::vector<float> loud = block(0.5f);
    const std::vector<float> soft = block(0.25f);
    for (int i = 0; i < 20000; ++i) {
      if (i % 50 == 0) echo.start_sound();
      const bool odd = (i / 50) % 2 == 0;
      echo.played((odd ? loud : soft).data(), loud.size(), 2, kRate, kStart + i * 10us);
    }
    done = true;
  });
  int looks = 0;
  while (!done || looks == 0) {
    const EchoLook look = echo.look(kStart + 100ms);
    if (look.sound != 0) {
      ASSERT_EQ(look.sound_loudest, look.sound % 2 ? 0.5f : 0.25f) << look.sound;
      ASSERT_LE(look.sound_loudest, look.loudest);
    }
    ++looks;
  }
  output.join();
}

}  // namespace
}  // namespace tamboro

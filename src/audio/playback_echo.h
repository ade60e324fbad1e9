#pragma once
// What the app's own sounds may amount to at the microphone, so that the slap analysis does not
// take them (a loud attack, a drum hit inside a sound) for slaps.
//
// The output records what it hands to the sound server, after every gain: the loudest sample of
// every 10 ms, with the moment that block reaches the speaker (the server's latency included).
// For a microphone buffer delivered at `now`, every block played from `kHeardBack` before `now` to
// `kHeardAhead` after it may be in it: the back reach covers the capture buffer, the input latency
// and the path from the speaker to the microphone (`kDirectBack`: 180 ms, a path of up to 150 ms
// as a loopback or a Bluetooth microphone has) and then a room's reverberation for 150 ms after a
// sound ends; the forward reach covers a block whose moment was estimated late (the server's
// latency is unknown for a moment after a new sound cuts in). The envelope is a fixed ring of 128
// blocks (1.28 s, far more than that reach), so a long sound costs no more than a short one.
//
// expected_peak(now) = kMargin × coupling × the loudest block within reach. The coupling, how loud
// the speaker is at the microphone against what was played, is learnt from the app's last sounds
// (EchoGate measures each one); it starts at kPriorCoupling (the microphone may hear the speaker a
// little louder than it was played), and is the median of the last five sounds' measures, so that
// one sound during which the user slapped does not move it. Two sounds in a row that measure
// higher (the speaker turned up) raise it at once: a loop of the app hearing itself must not run
// for three sounds before it is stopped. kMargin (+6 dB) is for what one sound's measure misses:
// another sound's spectrum meeting the speaker and the room differently.
//
// Threads: one output thread at a time calls the output side (start_sound, played, pause); any
// thread may call the rest at any time. Nothing here locks, waits or allocates: each block goes
// through a slot of the ring with a sequence number (a seqlock of atomics), and a reader stops at
// a slot rewritten while it looked (what lies before it is out of reach by then).

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tamboro {

// What may be heard of our playback at one moment.
struct EchoLook {
  float loudest = 0.0f;        // the loudest block within reach (0: nothing of ours)
  float direct = 0.0f;         // the loudest block within the direct path's reach
  std::uint64_t sound = 0;     // the newest sound with a block within reach (0: none)
  float sound_loudest = 0.0f;  // the loudest block of that sound within reach
};

class PlaybackEcho {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kBlock{10};
  static constexpr std::chrono::milliseconds kDirectBack{180};
  static constexpr std::chrono::milliseconds kHeardBack =
      kDirectBack + std::chrono::milliseconds{150};
  static constexpr std::chrono::milliseconds kHeardAhead{30};
  static constexpr float kPriorCoupling = 1.41f;  // +3 dB
  static constexpr float kMargin = 2.0f;          // +6 dB
  static constexpr std::size_t kSlots = 128;
  static constexpr std::size_t kHistory = 5;

  PlaybackEcho();
  PlaybackEcho(const PlaybackEcho&) = delete;
  PlaybackEcho& operator=(const PlaybackEcho&) = delete;

  // Output side. What is played from now on belongs to a new sound.
  void start_sound();
  // `sample_count` interleaved samples exactly as they go to the server, whose first frame
  // reaches the speaker at `first_plays`.
  void played(const float* interleaved, std::size_t sample_count, int channels, int sample_rate,
              Clock::time_point first_plays);
  // Nothing of ours follows the samples so far (the sound ended, or its samples ran short) until
  // the next `played`.
  void pause();

  // Capture side. What may be heard of our playback in a buffer delivered at `now`.
  EchoLook look(Clock::time_point now) const;
  // The loudest our playback could be at the microphone in that buffer.
  float expected_peak(Clock::time_point now) const {
    return kMargin * coupling() * look(now).loudest;
  }
  float coupling() const { return coupling_.load(std::memory_order_relaxed); }
  // One sound's measure of the coupling (the microphone's peak against the played peak).
  void learn_coupling(float measured);

 private:
  struct Slot {
    // 2 × index + 1 while the block of that index is written, 2 × index + 2 once it is whole.
    std::atomic<std::uint64_t> stamp{0};
    std::atomic<std::int64_t> plays_at{0};  // the clock's ticks
    std::atomic<float> peak{0.0f};
    std::atomic<std::uint64_t> sound{0};
  };

  void publish();

  std::array<Slot, kSlots> slots_;
  std::atomic<std::uint64_t> published_{0};    // blocks ever published
  std::atomic<std::int64_t> latest_plays_{0};  // the latest moment a published block plays

  // The output side's own: the sound and the block being gathered.
  std::uint64_t sound_ = 0;
  std::uint64_t next_index_ = 0;
  bool gathering_ = false;
  Clock::time_point block_start_;
  float block_peak_ = 0.0f;
  std::size_t block_frames_ = 0;

  std::array<std::atomic<float>, kHistory> measures_;
  std::atomic<std::uint32_t> measures_taken_{0};
  std::atomic<float> coupling_{kPriorCoupling};
};

}  // namespace tamboro

#include "detector/mic/echo_gate.h"

#include <algorithm>

namespace tamboro {
namespace {

// A sound measures the coupling once its echo has surely come back, and only when loud enough
// to stand out of a quiet room.
constexpr std::chrono::milliseconds kLeastSpan{150};
constexpr float kLeastLoudness = 0.01f;  // -40 dBFS
// A buffer measures only while the direct reach holds the sound's loud part (within -12 dB).
constexpr float kLoudPart = 0.25f;
// No measure is believed beyond these (a microphone that clips, a sound that was silence).
constexpr float kLeastCoupling = 0.001f;
constexpr float kMostCoupling = 10.0f;

}  // namespace

float EchoGate::expected_peak(MicClock::time_point now) {
  if (!echo_) return 0.0f;
  now_ = now;
  look_ = echo_->look(now);
  return PlaybackEcho::kMargin * echo_->coupling() * look_.loudest;
}

void EchoGate::heard(const float* interleaved, std::size_t sample_count, int channels) {
  if (!echo_) return;
  if (look_.sound != sound_) {
    finish_sound();
    sound_ = look_.sound;
    first_heard_ = now_;
  }
  if (sound_ == 0) return;
  last_heard_ = now_;
  loudest_ = std::max(loudest_, look_.direct);
  if (look_.direct < kLoudPart * loudest_ || look_.direct <= 0.0f) return;
  const std::optional<BufferLevel> level =
      measure_first_channel(interleaved, sample_count, channels);
  if (!level) return;
  measure_ = std::max(measure_, level->peak / look_.direct);
}

void EchoGate::finish_sound() {
  if (sound_ != 0 && loudest_ >= kLeastLoudness && last_heard_ - first_heard_ >= kLeastSpan)
    echo_->learn_coupling(std::clamp(measure_, kLeastCoupling, kMostCoupling));
  sound_ = 0;
  loudest_ = 0.0f;
  measure_ = 0.0f;
}

}  // namespace tamboro

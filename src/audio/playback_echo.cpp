#include "audio/playback_echo.h"

#include <algorithm>
#include <cmath>

namespace tamboro {
namespace {

using Clock = PlaybackEcho::Clock;

// Blocks are published in the order they are played, but their moments are estimates: one may
// come a little before the block published ahead of it (a new sound that cut in, the server's
// latency estimate moving). Older than this before the reach, a block ends the search.
constexpr std::chrono::milliseconds kOrderSlack{500};

std::int64_t ticks(Clock::time_point t) {
  return t.time_since_epoch().count();
}

}  // namespace

PlaybackEcho::PlaybackEcho() {
  for (auto& measure : measures_) measure.store(kPriorCoupling, std::memory_order_relaxed);
}

void PlaybackEcho::start_sound() {
  pause();
  ++sound_;
}

void PlaybackEcho::played(const float* interleaved, std::size_t sample_count, int channels,
                          int sample_rate, Clock::time_point first_plays) {
  if (interleaved == nullptr || channels <= 0 || sample_rate <= 0) return;
  const auto ch = static_cast<std::size_t>(channels);
  const std::size_t frames = sample_count / ch;
  const std::size_t block_frames =
      std::max<std::size_t>(1, static_cast<std::size_t>(sample_rate) * kBlock.count() / 1000);
  if (sound_ == 0) sound_ = 1;  // an output that never said where its sound starts
  for (std::size_t frame = 0; frame < frames;) {
    if (!gathering_) {
      gathering_ = true;
      block_start_ = first_plays +
                     std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(static_cast<double>(frame) / sample_rate));
      block_peak_ = 0.0f;
      block_frames_ = 0;
    }
    const std::size_t run = std::min(frames - frame, block_frames - block_frames_);
    const float* from = interleaved + frame * ch;
    float peak = block_peak_;
    for (std::size_t i = 0; i < run * ch; ++i) {
      const float magnitude = std::fabs(from[i]);
      peak = magnitude > peak ? magnitude : peak;  // a NaN sample never becomes the peak
    }
    block_peak_ = peak;
    block_frames_ += run;
    frame += run;
    if (block_frames_ == block_frames) publish();
  }
}

void PlaybackEcho::pause() {
  if (gathering_) publish();
}

void PlaybackEcho::publish() {
  gathering_ = false;
  const std::uint64_t index = next_index_++;
  Slot& slot = slots_[index % kSlots];
  // A seqlock without fences (which the thread sanitizer cannot follow): each field is released,
  // so a reader that sees any new field also sees the odd stamp before it.
  slot.stamp.store(2 * index + 1, std::memory_order_relaxed);
  slot.plays_at.store(ticks(block_start_), std::memory_order_release);
  slot.peak.store(block_peak_, std::memory_order_release);
  slot.sound.store(sound_, std::memory_order_release);
  slot.stamp.store(2 * index + 2, std::memory_order_release);
  if (ticks(block_start_) > latest_plays_.load(std::memory_order_relaxed))
    latest_plays_.store(ticks(block_start_), std::memory_order_relaxed);
  published_.store(index + 1, std::memory_order_release);
}

EchoLook PlaybackEcho::look(Clock::time_point now) const {
  EchoLook out;
  const std::int64_t from = ticks(now - kHeardBack);
  const std::int64_t direct_from = ticks(now - kDirectBack);
  const std::int64_t to = ticks(now + kHeardAhead);
  const std::uint64_t published = published_.load(std::memory_order_acquire);
  // Nothing played lately: the usual case, answered without a look at the ring.
  if (published == 0 || latest_plays_.load(std::memory_order_relaxed) < from) return out;
  const std::int64_t too_old = ticks(now - kHeardBack - kOrderSlack);
  const std::uint64_t oldest = published > kSlots ? published - kSlots : 0;
  for (std::uint64_t index = published; index-- > oldest;) {
    const Slot& slot = slots_[index % kSlots];
    const std::uint64_t stamp = slot.stamp.load(std::memory_order_acquire);
    // Acquired, so that the stamp is read again only after them.
    const std::int64_t plays_at = slot.plays_at.load(std::memory_order_acquire);
    const float peak = slot.peak.load(std::memory_order_acquire);
    const std::uint64_t sound = slot.sound.load(std::memory_order_acquire);
    // Rewritten meanwhile: the writer has gone round the ring, and this block and all before it
    // are far out of reach.
    if (stamp != 2 * index + 2 || slot.stamp.load(std::memory_order_relaxed) != stamp) break;
    if (plays_at < too_old) break;
    if (plays_at < from || plays_at > to) continue;
    out.loudest = std::max(out.loudest, peak);
    if (plays_at >= direct_from) out.direct = std::max(out.direct, peak);
    if (sound > out.sound) {
      out.sound = sound;
      out.sound_loudest = peak;
    } else if (sound == out.sound) {
      out.sound_loudest = std::max(out.sound_loudest, peak);
    }
  }
  return out;
}

void PlaybackEcho::learn_coupling(float measured) {
  if (!(measured > 0.0f)) return;  // NaN too
  const std::uint32_t taken = measures_taken_.fetch_add(1, std::memory_order_relaxed);
  measures_[taken % kHistory].store(measured, std::memory_order_relaxed);
  std::array<float, kHistory> sorted;
  for (std::size_t i = 0; i < kHistory; ++i)
    sorted[i] = measures_[i].load(std::memory_order_relaxed);
  const float before = measures_[(taken + kHistory - 1) % kHistory].load(std::memory_order_relaxed);
  std::nth_element(sorted.begin(), sorted.begin() + kHistory / 2, sorted.end());
  const float median = sorted[kHistory / 2];
  coupling_.store(std::max(median, std::min(measured, before)), std::memory_order_relaxed);
}

}  // namespace tamboro

#pragma once
// A fixed ring of samples between one writer, the sound thread decoding a little ahead, and one
// reader, the output device's real-time callback. Neither side locks, waits or allocates: the
// reader takes what is there and the writer writes what fits.

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>

namespace tamboro {

class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity)
      : samples_(std::make_unique<float[]>(capacity)), capacity_(capacity) {}
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  std::size_t capacity() const { return capacity_; }
  // Samples written and not yet read (either side may ask; the answer may be stale at once).
  std::size_t buffered() const {
    return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
  }

  // Writer: as many of `count` samples as fit; returns how many were taken.
  std::size_t write(const float* samples, std::size_t count) {
    const std::size_t written = written_.load(std::memory_order_relaxed);
    const std::size_t room = capacity_ - (written - read_.load(std::memory_order_acquire));
    const std::size_t n = count < room ? count : room;
    copy_in(written, samples, n);
    written_.store(written + n, std::memory_order_release);
    return n;
  }
  // Writer: nothing more will come; the reader ends once it has read what is there.
  void finish() { finished_.store(true, std::memory_order_release); }

  // Reader: up to `count` samples into `out`; returns how many.
  std::size_t read(float* out, std::size_t count) {
    const std::size_t done = read_.load(std::memory_order_relaxed);
    const std::size_t there = written_.load(std::memory_order_acquire) - done;
    const std::size_t n = count < there ? count : there;
    copy_out(done, out, n);
    read_.store(done + n, std::memory_order_release);
    return n;
  }
  // Reader: the writer has finished and everything written has been read.
  bool drained() const {
    // Finished first: a write before the finish is then seen by the count that follows.
    const bool finished = finished_.load(std::memory_order_acquire);
    return finished && buffered() == 0;
  }

 private:
  // Positions count every sample ever written or read; the slot is the position modulo the
  // capacity, so a copy may wrap around the end of the buffer.
  void copy_in(std::size_t position, const float* from, std::size_t n) {
    if (n == 0) return;  // `from` may then be null, which memcpy must not be given
    const std::size_t start = position % capacity_;
    const std::size_t first = n < capacity_ - start ? n : capacity_ - start;
    std::memcpy(samples_.get() + start, from, first * sizeof(float));
    std::memcpy(samples_.get(), from + first, (n - first) * sizeof(float));
  }
  void copy_out(std::size_t position, float* to, std::size_t n) const {
    if (n == 0) return;
    const std::size_t start = position % capacity_;
    const std::size_t first = n < capacity_ - start ? n : capacity_ - start;
    std::memcpy(to, samples_.get() + start, first * sizeof(float));
    std::memcpy(to + first, samples_.get(), (n - first) * sizeof(float));
  }

  std::unique_ptr<float[]> samples_;
  const std::size_t capacity_;
  std::atomic<std::size_t> written_{0};
  std::atomic<std::size_t> read_{0};
  std::atomic<bool> finished_{false};
};

}  // namespace tamboro

/*
 * Moves bytes from a device file to a callback on a thread of its own. start() fills in the whole
 * reader before it launches run(), which repeats poll, read, flood count and delivery until the
 * stop eventfd fires or the device fails. The flood count and the bytes of an unfinished record
 * live inside run(), so they need no lock; the destructor signals through the eventfd and then
 * joins.
 */
#include "platform/linux/accelerometer/accel_fd_reader.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tamboro {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFloodWindow = std::chrono::seconds(1);

// Counts the records of the current second; a second that holds more than the limit is a flood.
class FloodWatch {
 public:
  explicit FloodWatch(std::size_t limit) : limit_(limit) {}

  // False once `records` more make a flood. Reads the clock only when the count passes the limit.
  bool take(std::size_t records) {
    count_ += records;
    // Passing the limit only prompts a look at the clock, as the count may have built up over many
    // quiet seconds. With a limit of 100, 90 records and then 20 make 110: a flood if the window
    // is under a second old, otherwise a new window that starts at 20.
    if (count_ <= limit_) return true;
    const auto now = Clock::now();
    if (now - since_ < kFloodWindow) return false;
    since_ = now;
    count_ = records;
    return count_ <= limit_;
  }

 private:
  std::size_t limit_;
  std::size_t count_ = 0;
  Clock::time_point since_ = Clock::now();
};

}  // namespace

std::size_t flood_limit(double records_per_second) {
  // NaN, infinite, zero and negative rates count as 0 and leave just the burst allowance; the cap
  // keeps the product within the cast's range. A rate of 100 gives 400 + 4096 = 4496.
  const double rate = std::isfinite(records_per_second) && records_per_second > 0
                          ? std::min(records_per_second, 1e9)
                          : 0.0;
  return static_cast<std::size_t>(std::ceil(kAccelFloodFactor * rate)) + kAccelBurstRecords;
}

Result<std::unique_ptr<AccelFdReader>> AccelFdReader::start(UniqueFd fd, std::size_t record_size,
                                                            std::size_t max_records_per_second,
                                                            std::string what, OnRecords on_records,
                                                            OnError on_error) {
  std::unique_ptr<AccelFdReader> reader(new AccelFdReader());
  reader->stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (reader->stop_.get() < 0) return fail(std::string("eventfd: ") + std::strerror(errno));
  reader->fd_ = std::move(fd);
  // run() divides by this, so it must not be 0.
  reader->record_size_ = record_size == 0 ? 1 : record_size;
  reader->max_records_per_second_ = max_records_per_second;
  reader->what_ = std::move(what);
  reader->on_records_ = std::move(on_records);
  reader->on_error_ = std::move(on_error);
  try {
    // Started last, since run() reads the fields without a lock. The raw pointer stays good when
    // the unique_ptr is moved: the object itself does not move.
    reader->thread_ = std::thread([raw = reader.get()] { raw->run(); });
  } catch (const std::system_error& error) {
    return fail(std::string("cannot start the accelerometer's reader: ") + error.what());
  }
  return reader;
}

AccelFdReader::~AccelFdReader() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    // The thread uses the members, so it must end before they go. A handler must therefore not
    // destroy its own reader: the thread would join itself.
    thread_.join();
  }
}

void AccelFdReader::run() {
  pthread_setname_np(pthread_self(), "tamboro-accel");
  // Whole records only: a read may end inside one.
  std::vector<std::uint8_t> pending;
  std::array<std::uint8_t, 4096> chunk{};
  const auto end_with = [&](const std::string& error) {
    if (on_error_) on_error_(error);
  };
  FloodWatch flood(max_records_per_second_);
  for (;;) {
    std::array<pollfd, 2> fds = {pollfd{stop_.get(), POLLIN, 0}, pollfd{fd_.get(), POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return end_with(what_ + ": poll: " + std::strerror(errno));
    }
    // Stop comes first: a reader being destroyed delivers nothing more and reports no error.
    if (fds[0].revents != 0) return;
    const short events = fds[1].revents;
    if (events & POLLNVAL) return end_with(what_ + " was closed");
    // Tested before the hang-up, so that data still waiting in a closing device is read first.
    if (events & POLLIN) {
      const ssize_t got = ::read(fd_.get(), chunk.data(), chunk.size());
      if (got == 0) return end_with(what_ + " is gone (end of file)");
      if (got < 0 && errno != EAGAIN && errno != EINTR)
        return end_with(what_ + " is gone: " + std::strerror(errno));
      if (got > 0) pending.insert(pending.end(), chunk.begin(), chunk.begin() + got);
      // Rounded down to whole records: with 6-byte records, 20 pending bytes deliver 18 and keep
      // 2.
      const std::size_t whole = pending.size() / record_size_ * record_size_;
      if (!flood.take(std::max<std::size_t>(whole / record_size_, 1)))
        return end_with(what_ + " delivers far more than its rate (over " +
                        std::to_string(max_records_per_second_) + " records in 1 s)");
      if (whole > 0) {
        // The span points into `pending` and holds only during the call, as the erase below shifts
        // the bytes.
        if (on_records_) on_records_(std::span<const std::uint8_t>(pending.data(), whole));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
      }
      continue;
    }
    if (events & (POLLHUP | POLLERR)) return end_with(what_ + " is gone");
  }
}

}  // namespace tamboro

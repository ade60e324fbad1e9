#include "platform/linux/accelerometer/accel_fd_reader.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tamboro {

Result<std::unique_ptr<AccelFdReader>> AccelFdReader::start(UniqueFd fd, std::size_t record_size,
                                                            std::string what, OnRecords on_records,
                                                            OnError on_error) {
  std::unique_ptr<AccelFdReader> reader(new AccelFdReader());
  reader->stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (reader->stop_.get() < 0) return fail(std::string("eventfd: ") + std::strerror(errno));
  reader->fd_ = std::move(fd);
  reader->record_size_ = record_size == 0 ? 1 : record_size;
  reader->what_ = std::move(what);
  reader->on_records_ = std::move(on_records);
  reader->on_error_ = std::move(on_error);
  try {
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
  for (;;) {
    std::array<pollfd, 2> fds = {pollfd{stop_.get(), POLLIN, 0}, pollfd{fd_.get(), POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return end_with(what_ + ": poll: " + std::strerror(errno));
    }
    if (fds[0].revents != 0) return;
    const short events = fds[1].revents;
    if (events & POLLNVAL) return end_with(what_ + " was closed");
    if (events & POLLIN) {
      const ssize_t got = ::read(fd_.get(), chunk.data(), chunk.size());
      if (got > 0) {
        pending.insert(pending.end(), chunk.begin(), chunk.begin() + got);
        const std::size_t whole = pending.size() / record_size_ * record_size_;
        if (whole > 0) {
          if (on_records_) on_records_(std::span<const std::uint8_t>(pending.data(), whole));
          pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
        }
        continue;
      }
      if (got == 0) return end_with(what_ + " is gone (end of file)");
      if (errno == EAGAIN || errno == EINTR) continue;
      return end_with(what_ + " is gone: " + std::strerror(errno));
    }
    if (events & (POLLHUP | POLLERR)) return end_with(what_ + " is gone");
  }
}

}  // namespace tamboro

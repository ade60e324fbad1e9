#pragma once
// An owned file descriptor, closed on every path out of a scope, and the system's text for an
// errno value.

#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

namespace tamboro {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  // Closes now and reports close's result (a delayed write error shows up here).
  int close_now() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

inline std::string errno_text(int err) {
  return std::system_category().message(err);
}

}  // namespace tamboro

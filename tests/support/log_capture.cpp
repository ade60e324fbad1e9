/*
 * Installs a log sink that appends each line to a shared, mutex-guarded list and wakes whoever
 * waits for one. The destructor puts the previous sink back, and the readers work on the list
 * under its lock or on a copy.
 */
#include "support/log_capture.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace tamboro::testing {

struct LogCapture::Lines {
  mutable std::mutex mutex;
  std::condition_variable added;
  std::vector<std::string> lines;
};

namespace {

std::size_t count_in(const std::vector<std::string>& lines, std::string_view fragment) {
  // Counts lines, not occurrences: "tap tap" counts once for "tap".
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
    return line.find(fragment) != std::string::npos;
  }));
}

}  // namespace

LogCapture::LogCapture() : lines_(std::make_shared<Lines>()) {
  previous_ = set_log_sink([lines = lines_](std::string_view line) {
    {
      std::lock_guard lock(lines->mutex);
      lines->lines.emplace_back(line);
    }
    lines->added.notify_all();
  });
}

LogCapture::~LogCapture() {
  set_log_sink(std::move(previous_));
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(lines_->mutex);
  return lines_->lines;
}

std::string LogCapture::text() const {
  std::string text;
  // The loop runs over a copy, so logging threads are not held up while the text is joined.
  for (const auto& line : lines()) {
    text += line;
    text += '\n';
  }
  return text;
}

bool LogCapture::wait_for(std::string_view fragment, std::chrono::milliseconds limit) const {
  std::unique_lock lock(lines_->mutex);
  // Calls count_in because count_containing would lock the same non-recursive mutex again. A line
  // captured before the call satisfies the wait at once.
  return lines_->added.wait_for(lock, limit, [&] { return count_in(lines_->lines, fragment) > 0; });
}

std::size_t LogCapture::count_containing(std::string_view fragment) const {
  std::lock_guard lock(lines_->mutex);
  return count_in(lines_->lines, fragment);
}

}  // namespace tamboro::testing

#include "util/log.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tamboro {
namespace {

// The installed sink, shared so that a line in flight keeps it alive while it is replaced.
std::mutex sink_mutex;
std::shared_ptr<const LogSink> installed_sink;

std::shared_ptr<const LogSink> current_sink() {
  std::lock_guard lock(sink_mutex);
  return installed_sink;
}

void write_to_stderr(std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  std::string_view rest = buffer;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a failing stderr
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void log_line(std::string_view line) {
  // Called outside the lock: a sink may log or swap sinks itself without a deadlock.
  if (const auto sink = current_sink()) {
    (*sink)(line);
    return;
  }
  write_to_stderr(line);
}

LogSink set_log_sink(LogSink sink) {
  auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
  std::shared_ptr<const LogSink> previous;
  {
    std::lock_guard lock(sink_mutex);
    previous = std::exchange(installed_sink, std::move(next));
  }
  if (!previous) return {};
  // A line still in flight may hold the old sink; hand back a copy rather than take it away.
  return *previous;
}

}  // namespace tamboro

#include "util/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tamboro {

void log_line(std::string_view line) {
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

}  // namespace tamboro

/*
 * Helpers for device attributes kept as small text files: reading, writing, formatting a number
 * and testing access. Reading reports a failure as an empty optional, while writing and the access
 * test return the path with the system's error text.
 */
#include "platform/linux/accelerometer/accel_sysfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "util/unique_fd.h"

namespace tamboro {

std::optional<std::string> read_attribute(const std::filesystem::path& path) {
  // Non-blocking, so that a named pipe standing where an attribute should be never holds us up.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  std::string text;
  char chunk[512];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    // An empty file gives an empty string, distinct from the nullopt of a failure.
    if (got == 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    // Bounds the memory a file without an end could take.
    if (text.size() > 65536) return std::nullopt;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

Result<void> write_attribute(const std::filesystem::path& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(path.string() + ": " + std::strerror(errno));
  std::string line(text);
  line += '\n';
  ssize_t written;
  do {
    // Value and newline go in one call, because sysfs takes each write as a complete value.
    written = ::write(fd.get(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) return fail(path.string() + ": " + std::strerror(errno));
  return {};
}

std::string attribute_number(double value) {
  // Room for any double in plain decimals: up to 309 digits before the point, 767 after it.
  char text[1100];
  // Fixed notation avoids exponents, and to_chars ignores the locale, so the separator is always a
  // point: 1e-7 becomes 0.0000001.
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(text, end);
}

Result<void> check_access(const std::filesystem::path& path, bool write) {
  if (::access(path.c_str(), write ? W_OK : R_OK) != 0)
    return fail(path.string() + ": " + std::strerror(errno));
  return {};
}

}  // namespace tamboro

#include "util/keep_aside.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "util/unique_fd.h"

namespace tamboro {
namespace {

// True when nothing, not even a dangling link, has the name.
Result<bool> name_is_free(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0) return false;
  if (errno == ENOENT) return true;
  return fail(errno_text(errno));
}

std::string local_time_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string(text, length);
}

Result<std::filesystem::path> free_kept_path(const std::filesystem::path& path,
                                             std::chrono::system_clock::time_point now) {
  std::string name = path.string();
  name += ".invalid";
  TAMBORO_TRY(free, name_is_free(name));
  if (*free) return std::filesystem::path(name);

  name += '-';
  name += local_time_stamp(now);
  for (int counter = 1;; ++counter) {
    std::string candidate = name;
    if (counter > 1) {
      candidate += '-';
      candidate += std::to_string(counter);
    }
    free = name_is_free(candidate);
    if (!free) return fail(free.error());
    if (*free) return std::filesystem::path(candidate);
  }
}

}  // namespace

Result<std::filesystem::path> keep_aside(const std::filesystem::path& path,
                                         std::chrono::system_clock::time_point now) {
  auto kept = free_kept_path(path, now);
  if (!kept) return kept;
  if (std::rename(path.c_str(), kept->c_str()) != 0) return fail(errno_text(errno));
  return kept;
}

}  // namespace tamboro

#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "util/unique_fd.h"

namespace tamboro {
namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file a path leads to through any symbolic links (the path itself when it is no link or
// does not exist); relative links count from their own folder.
Result<std::filesystem::path> follow_links(std::filesystem::path path) {
  // The system's own limit for links followed in one path (MAXSYMLINKS).
  constexpr int kMaxLinks = 40;
  for (int followed = 0; followed <= kMaxLinks; ++followed) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return fail(ec.message());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return fail(errno_text(ELOOP));
}

}  // namespace

Result<UniqueFd> open_regular_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(errno_text(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string("not a regular file"));
  // Reads of a regular file wait for the disk as usual.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail(errno_text(errno));
  return fd;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return fail(opened.error());
  const UniqueFd fd = std::move(*opened);
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<void> write_file_atomically(const std::filesystem::path& link_or_file,
                                   std::string_view bytes) {
  // Renaming over a link would replace the link and leave the file it leads to stale.
  auto followed = follow_links(link_or_file);
  if (!followed) return fail(followed.error());
  const std::filesystem::path& path = *followed;
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in `"." + std::string`.
  std::string temp_name = ".";
  temp_name += path.filename().string();
  temp_name += ".tmp-XXXXXX";
  std::string temp = (dir / temp_name).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_text(errno));
  // mkostemp creates 0600; a data file of ours gets the usual 0666 & ~umask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd.get(), 0666 & ~mask);

  auto abandon = [&](int err) {
    fd.close_now();
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  };
  if (!write_all(fd.get(), bytes)) return abandon(errno);
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (fd.close_now() != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  }
  return {};
}

Result<void> ensure_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  if (!std::filesystem::is_directory(dir, ec)) return fail(errno_text(ENOTDIR));
  return {};
}

}  // namespace tamboro

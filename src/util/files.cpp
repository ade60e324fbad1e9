#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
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

// ".<name>.tmp-": what every temporary file of `path` begins with.
std::string temporary_prefix(const std::filesystem::path& path) {
  // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in `"." + std::string`.
  std::string prefix = ".";
  prefix += path.filename().string();
  prefix += ".tmp-";
  return prefix;
}

// Creates a new, empty temporary file beside `path` for writing, with mode 0666 less the umask
// (as any file we create): the kernel applies the umask, so no thread ever changes it.
Result<std::pair<UniqueFd, std::string>> create_temporary_beside(
    const std::filesystem::path& path) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  static std::atomic<std::uint64_t> sequence{0};
  // Unique within the process by the sequence, across processes by the pid; a name that exists
  // anyway (a leftover of an earlier process with the same pid) is passed over.
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name = temporary_prefix(path);
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(sequence.fetch_add(1));
    std::string temp = (dir / name).string();
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() >= 0) return std::pair{std::move(fd), std::move(temp)};
    if (errno != EEXIST) return fail(errno_text(errno));
  }
  return fail(errno_text(EEXIST));
}

// Makes a rename inside `dir` itself durable: without it a crash can bring back the old name.
void sync_directory(const std::filesystem::path& dir) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The file's content is safe already; a folder that cannot be synced (some file systems
  // refuse) only loses the crash guarantee for the name, so it is not an error.
  if (fd.get() >= 0) ::fsync(fd.get());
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
  TAMBORO_TRY(opened, open_regular_file(path));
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
  TAMBORO_TRY(followed, follow_links(link_or_file));
  const std::filesystem::path& path = *followed;
  TAMBORO_TRY(created, create_temporary_beside(path));
  auto& [fd, temp] = *created;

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
  sync_directory(path.has_parent_path() ? path.parent_path() : ".");
  return {};
}

void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  const std::string prefix = temporary_prefix(path);
  const std::string ours = prefix + std::to_string(::getpid()) + "-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && !name.starts_with(ours))
      std::filesystem::remove(entry.path(), ec);  // one that cannot go is left for the next start
  }
}

Result<void> ensure_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  if (!std::filesystem::is_directory(dir, ec)) return fail(errno_text(ENOTDIR));
  return {};
}

}  // namespace tamboro

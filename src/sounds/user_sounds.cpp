#include "sounds/user_sounds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "sounds/catalogue.h"
#include "sounds/path_text.h"
#include "util/files.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace tamboro {

namespace fs = std::filesystem;

namespace {

// Copies the source's bytes into an open descriptor; the error text on failure. The source may
// have been replaced since it was checked, by a named pipe for instance: opening without
// blocking and looking at what was opened keeps the sound thread from waiting on a pipe for ever.
std::optional<std::string> copy_bytes(const fs::path& source, int out_fd) {
  auto opened = open_regular_file(source);
  if (!opened) return opened.error();
  const UniqueFd in = std::move(*opened);
  // A link is followed only to a file of the user's own: a link named like a sound must not
  // carry a file of another (the system's secrets, say) into the user's sound folders.
  struct stat link;
  struct stat target;
  if (::lstat(source.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
      (::fstat(in.get(), &target) != 0 || target.st_uid != ::geteuid()))
    return std::string("it is a link to a file that is not yours");
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    if (n == 0) break;
    std::string_view left(buf, static_cast<std::size_t>(n));
    while (!left.empty()) {
      ssize_t w = ::write(out_fd, left.data(), left.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno_text(errno);
      }
      left.remove_prefix(static_cast<std::size_t>(w));
    }
  }
  if (::fsync(out_fd) != 0) return errno_text(errno);
  return std::nullopt;
}

// Whether anything at all sits at the path, a dangling link included, so that a copy never
// writes through a link or replaces what is there.
bool taken(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// A path holding a NUL byte cannot be handed to the system whole: it would be cut at the NUL,
// so "notes.txt\0.mp3" would pass as an audio file and then open notes.txt.
bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// The last component of a name given for removal, ignoring trailing "/" and "." parts, so
// "clip.mp3/" and "clip.mp3/." both name clip.mp3; nothing when that leaves no name or "..".
std::optional<std::string> last_component(std::string_view name) {
  while (!name.empty()) {
    const std::size_t slash = name.rfind('/');
    const std::string_view part = slash == std::string_view::npos ? name : name.substr(slash + 1);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    return std::string(part);
  }
  return std::nullopt;
}

// The n-th alternative name: stem + "_" + n + "." + extension.
fs::path numbered_name(const fs::path& name, int n) {
  return fs::path(name.stem().native() + "_" + std::to_string(n) + name.extension().native());
}

}  // namespace

Result<std::optional<std::string>> copy_user_sound(const fs::path& source, const fs::path& folder) {
  const auto copy_error = [&](const std::string& reason) {
    return fail("Failed to copy " + quote_excerpt(path_text(source)) + ": " + reason);
  };
  if (has_nul(source.native())) return copy_error(errno_text(EINVAL));
  if (source.filename().empty() || source.filename() == "." || source.filename() == ".." ||
      !is_supported_audio_path(source)) {
    return std::optional<std::string>{};
  }
  // The copy is named by the text the listing shows, so that the name it is listed under is its
  // own: bytes that are not UTF-8 become U+FFFD.
  const fs::path name = path_text(source.filename());

  // The bytes go to a hidden temporary file in the target folder first and are then linked under
  // the first free name: the copy appears whole or not at all, and an existing file is never
  // replaced, even when another program creates one of the names meanwhile.
  std::string tmp_template = (folder / ".tamboro-import-XXXXXX").native();
  UniqueFd tmp(::mkostemp(tmp_template.data(), O_CLOEXEC));
  if (tmp.get() < 0) return copy_error(errno_text(errno));
  const fs::path tmp_path = tmp_template;
  struct Unlinker {
    const fs::path& p;
    ~Unlinker() { ::unlink(p.c_str()); }
  } unlink_tmp{tmp_path};
  ::fchmod(tmp.get(), 0644);
  if (auto err = copy_bytes(source, tmp.get())) return copy_error(*err);
  if (tmp.close_now() != 0) return copy_error(errno_text(errno));

  fs::path candidate = folder / name;
  for (int n = 1;; ++n) {
    if (!taken(candidate)) {
      if (::link(tmp_path.c_str(), candidate.c_str()) == 0) break;
      if (errno != EEXIST) {
        // Folders that cannot hold hard links (FAT on a stick): rename the checked name instead.
        if (errno != EPERM && errno != ENOTSUP && errno != EXDEV && errno != EMLINK) {
          return copy_error(errno_text(errno));
        }
        if (::rename(tmp_path.c_str(), candidate.c_str()) != 0)
          return copy_error(errno_text(errno));
        break;
      }
    }
    candidate = folder / numbered_name(name, n);
  }
  return std::optional<std::string>{path_text(candidate.filename())};
}

Result<std::vector<std::string>> import_user_sounds(const std::vector<std::string>& paths,
                                                    const fs::path& folder) {
  if (auto made = ensure_directory(folder); !made)
    return fail("Failed to create pack folder: " + made.error());
  std::vector<std::string> added;
  const auto copy_one = [&](const fs::path& source) -> Result<void> {
    TAMBORO_TRY(copied, copy_user_sound(source, folder));
    if (*copied) added.push_back(std::move(**copied));
    return {};
  };
  for (const std::string& text : paths) {
    if (has_nul(text))
      return fail("Failed to copy " + quote_excerpt(path_text(text)) + ": " + errno_text(EINVAL));
    const fs::path path(text);
    std::error_code status_ec;
    if (fs::is_directory(path, status_ec)) {
      for (const fs::path& file : list_sound_files(path)) {
        TAMBORO_TRY(copied, copy_one(file));
      }
    } else if (is_supported_audio_path(path) && fs::is_regular_file(path, status_ec)) {
      // Missing paths are skipped, and so are pipes and devices, whose reading could block.
      TAMBORO_TRY(copied, copy_one(path));
    }
  }
  return added;
}

Result<void> trash_user_sound(const fs::path& folder, const std::string& file_name,
                              const MoveToTrash& move_to_trash) {
  const auto last = has_nul(file_name) ? std::nullopt : last_component(file_name);
  if (!last) return fail("Invalid file name");
  // The name is one the listing gave: only a file listed under it may go, never any other file
  // of the folder (nor anything when the folder is no folder).
  std::vector<fs::path> matches;
  for (const fs::path& file : list_sound_files(folder))
    if (path_text(file.filename()) == *last) matches.push_back(file);
  if (matches.empty()) return fail("User sound " + quote_excerpt(file_name) + " not found");
  if (matches.size() > 1) {
    return fail("User sound " + quote_excerpt(file_name) + " is ambiguous: " +
                std::to_string(matches.size()) + " files are listed under that name");
  }
  const auto moved = move_to_trash ? move_to_trash(matches.front())
                                   : Result<void>(fail(std::string("no trash is available")));
  if (!moved) return fail("Failed to move '" + *last + "' to the trash: " + moved.error());
  return {};
}

}  // namespace tamboro

#include "platform/linux/instance/instance_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "util/app_dirs.h"
#include "util/unique_fd.h"

namespace tamboro {
namespace {

// The checks are made on opened folders, so neither can be swapped for another after them.
// With `create` false, a missing parent is an empty UniqueFd.
Result<UniqueFd> open_safe_parent(const std::filesystem::path& parent, bool create) {
  std::error_code ignored;  // a parent that cannot be made shows up as open's failure below
  if (create) std::filesystem::create_directories(parent, ignored);
  UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 && errno == ENOENT && !create) return fd;
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0)
    return fail("cannot open the folder " + parent.string() + ": " + errno_text(errno));
  if (info.st_uid != ::geteuid() && info.st_uid != 0)
    return fail("the folder " + parent.string() + " belongs to user " +
                std::to_string(info.st_uid));
  // Anyone may write there: without the sticky bit they could move our folder and put theirs.
  if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0)
    return fail("everyone may write to the folder " + parent.string());
  return fd;
}

// The session's runtime folder, taken as it is and never made: the system makes it at login,
// ours alone, and removes it at logout; one we made would be readable by others and outlive the
// session.
Result<UniqueFd> open_runtime_parent(const std::filesystem::path& parent) {
  UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 && errno == ENOENT)
    return fail("the runtime folder " + parent.string() + " does not exist");
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0)
    return fail("cannot open the runtime folder " + parent.string() + ": " + errno_text(errno));
  if (info.st_uid != ::geteuid())
    return fail("the runtime folder " + parent.string() + " belongs to user " +
                std::to_string(info.st_uid));
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail("others may write to the runtime folder " + parent.string());
  return fd;
}

}  // namespace

std::vector<InstanceDirCandidate> instance_dir_candidates() {
  std::vector<InstanceDirCandidate> dirs;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    dirs.push_back({std::filesystem::path(runtime) / kAppIdentifier, ParentFolder::runtime});
  if (auto cache = app_cache_dir()) dirs.push_back({*cache / "run", ParentFolder::made});
  dirs.push_back({"/tmp/tamboro-" + std::to_string(::geteuid()), ParentFolder::made});
  return dirs;
}

Result<void> check_private_dir(const std::filesystem::path& dir, FolderUse use,
                               ParentFolder parent_folder) {
  const bool create = use == FolderUse::create;
  if ((dir / kInstanceSocketName).native().size() >= sizeof(sockaddr_un{}.sun_path))
    return fail("the folder " + dir.string() + " is too long a path for a socket");
  const std::filesystem::path name = dir.filename();
  if (name.empty() || name == "." || name == "..")
    return fail("the folder " + dir.string() + " has no name of its own");
  TAMBORO_TRY(parent, parent_folder == ParentFolder::runtime
                          ? open_runtime_parent(dir.parent_path())
                          : open_safe_parent(dir.parent_path(), create));
  // Looking only: a folder not there yet is one a launch would make, so no copy runs there.
  if (parent->get() < 0) return {};
  if (create && ::mkdirat(parent->get(), name.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create the folder " + dir.string() + ": " + errno_text(errno));
  struct stat info {};
  if (::fstatat(parent->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (!create && errno == ENOENT) return {};
    return fail("cannot read the folder " + dir.string() + ": " + errno_text(errno));
  }
  if (S_ISLNK(info.st_mode)) return fail(dir.string() + " is a symbolic link, not a folder");
  if (!S_ISDIR(info.st_mode)) return fail(dir.string() + " is not a folder");
  UniqueFd fd(
      ::openat(parent->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0)
    return fail("cannot open the folder " + dir.string() + ": " + errno_text(errno));
  if (info.st_uid != ::geteuid())
    return fail("the folder " + dir.string() + " belongs to user " + std::to_string(info.st_uid));
  if (create && (info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
    return fail("cannot make the folder " + dir.string() + " private: " + errno_text(errno));
  return {};
}

Result<void> prepare_private_dir(const std::filesystem::path& dir, ParentFolder parent) {
  return check_private_dir(dir, FolderUse::create, parent);
}

Result<InstanceDirChoice> choose_instance_dir(FolderUse use) {
  InstanceDirChoice choice;
  for (InstanceDirCandidate& candidate : instance_dir_candidates()) {
    if (auto ready = check_private_dir(candidate.dir, use, candidate.parent); !ready) {
      choice.passed_over.push_back(std::move(ready.error()));
      continue;
    }
    choice.dir = std::move(candidate.dir);
    choice.parent = candidate.parent;
    return choice;
  }
  std::string reasons;
  for (const std::string& reason : choice.passed_over)
    reasons += (reasons.empty() ? "" : "; ") + reason;
  return fail("no safe folder to meet other copies in (" + reasons + ")");
}

}  // namespace tamboro

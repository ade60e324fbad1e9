#pragma once
// Where the copies of the app meet: the first folder, in a fixed order, that is safe to keep the
// instance lock and socket in. Every launch and `tamboro ctl` follow the same rule, so they meet
// in the same folder whatever state the preferred one is in.
//
// The order: $XDG_RUNTIME_DIR/com.tamboro.desktop (when XDG_RUNTIME_DIR is absolute), "run" in
// the cache folder, then /tmp/tamboro-<uid>. A folder is safe when it is a real folder (no
// symbolic link) that belongs to us and is made mode 0700, whose socket path fits a Unix socket
// address, and whose parent is safe:
// - the runtime folder is the session's, made by the system at login: it must be there, be ours
//   and be writable by us alone, and is never made ("the runtime folder <path> does not exist",
//   "… belongs to user <uid>", "others may write to the runtime folder <path>");
// - any other parent belongs to us or to root and is not writable by everyone (unless sticky, as
//   /tmp, where others cannot move our folder), and is made with its parents when missing.
// A missing folder is created, inside a safe parent.
//
// Any thread; touches only the file system.

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace tamboro {

inline constexpr std::string_view kInstanceSocketName = "instance.sock";

// Whose folder a candidate's parent is, which says how it is checked and whether it is made.
enum class ParentFolder {
  runtime,  // $XDG_RUNTIME_DIR: used as it is, never made
  made,     // made with its parents when missing
};

struct InstanceDirCandidate {
  std::filesystem::path dir;
  ParentFolder parent = ParentFolder::made;
  friend bool operator==(const InstanceDirCandidate&, const InstanceDirCandidate&) = default;
};

// The folders to try, best first, from the environment alone.
std::vector<InstanceDirCandidate> instance_dir_candidates();

// A launch makes the folder ready; `tamboro ctl` only looks, and takes a folder that is not there
// (or whose mode is looser than 0700) as one a launch would make ready, where no copy runs yet.
enum class FolderUse { create, look };

// Whether `dir` is safe as the meeting folder (see above), making it ready for `create`; or why
// it cannot be.
Result<void> check_private_dir(const std::filesystem::path& dir, FolderUse use,
                               ParentFolder parent = ParentFolder::made);
Result<void> prepare_private_dir(const std::filesystem::path& dir,
                                 ParentFolder parent = ParentFolder::made);  // FolderUse::create

struct InstanceDirChoice {
  std::filesystem::path dir;
  ParentFolder parent = ParentFolder::made;
  // Why each better folder was passed over, one line each.
  std::vector<std::string> passed_over;
};

// The first candidate that is safe; fails, naming every candidate's fault, when none is.
Result<InstanceDirChoice> choose_instance_dir(FolderUse use);

}  // namespace tamboro

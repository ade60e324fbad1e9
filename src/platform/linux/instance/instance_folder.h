#pragma once
// Where the copies of the app meet: the first folder, in a fixed order, that is safe to keep the
// instance lock and socket in. Every launch and `tamboro ctl` follow the same rule, so they meet
// in the same folder whatever state the preferred one is in.
//
// The order: $XDG_RUNTIME_DIR/com.tamboro.desktop (when XDG_RUNTIME_DIR is absolute), "run" in
// the cache folder, then /tmp/tamboro-<uid>. A folder is safe when it is a real folder (no
// symbolic link) that belongs to us and is made mode 0700, whose parent belongs to us or to root
// and is not writable by everyone (unless sticky, as /tmp, where others cannot move our folder),
// and whose socket path fits a Unix socket address. A missing folder is created.
//
// Any thread; touches only the file system.

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace tamboro {

inline constexpr std::string_view kInstanceSocketName = "instance.sock";

// The folders to try, best first, from the environment alone.
std::vector<std::filesystem::path> instance_dir_candidates();

// A launch makes the folder ready; `tamboro ctl` only looks, and takes a folder that is not there
// (or whose mode is looser than 0700) as one a launch would make ready, where no copy runs yet.
enum class FolderUse { create, look };

// Whether `dir` is safe as the meeting folder (see above), making it ready for `create`; or why
// it cannot be.
Result<void> check_private_dir(const std::filesystem::path& dir, FolderUse use);
Result<void> prepare_private_dir(const std::filesystem::path& dir);  // FolderUse::create

struct InstanceDirChoice {
  std::filesystem::path dir;
  // Why each better folder was passed over, one line each.
  std::vector<std::string> passed_over;
};

// The first candidate that is safe; fails, naming every candidate's fault, when none is.
Result<InstanceDirChoice> choose_instance_dir(FolderUse use);

}  // namespace tamboro

#pragma once
// The desktop's trash (the freedesktop.org trash) through GIO, which every Linux desktop's file
// manager reads: a file on the home's file system goes to the home trash ($XDG_DATA_HOME/Trash,
// by default ~/.local/share/Trash), a file on another mount to that mount's own trash
// (.Trash/<uid> or .Trash-<uid> at its top, made when missing), each with its .trashinfo record
// so that the file manager can put it back. Safe on any thread; blocks while the file moves.

#include <filesystem>

#include "util/result.h"

namespace tamboro {

// Moves `file` to the trash; a link is moved as the link. Fails with GIO's reason when no trash
// can take it (a mount that GIO keeps no trash on, such as a tmpfs, or one where no trash folder
// can be made); the file then stays where it was.
Result<void> move_to_desktop_trash(const std::filesystem::path& file);

}  // namespace tamboro

#pragma once
// Copying the user's files into a pack folder and moving them to the trash again. Copies never
// overwrite: a taken name gets "_1", "_2", ... before its extension. Nothing is ever deleted.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sounds/trash.h"
#include "util/result.h"

namespace tamboro {

// Copies one playable file into `folder` under a free name and returns that name. The name is the
// source's as text (bytes that are not UTF-8 become U+FFFD), so that the copy is listed under its
// own name. An unplayable source, or one without a file name, is skipped (nothing). Fails with
// "Failed to copy '<source>': <reason>", also for a source that is not a regular file when it is
// opened or whose path holds a NUL byte.
Result<std::optional<std::string>> copy_user_sound(const std::filesystem::path& source,
                                                   const std::filesystem::path& folder);

// Copies every playable file among `paths` (folders contribute their playable files, one level
// deep) into `folder`, creating it first. The first copy error ends the import; copies made
// before it stay. Returns the new names in the order they were made.
Result<std::vector<std::string>> import_user_sounds(const std::vector<std::string>& paths,
                                                    const std::filesystem::path& folder);

// Moves the file listed (by list_sound_files, shown as text) under the last component of
// `file_name` (trailing "/" and "." parts ignored) in `folder` to the trash, so a removal can never
// reach outside the folder nor take a file that is not a sound, and the user can take it back.
// "Invalid file name" when that component is missing or "..", or the name holds a NUL byte;
// "User sound '<name>' not found" when no sound is listed under it; "User sound '<name>' is
// ambiguous: <n> files are listed under that name" when several are (names that differ only in
// bytes that are not UTF-8); "Failed to move '<listed name>' to the trash: <reason>" when no trash
// takes it (or there is none), and the file stays.
Result<void> trash_user_sound(const std::filesystem::path& folder, const std::string& file_name,
                              const MoveToTrash& move_to_trash);

}  // namespace tamboro

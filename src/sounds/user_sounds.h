#pragma once
// Copying the user's files into a pack folder and deleting them again. Copies never overwrite:
// a taken name gets "_1", "_2", ... before its extension.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// Deletes the file listed (by list_sound_files, shown as text) under the last component of
// `file_name` (trailing "/" and "." parts ignored) in `folder`, so a removal can never reach
// outside it nor take a file that is not a sound. "Invalid file name" when that component is
// missing or "..", or the name holds a NUL byte; "User sound '<name>' not found" when no sound is
// listed under it; "User sound '<name>' is ambiguous: <n> files are listed under that name" when
// several are (names that differ only in bytes that are not UTF-8).
Result<void> delete_user_sound(const std::filesystem::path& folder, const std::string& file_name);

}  // namespace tamboro

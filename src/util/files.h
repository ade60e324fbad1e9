#pragma once
// Whole-file reads and writes. A write never leaves a partial file behind: the bytes go to a
// temporary file in the same folder, which is flushed to disk and then renamed over the target.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/unique_fd.h"

namespace tamboro {

// Opens a regular file for reading (links followed). Opening never waits, as it would on a named
// pipe until a writer came: anything but a regular file fails, a folder with "Is a directory",
// anything else with "not a regular file".
Result<UniqueFd> open_regular_file(const std::filesystem::path& path);

// Reads the whole of a regular file as bytes (see open_regular_file).
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces the file's whole content with `bytes`, through a temporary file and a rename, each
// flushed to disk (the file, then its folder). A new file gets mode 0666 less the process's umask.
// On failure the target is untouched and the temporary file is removed. A symbolic link is
// written through: the link stays and the file it leads to (created when missing) is replaced,
// beside itself.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes what an earlier process left beside `path` when it ended in the middle of a write
// (killed, out of power): the temporary files of `write_file_atomically` for this file, made by
// any process but this one. Call it only where no other process writes the file.
void remove_stale_temporaries(const std::filesystem::path& path);

// Creates the folder and every missing parent. Fails with the system's text, also when something
// that is not a folder stands in the way.
Result<void> ensure_directory(const std::filesystem::path& dir);

}  // namespace tamboro

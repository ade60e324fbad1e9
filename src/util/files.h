#pragma once
// Whole-file reads and writes. A write never leaves a partial file behind: the bytes go to a
// temporary file in the same folder, which is flushed to disk and then renamed over the target.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tamboro {

// Reads the whole file as bytes.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces the file's whole content with `bytes`, through a temporary file and a rename.
// On failure the target is untouched and the temporary file is removed.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and every missing parent. Fails with the system's text, also when something
// that is not a folder stands in the way.
Result<void> ensure_directory(const std::filesystem::path& dir);

}  // namespace tamboro

#pragma once
// Keeping a file we could not read out of the way before a fresh one is written in its place, so
// that the user's bytes survive for a look or a repair.

#include <chrono>
#include <filesystem>

#include "util/result.h"

namespace tamboro {

// Renames `path` within its folder to `NAME.invalid`. When that name is taken (by an earlier
// failure), to `NAME.invalid-YYYYMMDD-HHMMSS` with `now` in local time, then the same with `-2`,
// `-3`, ... appended: a kept file is never replaced. Returns the new path, or the system's error
// text when the file could not be renamed (it then stays where it is).
//
// Checking a name and renaming to it are two steps; that is safe because one copy of the app
// runs at a time and nothing else writes these names.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& path,
                                         std::chrono::system_clock::time_point now);

}  // namespace tamboro

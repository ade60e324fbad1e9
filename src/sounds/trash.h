#pragma once
// The trash seam: where a sound the user removes goes, so that nothing of theirs is destroyed and
// they can take it back. The platform gives the desktop's trash; tests give a double. The sound
// manager calls it on the sound thread only, one file at a time.

#include <filesystem>
#include <functional>

#include "util/result.h"

namespace tamboro {

// Moves one file (a link is moved as the link) to the trash. Fails with the reason when no trash
// can take it; the file then stays where it was.
using MoveToTrash = std::function<Result<void>(const std::filesystem::path& file)>;

}  // namespace tamboro

#pragma once
// The page's pack names as packs. A stored pack choice is never replaced for want of sounds: a
// custom folder that is away or empty is kept, and plays nothing until it holds sounds again.

#include <string_view>

#include "settings/settings.h"
#include "util/result.h"

namespace tamboro {

// A pack name from the page (any case, surrounding white space allowed); "custom" takes the stored
// custom folder (or an empty path). Fails with "Unknown sound mode '<name>'".
Result<SoundMode> sound_mode_for_pack_ui(const Settings& settings, std::string_view text);

}  // namespace tamboro

#pragma once
// Keeps the stored pack choice and the page's pack names in line with the sounds that exist.

#include <string_view>

#include "settings/settings.h"
#include "sounds/sound_manager.h"
#include "util/result.h"

namespace tamboro {

// Falls back to Sexy (and forgets the custom folder) when the record's effective pack has nothing
// to play, or when the sound manager cannot answer. Waits for the sound manager's answer.
void sanitize_settings_for_available_sounds(Settings& settings, const SoundManagerHandle& sounds);

// A pack name from the page (any case, surrounding white space allowed); "custom" takes the stored
// custom folder (or an empty path). Fails with "Unknown sound mode '<name>'".
Result<SoundMode> sound_mode_for_pack_ui(const Settings& settings, std::string_view text);

}  // namespace tamboro

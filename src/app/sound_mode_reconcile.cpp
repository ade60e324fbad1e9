/*
 * Normalizes a pack name and builds its sound mode, adding the stored folder for "custom", since
 * the name carries no path.
 */
#include "app/sound_mode_reconcile.h"

#include "util/text.h"

namespace tamboro {

Result<SoundMode> sound_mode_for_pack_ui(const Settings& settings, std::string_view text) {
  const std::string name = ascii_lowercase(trim_whitespace(text));
  if (name == "custom") return SoundMode::custom(settings.custom_sound_path.value_or(""));
  return SoundMode::from_parts(name, std::nullopt);
}

}  // namespace tamboro

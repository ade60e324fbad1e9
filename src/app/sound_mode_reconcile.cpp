#include "app/sound_mode_reconcile.h"

#include "util/text.h"

namespace tamboro {

void sanitize_settings_for_available_sounds(Settings& settings, const SoundManagerHandle& sounds) {
  if (sounds.pack_has_sounds(effective_sound_mode(settings))) return;
  settings.sound_mode = SoundMode::fixed(SoundMode::Kind::Sexy);
  settings.custom_sound_path.reset();
}

Result<SoundMode> sound_mode_for_pack_ui(const Settings& settings, std::string_view text) {
  const std::string name = ascii_lowercase(trim_whitespace(text));
  if (name == "custom") return SoundMode::custom(settings.custom_sound_path.value_or(""));
  return SoundMode::from_parts(name, std::nullopt);
}

}  // namespace tamboro

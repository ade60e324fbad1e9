#pragma once
// The sounds carried inside the executable: 92 MP3 files in a fixed order (the packs sexy, halo,
// pain, combo_hit, evil_laugh, fart, each pack's files in ascending number).

#include <span>
#include <string_view>

#include "settings/value_types.h"

namespace tamboro {

struct BuiltinSound {
  std::string_view name;  // "<folder key>-sound-<n>.mp3"
  SoundMode::Kind pack;
  std::string_view bytes;  // the whole MP3 file, alive for the whole run
};

std::span<const BuiltinSound> builtin_sounds();

}  // namespace tamboro

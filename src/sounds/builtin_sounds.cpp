#include "sounds/builtin_sounds.h"

#include <vector>

#include "util/embedded_file.h"

namespace tamboro {

// The embedded files, as "<folder key>/<name>" in pack order (src/sounds/module.cmake).
std::span<const EmbeddedFile> builtin_sound_files();

std::span<const BuiltinSound> builtin_sounds() {
  static const std::vector<BuiltinSound> table = [] {
    std::vector<BuiltinSound> sounds;
    for (const EmbeddedFile& file : builtin_sound_files()) {
      const std::size_t slash = file.path.find('/');
      const std::string_view folder = file.path.substr(0, slash);
      // The module lists only the six pack folders, so every folder names a pack.
      sounds.push_back(
          {file.path.substr(slash + 1), SoundMode::from_parts(folder, {})->kind, file.bytes});
    }
    return sounds;
  }();
  return table;
}

}  // namespace tamboro

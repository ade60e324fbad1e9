/*
 * Keeps two sets of paths and checks page commands against them. remember() fills the set that
 * allows both copying and use as the custom folder; note_settings() fills one that allows only the
 * latter. refusal() picks the arguments to check by command name and returns a message, or nothing
 * when it has no objection. Paths are compared as exact strings, so "/a/b" and "/a/b/" count as
 * different.
 */
#include "platform/linux/web_window/chosen_paths.h"

#include <array>
#include <utility>

#include "util/text.h"

namespace tamboro {
namespace {

// The commands that copy what they are given, and the argument that lists it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kCopyingCommands = {{
    {"import_sounds", "paths"},
    {"add_sounds_to_pack", "filePaths"},
}};

}  // namespace

// Adds to earlier choices and never replaces them; null, the answer without a choice, adds
// nothing.
void ChosenPaths::remember(const Json& chosen) {
  if (chosen.is_string()) paths_.insert(chosen.get<std::string>());
  if (!chosen.is_array()) return;
  for (const Json& path : chosen)
    if (path.is_string()) paths_.insert(path.get<std::string>());
}

// A record can name the folder in two places, customSoundPath and soundMode.custom, and either may
// be missing.
void ChosenPaths::note_settings(const Json& settings) {
  if (!settings.is_object()) return;
  if (const auto kept = settings.find("customSoundPath");
      kept != settings.end() && kept->is_string())
    held_folders_.insert(kept->get<std::string>());
  if (const auto mode = settings.find("soundMode"); mode != settings.end() && mode->is_object())
    if (const auto folder = mode->find("custom"); folder != mode->end() && folder->is_string())
      held_folders_.insert(folder->get<std::string>());
}

std::optional<std::string> ChosenPaths::folder_refusal(const Json& folder) const {
  if (!folder.is_string()) return std::nullopt;  // no folder, or one the command refuses itself
  const auto& path = folder.get_ref<const std::string&>();
  // An empty path names no folder, so it passes.
  if (path.empty() || paths_.contains(path) || held_folders_.contains(path)) return std::nullopt;
  return "Only a folder chosen in the open panel can be the custom folder, not " +
         quote_excerpt(path);
}

std::optional<std::string> ChosenPaths::refusal(std::string_view cmd, const Json& args) const {
  if (cmd == "set_sound_mode" && args.is_object())
    return folder_refusal(args.value("customPath", Json()));
  if (cmd == "save_settings" && args.is_object()) {
    const Json record = args.value("newSettings", Json());
    if (!record.is_object()) return std::nullopt;
    // Both places that can hold the folder are checked, since an allowed customSoundPath says
    // nothing about soundMode.custom.
    if (auto refused = folder_refusal(record.value("customSoundPath", Json()))) return refused;
    const Json mode = record.value("soundMode", Json());
    if (mode.is_object()) return folder_refusal(mode.value("custom", Json()));
    return std::nullopt;
  }
  for (const auto& [command, key] : kCopyingCommands) {
    if (cmd != command) continue;
    if (!args.is_object()) return std::nullopt;
    const auto listed = args.find(key);
    if (listed == args.end() || !listed->is_array()) return std::nullopt;
    for (const Json& path : *listed) {
      if (!path.is_string()) return std::nullopt;
      // One path that was not chosen refuses the whole command, even when the others in the list
      // were.
      if (!paths_.contains(path.get<std::string>()))
        return "Only files chosen in the open panel can be added, not " +
               quote_excerpt(path.get<std::string>());
    }
  }
  return std::nullopt;
}

}  // namespace tamboro

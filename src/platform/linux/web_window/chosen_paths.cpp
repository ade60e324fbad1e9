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

void ChosenPaths::remember(const Json& chosen) {
  if (chosen.is_string()) paths_.insert(chosen.get<std::string>());
  if (!chosen.is_array()) return;
  for (const Json& path : chosen)
    if (path.is_string()) paths_.insert(path.get<std::string>());
}

std::optional<std::string> ChosenPaths::refusal(std::string_view cmd, const Json& args) const {
  for (const auto& [command, key] : kCopyingCommands) {
    if (cmd != command) continue;
    if (!args.is_object()) return std::nullopt;
    const auto listed = args.find(key);
    if (listed == args.end() || !listed->is_array()) return std::nullopt;
    for (const Json& path : *listed) {
      if (!path.is_string()) return std::nullopt;
      if (!paths_.contains(path.get<std::string>()))
        return "Only files chosen in the open panel can be added, not " +
               quote_excerpt(path.get<std::string>());
    }
  }
  return std::nullopt;
}

}  // namespace tamboro

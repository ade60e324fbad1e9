#pragma once
// The files and folders the user chose in the open panel during this run of the window. The
// commands that copy files into the app's sound folders take only these, and a custom folder is
// one of these or the one the settings already hold (chosen in an earlier run), so that a page
// (or a web process gone astray) cannot make the app read files the user never chose. Main (GTK)
// thread.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "util/json.h"

namespace tamboro {

class ChosenPaths {
 public:
  // What the open panel answered: a path, a list of paths, or null.
  void remember(const Json& chosen);
  // A settings record the app sent the page: the custom folder it holds stays usable.
  void note_settings(const Json& settings);
  // Why the command may not run, when it names a file to copy that the user did not choose;
  // nothing for any other command, and for arguments the command itself will refuse.
  std::optional<std::string> refusal(std::string_view cmd, const Json& args) const;

 private:
  std::optional<std::string> folder_refusal(const Json& folder) const;

  std::unordered_set<std::string> paths_;
  std::unordered_set<std::string> held_folders_;
};

}  // namespace tamboro

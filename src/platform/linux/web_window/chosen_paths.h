#pragma once
// The files and folders the user chose in the open panel during this run of the window. The
// commands that copy files into the app's sound folders take only these, so that a page (or a web
// process gone astray) cannot make the app read a file the user never chose. Main (GTK) thread.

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
  // Why the command may not run, when it names a file to copy that the user did not choose;
  // nothing for any other command, and for arguments the command itself will refuse.
  std::optional<std::string> refusal(std::string_view cmd, const Json& args) const;

 private:
  std::unordered_set<std::string> paths_;
};

}  // namespace tamboro

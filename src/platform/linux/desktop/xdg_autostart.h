#pragma once
// Start at login through the XDG autostart folder ($XDG_CONFIG_HOME/autostart, by default
// ~/.config/autostart): a session that follows the freedesktop.org autostart standard starts every
// entry it finds there at login. Ours is named after the app and starts it with --background, so
// that the login brings up the tray and not the window; switching start at login off removes the
// entry. An entry that the user or the desktop switched off (Hidden=true,
// X-GNOME-Autostart-enabled=false) counts as off; switching on writes ours over it.

#include <filesystem>
#include <memory>
#include <string>

#include "app/start_at_login.h"
#include "util/result.h"

namespace tamboro {

class XdgAutostart final : public StartAtLogin {
 public:
  // The entry goes into `autostart_dir` and starts `program`, an absolute path.
  XdgAutostart(std::filesystem::path autostart_dir, std::filesystem::path program);

  Result<bool> enabled() override;
  Result<void> set_enabled(bool enabled) override;

  const std::filesystem::path& entry_path() const { return entry_path_; }

 private:
  std::filesystem::path autostart_dir_;
  std::filesystem::path entry_path_;
  std::filesystem::path program_;
};

// The whole entry file that starts `program` with --background; fails for a path that an entry
// cannot hold.
Result<std::string> autostart_entry_text(const std::filesystem::path& program);

// Start at login of the running executable (/proc/self/exe) in the user's autostart folder; fails
// when either cannot be known.
Result<std::shared_ptr<StartAtLogin>> make_xdg_autostart();

}  // namespace tamboro

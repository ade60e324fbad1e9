#pragma once
// Start at login inside a sandbox (Flatpak), where the XDG autostart folder the app sees is not
// the desktop's: the Background portal (background_portal.h) writes the entry instead. The
// portal cannot be asked what it holds, so the last choice it granted is remembered in the state
// folder (a file that is there while start at login is on).
//
// Threads: `enabled` and `set_enabled` on the command thread. `set_enabled` hands the request to
// the main thread through the shell and waits for the portal's answer at most
// kStartAtLoginAnswerLimit; the remembered file is written there, on the command thread.

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/shell.h"
#include "app/start_at_login.h"

namespace tamboro {

inline constexpr auto kStartAtLoginAnswerLimit = std::chrono::seconds(20);
// The remembered choice's name in the state folder.
inline constexpr const char* kStartAtLoginMarkerName = "starts-at-login";

class PortalStartAtLogin final : public StartAtLogin {
 public:
  PortalStartAtLogin(std::weak_ptr<Shell> shell, std::filesystem::path remembered);

  Result<bool> enabled() override;
  Result<void> set_enabled(bool enabled) override;

 private:
  std::weak_ptr<Shell> shell_;
  std::filesystem::path remembered_;
};

}  // namespace tamboro

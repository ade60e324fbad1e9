#pragma once
// What the tray's items and icon do. Main thread only.

#include <memory>
#include <string_view>

#include "app/app_state.h"
#include "util/result.h"

namespace tamboro {

class TrayController {
 public:
  // `route`, when given, is where the drawn tray finds this controller: it points here while the
  // controller lives.
  TrayController(AppState& app, TrayItems items, std::shared_ptr<TrayController*> route = nullptr);
  ~TrayController();
  TrayController(const TrayController&) = delete;
  TrayController& operator=(const TrayController&) = delete;

  // Acts on the chosen item's id; ids without an action (the submenu, separators) do nothing.
  void on_menu_item(std::string_view id);
  // A left click, pressed or released, brings up the settings window; other buttons do nothing.
  void on_icon_click(bool left_button);

 private:
  void toggle_detection();
  void choose_pack(const SoundMode& pack);

  AppState& app_;
  TrayItems items_;
  std::shared_ptr<TrayController*> route_;
};

// Draws the tray for the current settings and hands the pack check items to the shared state.
Result<std::unique_ptr<TrayController>> build_tray(AppState& app);

}  // namespace tamboro

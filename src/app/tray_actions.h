#pragma once
// What the tray's items and icon do. The controller lives on the main thread and only dispatches:
// showing the window and quitting happen there; every action that changes or plays something is
// sent to the command thread, like the page's commands, so a click never waits on the disk or on
// a worker.

#include <memory>
#include <string_view>

#include "app/app_state.h"
#include "app/page_commands.h"
#include "util/result.h"

namespace tamboro {

class TrayController {
 public:
  // `route`, when given, is where the drawn tray finds this controller: it points here while the
  // controller lives. `commands` must outlive the controller.
  TrayController(AppState& app, TrayItems items, const PageCommandRunner& commands,
                 std::shared_ptr<TrayController*> route = nullptr);
  ~TrayController();
  TrayController(const TrayController&) = delete;
  TrayController& operator=(const TrayController&) = delete;

  // Acts on the chosen item's id; ids without an action (the submenu, separators) do nothing.
  // Main thread; returns at once.
  void on_menu_item(std::string_view id);
  // A left click, pressed or released, brings up the settings window; other buttons do nothing.
  void on_icon_click(bool left_button);

 private:
  AppState& app_;
  TrayItems items_;
  const PageCommandRunner& commands_;
  std::shared_ptr<TrayController*> route_;
};

// The tray's Pause/Resume: flips detection and, unlike the page's toggle, repairs the record as
// a startup does. The reply is the new state. Command thread.
CommandReply toggle_detection_from_tray(AppState& app);
// The tray's choice of a pack from the Voice menu. Command thread.
CommandReply choose_pack_from_tray(AppState& app, const SoundMode& pack);

// Draws the tray for the current settings and hands the pack check items to the shared state.
// Main thread.
Result<std::unique_ptr<TrayController>> build_tray(AppState& app,
                                                   const PageCommandRunner& commands);

}  // namespace tamboro

#pragma once
// What the core needs from the desktop shell, and nothing more. The GTK shell implements it; tests
// use a recording double. Each call says which threads may make it.
//
// The main thread (GTK's) only dispatches. Once the app has started, no code on it writes a file,
// calls fsync or waits on another thread: page messages, tray actions and window events go to the
// command thread (app/page_commands.h), the files to the writer (util/file_store.h), and results
// come back through `post`. Only the start, before the loop runs, reads the settings and the count
// there.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tamboro {

// A menu item that stays adjustable after the menu is built. Any thread: the page's commands
// change it too.
class MenuItemHandle {
 public:
  virtual ~MenuItemHandle() = default;
  virtual void set_label(std::string_view label) = 0;
  virtual void set_checked(bool checked) = 0;
};

// The seven pack check items, in the order sexy, halo, pain, combo_hit, evil_laugh, fart, shuffle.
struct VoiceChecks {
  std::array<std::shared_ptr<MenuItemHandle>, 7> items;
};

// One line of the tray menu as the shell should draw it. The Radio items of one submenu are one
// choice: the shell draws them as radio items, `checked` on the chosen one (none is chosen while
// the sound comes from a folder of the user's own).
struct TrayMenuEntry {
  enum class Kind { Item, Separator, Submenu, Radio };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool checked = false;
  std::vector<TrayMenuEntry> children;  // for Submenu
};

// What the drawn tray reports, on the main thread: the id of a chosen menu item, and a click on
// the icon (whether with the left button).
struct TrayEvents {
  std::function<void(std::string_view id)> on_menu_item;
  std::function<void(bool left_button)> on_icon_click;
};

// How the tray icon looks: as drawn, dimmed while detection is paused, dimmed and crossed out
// while it is wanted but no microphone delivers.
enum class TrayLook { Normal, Paused, Deaf };

// The tray icon itself, adjustable after the tray is built. Any thread; the change reaches the
// panel in the order of the calls.
class TrayIconHandle {
 public:
  virtual ~TrayIconHandle() = default;
  virtual void show_status(TrayLook look, std::string tooltip) = 0;
};

// The items of a built tray that the app changes later.
struct TrayItems {
  std::shared_ptr<MenuItemHandle> toggle;
  VoiceChecks voice_checks;
  std::shared_ptr<TrayIconHandle> icon;  // null where the shell draws no icon
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends an event to every listener of the page. Any thread; never blocks on the page; a failure
  // is dropped.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Brings the settings window up: out of the minimised state, shown, focused. Main thread.
  virtual void show_settings_window() = 0;
  // Draws the tray icon with this menu, reporting clicks to `events`. Main thread, once.
  virtual Result<TrayItems> build_tray(const std::vector<TrayMenuEntry>& menu,
                                       TrayEvents events) = 0;
  // Ends the event loop; the process exits with this status. Main thread.
  virtual void exit(int status) = 0;
  // Shows a desktop notification (title and a sentence or two). Any thread; never waits; a
  // desktop without a notification service drops it.
  virtual void notify(std::string_view title, std::string_view body) = 0;
  // Runs `fn` on the main thread, soon, in the order of posting. Any thread; never waits. Dropped
  // once the event loop has ended.
  virtual void post(std::function<void()> fn) = 0;

  // Tells `on_change`, on the main thread, each time the settings window is shown (true) or hidden
  // (false), and at once when it is in view already. A window never shown counts as hidden. Main
  // thread; a later call replaces the earlier one.
  virtual void watch_window_visibility(std::function<void(bool visible)> on_change) = 0;

  // The per-user configuration and data folders of the app; nothing when they cannot be known.
  virtual std::optional<std::filesystem::path> config_dir() = 0;
  virtual std::optional<std::filesystem::path> data_dir() = 0;
};

}  // namespace tamboro

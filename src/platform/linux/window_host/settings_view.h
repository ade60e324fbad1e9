#pragma once
// The settings window as the shell sees it. The window and its web engine live in a module of
// their own (web_window/), loaded when the window is first shown (settings_view_loader.h): an app
// that runs in the tray maps none of WebKit's libraries. Main (GTK) thread only.

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace tamboro {

struct SettingsWindowOptions {
  // Lets WebKitWebDriver drive the window (tests); off unless asked for.
  bool automation = false;
  // The web inspector and the context menu, for developing the page.
  bool inspector = false;
  // A window hidden this long gives its web process back; the page loads again when shown. Zero:
  // never (a window in a process of its own ends with its process instead).
  std::chrono::milliseconds release_hidden_page_after = std::chrono::seconds(60);
};

class SettingsView {
 public:
  using Reply = std::function<void(const Result<Json>& result)>;
  // Runs a page's command and calls `reply` once, later, on the main thread.
  using CommandHandler = std::function<void(std::string cmd, Json args, Reply reply)>;

  virtual ~SettingsView() = default;
  // Out of the minimised state, shown, focused.
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  // Called with true when the window is shown and false when it is hidden (closing hides it).
  virtual void on_visibility_change(std::function<void(bool visible)> handler) = 0;
  // Called when the user asks the window to quit the app (Ctrl+Q), as the tray's Quit does.
  virtual void on_quit_request(std::function<void()> handler) = 0;
  // Hands the event to every listener on the page; dropped when no page is loaded.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual GtkWindow* window() const = 0;
};

// Builds the hidden window and starts loading the page; fails with a text.
using MakeSettingsView = std::function<Result<std::unique_ptr<SettingsView>>(
    SettingsWindowOptions options, SettingsView::CommandHandler on_command)>;

// The one function the module exports, under kSettingsViewEntry. C++ types cross it, which holds
// only for the module built with the program: the module also exports the name of its build, a
// text under kSettingsViewBuildId, and the program opens no module whose build is not its own
// (cmake/build_id.cmake). The entry's name carries a number to change with this signature.
// Returns a new view, or null with `error` set.
using SettingsViewEntry = SettingsView* (*)(const SettingsWindowOptions* options,
                                            SettingsView::CommandHandler* on_command,
                                            std::string* error);
inline constexpr const char* kSettingsViewEntry = "tamboro_settings_view_create_1";
inline constexpr const char* kSettingsViewBuildId = "tamboro_settings_view_build_id";

}  // namespace tamboro

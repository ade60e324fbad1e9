#pragma once
// The settings window: a GtkWindow titled "Tamboro - Settings", 480 × 620, not resizable, centred,
// with a locked-down web view that shows the embedded settings page. Closing it only hides it, so
// the page keeps its state for the whole run. Main (GTK) thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "platform/linux/page_bridge.h"
#include "util/result.h"

namespace tamboro {

struct SettingsWindowOptions {
  // Lets WebKitWebDriver drive the window (tests); off unless asked for.
  bool automation = false;
  // The web inspector and the context menu, for developing the page.
  bool inspector = false;
};

class SettingsWindow {
 public:
  // Builds the hidden window and starts loading the page.
  static Result<std::unique_ptr<SettingsWindow>> create(SettingsWindowOptions options,
                                                        PageBridge::CommandHandler on_command);
  ~SettingsWindow();
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  // Out of the minimised state, shown, focused: three requests, each on its own.
  void show();
  void hide();
  bool visible() const;
  // Called with true when the window is shown and false when it is hidden (closing hides it).
  void on_visibility_change(std::function<void(bool visible)> handler);

  PageBridge& bridge() { return *bridge_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  SettingsWindow() = default;
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);

  WebKitWebContext* context_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<PageBridge> bridge_;
  std::function<void(bool)> on_visibility_;
};

}  // namespace tamboro

#pragma once
// The settings window: a GtkWindow titled "Tamboro - Settings", 480 × 620, not resizable, centred,
// with a locked-down web view that shows the embedded settings page. Closing it only hides it, so
// the page keeps its state for the whole run. Built into the window module (module_entry.cpp);
// the tests link it directly. Main (GTK) thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/linux/settings_view.h"
#include "platform/linux/web_window/page_bridge.h"
#include "util/result.h"

namespace tamboro {

class SettingsWindow : public SettingsView {
 public:
  // Builds the hidden window and starts loading the page.
  static Result<std::unique_ptr<SettingsWindow>> create(SettingsWindowOptions options,
                                                        PageBridge::CommandHandler on_command);
  ~SettingsWindow() override;
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  // Out of the minimised state, shown, focused: three requests, each on its own.
  void show() override;
  void hide() override;
  bool visible() const override;
  void on_visibility_change(std::function<void(bool visible)> handler) override;
  void emit(std::string_view event, const Json& payload) override { bridge_->emit(event, payload); }
  GtkWindow* window() const override { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  SettingsWindow() = default;
  void load_page();
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);

  WebKitWebContext* context_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<PageBridge> bridge_;
  std::function<void(bool)> on_visibility_;
  // The web process behind the page has gone; the next showing loads the page anew.
  bool page_lost_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_loss_;
};

// SettingsWindow::create as a MakeSettingsView.
Result<std::unique_ptr<SettingsView>> make_settings_window(SettingsWindowOptions options,
                                                           SettingsView::CommandHandler on_command);

}  // namespace tamboro

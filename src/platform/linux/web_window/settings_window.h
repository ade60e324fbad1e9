#pragma once
// The settings window: a GtkWindow titled "Tamboro - Settings", 480 × 620, not resizable, centred,
// with a locked-down web view that shows the embedded settings page. Closing it only hides it, so
// the page keeps its state for the whole run. Built into the window module (module_entry.cpp);
// the tests link it directly. Main (GTK) thread only.
//
// No blank frame: the window and the view have the page's background colour, and a window whose
// page has not painted yet is mapped transparent (where a compositor draws it) until the page has
// painted its first frame, or for at most half a second. A page cannot paint in an unmapped
// window, so mapping it is what lets the page paint. A window hidden for a while gives its web
// process back; the page is loaded again in a fresh process at the next showing.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/linux/web_window/page_bridge.h"
#include "platform/linux/web_window/page_memory.h"
#include "platform/linux/window_host/settings_view.h"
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
  void on_quit_request(std::function<void()> handler) override { on_quit_ = std::move(handler); }
  void emit(std::string_view event, const Json& payload) override { bridge_->emit(event, payload); }
  GtkWindow* window() const override { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  SettingsWindow() = default;
  void load_page();
  // Makes the window opaque (it may have been mapped transparent while its page painted).
  void reveal();
  // Ends the web process of a hidden window; the next showing loads the page anew.
  void release_page();
  static void on_page_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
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
  std::function<void()> on_quit_;
  WebKitUserContentManager* content_ = nullptr;
  // The page of the current load has painted a frame.
  bool painted_ = false;
  // Makes the window opaque if the page has not painted by then.
  guint reveal_timer_ = 0;
  std::unique_ptr<HiddenPageRelease> release_;
  // The web process behind the page has gone; the next showing loads the page anew.
  bool page_lost_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_loss_;
};

// SettingsWindow::create as a MakeSettingsView.
Result<std::unique_ptr<SettingsView>> make_settings_window(SettingsWindowOptions options,
                                                           SettingsView::CommandHandler on_command);

}  // namespace tamboro

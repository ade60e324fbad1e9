#pragma once
// The desktop shell: the settings window on GTK's main loop, the page's commands on the command
// thread, events and replies hopped to the main thread.
//
// Threads: `emit`, `notify`, `post` and the tray icon's handle may be called from any thread;
// everything else belongs to the main thread, which runs `run`.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/page_commands.h"
#include "app/shell.h"
#include "platform/linux/tray/dbus_tray_menu.h"
#include "platform/linux/tray/no_tray_notice.h"
#include "platform/linux/tray/status_notifier_item.h"
#include "platform/linux/window_host/settings_view.h"
#include "platform/linux/window_host/settings_view_loader.h"

namespace tamboro {

class GtkShell : public Shell {
 public:
  // The settings window and its web processes are made by `make_view` when it is first shown: an
  // app started into the tray costs no page and maps no web engine until the user opens it. GTK
  // must be initialised.
  static std::shared_ptr<GtkShell> create(SettingsWindowOptions options,
                                          MakeSettingsView make_view = load_settings_view);
  ~GtkShell() override;

  // Once the tray is built, tells the user once per machine when no tray host shows it
  // (no_tray_notice.h). Before `build_tray`; without it, nobody is told.
  void tell_when_no_tray(NoTrayNotice::Options options) { no_tray_options_ = std::move(options); }

  // Where the page's commands go from now on; before, they are answered with an error.
  void set_command_runner(const PageCommandRunner* runner) { runner_ = runner; }

  // Runs the main loop until `exit`; returns the exit status.
  int run();

  void emit(std::string_view event, const Json& payload) override;
  void show_settings_window() override;
  // Shows the settings window, making it first when needed; fails when it cannot be made.
  Result<void> open_settings_window();
  Result<TrayItems> build_tray(const std::vector<TrayMenuEntry>& menu, TrayEvents events) override;
  void exit(int status) override;
  void notify(std::string_view title, std::string_view body) override;
  void post(std::function<void()> fn) override;
  // Told by the window's "show" and "hide"; the window made later is watched from its making.
  void watch_window_visibility(std::function<void(bool visible)> on_change) override;
  std::optional<std::filesystem::path> config_dir() override;
  std::optional<std::filesystem::path> data_dir() override;

  // The window once it has been shown; null before.
  SettingsView* window() { return window_.get(); }

 private:
  GtkShell(SettingsWindowOptions options, MakeSettingsView make_view)
      : options_(options), make_view_(std::move(make_view)) {}
  void run_command(std::string cmd, Json args, SettingsView::Reply reply);

  SettingsWindowOptions options_;
  MakeSettingsView make_view_;
  std::unique_ptr<SettingsView> window_;
  std::function<void(bool)> on_visibility_;
  std::unique_ptr<DbusTrayMenu> tray_menu_;
  std::unique_ptr<StatusNotifierItem> tray_item_;
  std::optional<NoTrayNotice::Options> no_tray_options_;
  std::unique_ptr<NoTrayNotice> no_tray_notice_;  // made before the item, which tells it
  const PageCommandRunner* runner_ = nullptr;
  std::optional<int> exit_status_;
  // Functions posted after the loop has ended are dropped rather than run on a torn-down window.
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace tamboro

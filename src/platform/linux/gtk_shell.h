#pragma once
// The desktop shell: the settings window on GTK's main loop, the page's commands on the command
// thread, events and replies hopped to the main thread.
//
// Threads: `emit` and `post` may be called from any thread; everything else belongs to the main
// thread, which runs `run`.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/page_commands.h"
#include "app/shell.h"
#include "platform/linux/dbus_tray_menu.h"
#include "platform/linux/settings_window.h"
#include "platform/linux/status_notifier_item.h"

namespace tamboro {

class GtkShell : public Shell {
 public:
  // Builds the hidden settings window. GTK must be initialised.
  static Result<std::shared_ptr<GtkShell>> create(SettingsWindowOptions options);
  ~GtkShell() override;

  // Where the page's commands go from now on; before, they are answered with an error.
  void set_command_runner(const PageCommandRunner* runner) { runner_ = runner; }

  // Runs the main loop until `exit`; returns the exit status.
  int run();

  void emit(std::string_view event, const Json& payload) override;
  void show_settings_window() override;
  Result<TrayItems> build_tray(const std::vector<TrayMenuEntry>& menu, TrayEvents events) override;
  void exit(int status) override;
  void post(std::function<void()> fn) override;
  std::optional<std::filesystem::path> config_dir() override;
  std::optional<std::filesystem::path> data_dir() override;

  SettingsWindow& window() { return *window_; }

 private:
  GtkShell() = default;
  void run_command(std::string cmd, Json args, PageBridge::Reply reply);

  std::unique_ptr<SettingsWindow> window_;
  std::unique_ptr<DbusTrayMenu> tray_menu_;
  std::unique_ptr<StatusNotifierItem> tray_item_;
  const PageCommandRunner* runner_ = nullptr;
  std::optional<int> exit_status_;
  // Functions posted after the loop has ended are dropped rather than run on a torn-down window.
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace tamboro

#pragma once
// A shell double that records what the app asks of the desktop: events, window requests, the
// tray it draws and every later label and mark.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.h"

namespace tamboro::testing {

struct RecordedEvent {
  std::string name;
  Json payload;
};

class RecordingMenuItem : public MenuItemHandle {
 public:
  void set_label(std::string_view label) override;
  void set_checked(bool checked) override;
  std::string label();
  bool checked();

 private:
  std::mutex mutex_;
  std::string label_;
  bool checked_ = false;
};

// The tray icon's last look and tooltip.
class RecordingTrayIcon : public TrayIconHandle {
 public:
  void show_status(TrayLook look, std::string tooltip) override;
  TrayLook look();
  std::string tooltip();

 private:
  std::mutex mutex_;
  TrayLook look_ = TrayLook::Normal;
  std::string tooltip_;
};

// The name under which a desktop notification is recorded among the events, with the payload
// {"title", "body"}.
inline constexpr std::string_view kNotificationRecord = "(notification)";

class RecordingShell : public Shell {
 public:
  RecordingShell(std::optional<std::filesystem::path> config_dir,
                 std::optional<std::filesystem::path> data_dir)
      : config_dir_(std::move(config_dir)), data_dir_(std::move(data_dir)) {}

  void emit(std::string_view event, const Json& payload) override;
  void show_settings_window() override;
  Result<TrayItems> build_tray(const std::vector<TrayMenuEntry>& menu, TrayEvents events) override;
  void exit(int status) override;
  void notify(std::string_view title, std::string_view body) override;
  // Queues the function; the test runs it on its own thread, as the main loop would.
  void post(std::function<void()> fn) override;
  void watch_window_visibility(std::function<void(bool visible)> on_change) override;
  std::optional<std::filesystem::path> config_dir() override { return config_dir_; }
  std::optional<std::filesystem::path> data_dir() override { return data_dir_; }

  // Shows or hides the settings window as far as the app can tell: tells the watch, if any.
  void set_window_visible(bool visible);

  std::vector<RecordedEvent> events();
  // Waits (up to a generous limit) until `count` events of that name have been emitted.
  bool wait_for_events(std::string_view name, std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::vector<RecordedEvent> events_named(std::string_view name);
  void clear_events();
  int window_shows();
  std::optional<int> exit_status();

  // Waits (up to a generous limit) until `count` functions have been posted since the last run,
  // then runs them all on the calling thread; false when they did not come.
  bool run_posted(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::size_t posted_waiting();

  // The drawn tray: the menu as built, the toggle item and the seven pack items.
  std::vector<TrayMenuEntry> menu;
  TrayEvents tray_events;  // what the drawn tray would report clicks to
  std::shared_ptr<RecordingMenuItem> toggle;
  std::shared_ptr<RecordingTrayIcon> icon;
  std::array<std::shared_ptr<RecordingMenuItem>, 7> voice;
  // Marks of the seven pack items, in menu order.
  std::array<bool, 7> voice_marks();

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> config_dir_;
  std::optional<std::filesystem::path> data_dir_;
  std::vector<RecordedEvent> events_;
  std::condition_variable events_changed_;
  std::function<void(bool)> on_visibility_;
  int window_shows_ = 0;
  std::optional<int> exit_status_;
  std::condition_variable posted_changed_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace tamboro::testing

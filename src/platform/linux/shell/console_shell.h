#pragma once
// A shell without a window or a tray: events and tray changes are printed on standard output.
// It lets the core run from a terminal until the desktop shell is in place.
//
// Threads: `run`, `exit` and the tray calls belong to the main thread; `emit` and `post` may be
// called from any thread.

#include <deque>
#include <functional>
#include <optional>

#include "app/shell.h"
#include "util/locked.h"
#include "util/unique_fd.h"

namespace tamboro {

class ConsoleShell : public Shell {
 public:
  // Takes SIGINT and SIGTERM for itself: from now on they end `run` instead of the process.
  ConsoleShell();

  // Runs posted functions on the calling thread until `exit` is asked for or SIGINT or SIGTERM
  // arrives; returns the exit status (0 for a signal).
  int run();

  void emit(std::string_view event, const Json& payload) override;
  void show_settings_window() override;
  Result<TrayItems> build_tray(const std::vector<TrayMenuEntry>& menu, TrayEvents events) override;
  void exit(int status) override;
  void notify(std::string_view title, std::string_view body) override;
  void post(std::function<void()> fn) override;
  // There is no window to show: the watch is never told.
  void watch_window_visibility(std::function<void(bool visible)>) override {}
  std::optional<std::filesystem::path> config_dir() override;
  std::optional<std::filesystem::path> data_dir() override;

 private:
  struct Queue {
    std::deque<std::function<void()>> functions;
    bool ended = false;
  };

  UniqueFd signals_;  // readable once a stop signal has arrived
  UniqueFd wake_;     // readable while posted functions wait
  Locked<Queue> queue_;
  std::optional<int> exit_status_;
};

}  // namespace tamboro

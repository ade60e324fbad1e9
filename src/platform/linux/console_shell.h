#pragma once
// A shell without a window or a tray: events and tray changes are printed on standard output.
// It lets the core run from a terminal until the desktop shell is in place.

#include "app/shell.h"

namespace tamboro {

class ConsoleShell : public Shell {
 public:
  void emit(std::string_view event, const Json& payload) override;
  void show_settings_window() override;
  Result<TrayItems> build_tray(const std::vector<TrayMenuEntry>& menu) override;
  void exit(int status) override;
  std::optional<std::filesystem::path> config_dir() override;
  std::optional<std::filesystem::path> data_dir() override;
};

}  // namespace tamboro

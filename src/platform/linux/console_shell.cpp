#include "platform/linux/console_shell.h"

#include <signal.h>
#include <unistd.h>

#include "util/app_dirs.h"

namespace tamboro {
namespace {

// One line on standard output, written at once so lines from several threads stay whole.
void print_line(std::string line) {
  line.push_back('\n');
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

class PrintedItem : public MenuItemHandle {
 public:
  explicit PrintedItem(std::string id) : id_(std::move(id)) {}
  void set_label(std::string_view label) override {
    print_line("tray: " + id_ + " is now \"" + std::string(label) + "\"");
  }
  void set_checked(bool checked) override {
    if (checked) print_line("tray: " + id_ + " is checked");
  }

 private:
  std::string id_;
};

}  // namespace

void ConsoleShell::emit(std::string_view event, const Json& payload) {
  print_line("event: " + std::string(event) + " " + dump_json(payload, false));
}

void ConsoleShell::show_settings_window() { print_line("(the settings window comes with the desktop shell)"); }

Result<TrayItems> ConsoleShell::build_tray(const std::vector<TrayMenuEntry>& menu) {
  TrayItems items;
  items.toggle = std::make_shared<PrintedItem>(menu.at(0).id);
  std::size_t i = 0;
  for (const auto& entry : menu.at(2).children) {
    if (entry.kind != TrayMenuEntry::Kind::Check) continue;
    items.voice_checks.items.at(i++) = std::make_shared<PrintedItem>(entry.id);
  }
  return items;
}

// The entry point waits for a termination signal; asking to exit sends it one.
void ConsoleShell::exit(int) { ::kill(::getpid(), SIGTERM); }

std::optional<std::filesystem::path> ConsoleShell::config_dir() { return app_config_dir(); }
std::optional<std::filesystem::path> ConsoleShell::data_dir() { return app_data_dir(); }

}  // namespace tamboro

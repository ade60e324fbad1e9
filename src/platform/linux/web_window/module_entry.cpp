// The window module's one exported function (settings_view.h): the program loads this module when
// the settings window is first shown.

#include <string>
#include <type_traits>
#include <utility>

#include "platform/linux/settings_view.h"
#include "platform/linux/web_window/settings_window.h"

extern "C" __attribute__((visibility("default"))) tamboro::SettingsView*
tamboro_settings_view_create_1(const tamboro::SettingsWindowOptions* options,
                               tamboro::SettingsView::CommandHandler* on_command,
                               std::string* error) {
  auto window = tamboro::SettingsWindow::create(*options, std::move(*on_command));
  if (!window) {
    *error = window.error();
    return nullptr;
  }
  return window->release();
}

static_assert(std::is_same_v<decltype(&tamboro_settings_view_create_1), tamboro::SettingsViewEntry>,
              "the program calls the entry through SettingsViewEntry");

// What the window module exports (settings_view.h): the name of its build and the one function.
// The program loads this module when the settings window is first shown.

#include <string>
#include <type_traits>
#include <utility>

#include "platform/linux/web_window/settings_window.h"
#include "platform/linux/window_host/settings_view.h"
#include "tamboro_build_id.h"

// The program checks this before it looks for the entry.
extern "C" __attribute__((visibility("default"))) const char tamboro_settings_view_build_id[] =
    TAMBORO_BUILD_ID;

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

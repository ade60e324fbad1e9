#pragma once
// Loads the settings window's module on first use (it then stays loaded for the process's life)
// and makes the window through it. The module is looked for where `make install` puts it beside
// the program (../lib/tamboro/) and next to the program (the build folder). A module that is
// missing, cannot be loaded, or is of another build than the program is not used: the window
// cannot be opened, and the error says why in one line. Main (GTK) thread only.

#include <filesystem>

#include "platform/linux/window_host/settings_view.h"

namespace tamboro {

Result<std::unique_ptr<SettingsView>> load_settings_view(SettingsWindowOptions options,
                                                         SettingsView::CommandHandler on_command);

// Loads one module file and finds its entry, once it has checked that the module is of this
// build. A module refused for its build stays loaded, unused: the libraries it brought in may not
// survive being unloaded.
Result<SettingsViewEntry> open_settings_view_module(const std::filesystem::path& file);

}  // namespace tamboro

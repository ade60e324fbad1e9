#pragma once
// Loads the settings window's module on first use (it then stays loaded for the process's life)
// and makes the window through it. The module is looked for where `make install` puts it beside
// the program (../lib/tamboro/) and next to the program (the build folder).

#include "platform/linux/settings_view.h"

namespace tamboro {

Result<std::unique_ptr<SettingsView>> load_settings_view(SettingsWindowOptions options,
                                                         SettingsView::CommandHandler on_command);

}  // namespace tamboro

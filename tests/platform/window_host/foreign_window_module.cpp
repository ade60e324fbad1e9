// A stand-in for a settings window module of another build, for the loader's test: the real
// module's entry, and the name of another build (FOREIGN_BUILD_ID), or no name at all as in a
// module built before modules carried one. Its entry only says that it was called.

#include <string>

#include "platform/linux/window_host/settings_view.h"

#ifdef FOREIGN_BUILD_ID
extern "C" __attribute__((visibility("default"))) const char tamboro_settings_view_build_id[] =
    FOREIGN_BUILD_ID;
#endif

extern "C" __attribute__((visibility("default"))) tamboro::SettingsView*
tamboro_settings_view_create_1(const tamboro::SettingsWindowOptions*,
                               tamboro::SettingsView::CommandHandler*, std::string* error) {
  *error = "the module of another build was called";
  return nullptr;
}

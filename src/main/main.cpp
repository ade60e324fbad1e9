// Entry point of the app. Until the desktop shell is built, it loads, settles and saves the
// settings, reports the slap count, and says what is still to come.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/settings.h"
#include "slap_counter/slap_counter.h"
#include "util/app_dirs.h"
#include "util/log.h"

int main() {
  using namespace tamboro;
  auto config_dir = app_config_dir();
  if (!config_dir) {
    log_line("failed to get config dir");
    return EXIT_FAILURE;
  }
  Settings settings = Settings::load(*config_dir);
  normalize_settings(settings);
  Settings::save(settings, *config_dir);
  auto counter = SlapCounterInner::create(*config_dir);

  std::printf("Tamboro: settings in %s\n", Settings::config_path(*config_dir).c_str());
  std::printf("%s\n", settings_compact_text(settings).c_str());
  std::printf("Slaps so far: %llu\n", static_cast<unsigned long long>(counter->count()));
  std::printf("Slap detection, sounds and the tray arrive with the next builds.\n");
  return EXIT_SUCCESS;
}

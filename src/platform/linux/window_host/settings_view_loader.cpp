/*
 * Resolves the program's own location, looks for the window module around it, opens that module
 * with dlopen and calls the function it exports to build a view. load_settings_view is the way in;
 * its first call does the search and the load, and later calls reuse the kept outcome. The build
 * name is compared before the entry is called, because the entry passes C++ types whose layout
 * both sides must share.
 */
#include "platform/linux/window_host/settings_view_loader.h"

#include <dlfcn.h>

#include <cctype>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tamboro_build_id.h"

namespace tamboro {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCannotOpen = "The settings window cannot be opened: ";

// Both paths hang off the program's real folder, so the working directory plays no part. An
// unreadable link gives an empty list, and load_entry then names just the module in its error.
std::vector<fs::path> module_candidates() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const fs::path dir = program.parent_path();
  return {
      (dir / TAMBORO_WINDOW_MODULE_FROM_PROGRAM / TAMBORO_WINDOW_MODULE_NAME).lexically_normal(),
      dir / TAMBORO_WINDOW_MODULE_NAME};
}

// A failure is kept as well: a module put in place after the first attempt is not noticed until
// the program restarts.
Result<SettingsViewEntry> load_entry() {
  // Once per process: WebKit cannot be unloaded, and a second window would find it loaded.
  static const Result<SettingsViewEntry> entry = []() -> Result<SettingsViewEntry> {
    std::string tried;
    for (const fs::path& candidate : module_candidates()) {
      std::error_code error;
      // The first file that exists decides. If it is refused, its error is returned and the next
      // candidate is not tried.
      if (fs::is_regular_file(candidate, error)) return open_settings_view_module(candidate);
      tried += (tried.empty() ? "" : ", ") + candidate.string();
    }
    return fail(std::string(kCannotOpen) + "its module is missing (looked for " +
                (tried.empty() ? std::string(TAMBORO_WINDOW_MODULE_NAME) : tried) + ")");
  }();
  return entry;
}

// A foreign module's build name as it goes into a log line: letters and digits, 32 at most.
std::string shown_build(const char* build) {
  if (!build) return "no build name";
  std::string shown = "build ";
  // For example, "a1-b2" is shown as "build a1?b2". The cast matters because isalnum is undefined
  // for negative char values.
  for (std::string_view text(build); char c : text.substr(0, 32))
    shown += std::isalnum(static_cast<unsigned char>(c)) ? c : '?';
  return shown;
}

}  // namespace

Result<SettingsViewEntry> open_settings_view_module(const fs::path& file) {
  // RTLD_NOW makes an unresolved function fail here, with a text from dlerror, instead of at its
  // first call later on.
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return fail(std::string(kCannotOpen) + ::dlerror());
  // The module's build is checked before its entry is even looked up.
  const auto* build = static_cast<const char*>(::dlsym(module, kSettingsViewBuildId));
  if (!build || std::string_view(build) != TAMBORO_BUILD_ID)
    return fail(std::string(kCannotOpen) + file.string() + " is from another build of Tamboro (" +
                shown_build(build) + "; this program is build " + TAMBORO_BUILD_ID + ")");
  void* symbol = ::dlsym(module, kSettingsViewEntry);
  if (!symbol)
    return fail(std::string(kCannotOpen) + file.string() + " has no " + kSettingsViewEntry);
  return reinterpret_cast<SettingsViewEntry>(symbol);
}

Result<std::unique_ptr<SettingsView>> load_settings_view(SettingsWindowOptions options,
                                                         SettingsView::CommandHandler on_command) {
  TAMBORO_TRY(entry, load_entry());
  std::string error;
  std::unique_ptr<SettingsView> view((*entry)(&options, &on_command, &error));
  if (!view) return fail(error);
  return view;
}

}  // namespace tamboro

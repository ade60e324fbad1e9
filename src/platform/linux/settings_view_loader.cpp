/*
 * Finds a shared module on disk, resolves one function in it and calls that function to make the
 * settings view. The candidate paths are tried in order, and the first that is a regular file
 * decides: if it fails to load, the next path is not tried. That outcome, the entry point or an
 * error text, is kept for the life of the process, so a failed search is not repeated by a later
 * call.
 */
#include "platform/linux/settings_view_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace tamboro {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> module_candidates() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const fs::path dir = program.parent_path();
  return {
      (dir / TAMBORO_WINDOW_MODULE_FROM_PROGRAM / TAMBORO_WINDOW_MODULE_NAME).lexically_normal(),
      dir / TAMBORO_WINDOW_MODULE_NAME};
}

Result<SettingsViewEntry> load_entry() {
  // Once per process: WebKit cannot be unloaded, and a second window would find it loaded.
  static const Result<SettingsViewEntry> entry = []() -> Result<SettingsViewEntry> {
    std::string tried;
    for (const fs::path& candidate : module_candidates()) {
      std::error_code error;
      // With an error code passed in, a path that cannot be examined counts as missing instead of
      // throwing.
      if (!fs::is_regular_file(candidate, error)) {
        tried += (tried.empty() ? "" : ", ") + candidate.string();
        continue;
      }
      void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) return fail("The settings window cannot be opened: " + std::string(::dlerror()));
      void* symbol = ::dlsym(module, kSettingsViewEntry);
      if (!symbol)
        return fail("The settings window cannot be opened: " + candidate.string() +
                    " is from another version of Tamboro");
      return reinterpret_cast<SettingsViewEntry>(symbol);
    }
    return fail("The settings window cannot be opened: its module is missing (looked for " +
                (tried.empty() ? std::string(TAMBORO_WINDOW_MODULE_NAME) : tried) + ")");
  }();
  return entry;
}

}  // namespace

Result<std::unique_ptr<SettingsView>> load_settings_view(SettingsWindowOptions options,
                                                         SettingsView::CommandHandler on_command) {
  auto entry = load_entry();
  if (!entry) return fail(entry.error());
  std::string error;
  // The entry reports failure as a null pointer with the text in `error`; otherwise the raw
  // pointer is owned from here on.
  std::unique_ptr<SettingsView> view((*entry)(&options, &on_command, &error));
  if (!view) return fail(error);
  return view;
}

}  // namespace tamboro

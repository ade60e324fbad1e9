/*
 * Builds the per-user folder paths from environment variables, falling back to the home folder,
 * without creating or checking anything on disk.
 */
#include "util/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tamboro {
namespace {

// An empty or relative HOME counts as unset; the user database entry for the real user id is asked
// next, and it too must give an absolute path.
std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return pw->pw_dir;
  return std::nullopt;
}

// The XDG rule: an absolute path in the variable wins; a relative or empty one is ignored.
std::optional<std::filesystem::path> xdg_home(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

// With XDG_CACHE_HOME=/tmp/c the cache folder is /tmp/c/com.tamboro.desktop; with it unset and
// HOME=/home/u it is /home/u/.cache/com.tamboro.desktop.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  auto base = xdg_home(variable, fallback);
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

}  // namespace

std::optional<std::filesystem::path> user_config_home() {
  return xdg_home("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> app_config_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> app_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> app_cache_dir() {
  return xdg_dir("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> app_state_dir() {
  return xdg_dir("XDG_STATE_HOME", ".local/state");
}

}  // namespace tamboro

#pragma once
// The per-user folders of the application, after the XDG base directory rules.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tamboro {

inline constexpr std::string_view kAppIdentifier = "com.tamboro.desktop";

// $XDG_CONFIG_HOME, or ~/.config; nothing when neither an absolute XDG_CONFIG_HOME nor HOME is
// known. Other programs' settings live there too (the desktop's autostart folder).
std::optional<std::filesystem::path> user_config_home();

// $XDG_CONFIG_HOME (or ~/.config) joined with the application identifier; nothing when neither
// an absolute XDG_CONFIG_HOME nor HOME is known.
std::optional<std::filesystem::path> app_config_dir();

// $XDG_DATA_HOME (or ~/.local/share) joined with the application identifier.
std::optional<std::filesystem::path> app_data_dir();

// $XDG_CACHE_HOME (or ~/.cache) joined with the application identifier.
std::optional<std::filesystem::path> app_cache_dir();

// $XDG_STATE_HOME (or ~/.local/state) joined with the application identifier: what the app
// remembers about this machine that is neither a setting nor a cache (what it has told the user).
std::optional<std::filesystem::path> app_state_dir();

}  // namespace tamboro

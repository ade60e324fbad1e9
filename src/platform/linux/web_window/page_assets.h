#pragma once
// The settings page and its assets (ui/), carried inside the executable and served to the web
// view at tamboro://app/<path>.

#include <optional>
#include <string_view>

namespace tamboro {

inline constexpr std::string_view kPageScheme = "tamboro";
inline constexpr std::string_view kPageOrigin = "tamboro://app";
inline constexpr std::string_view kSettingsPageUri = "tamboro://app/settings.html";

struct PageAsset {
  std::string_view bytes;
  std::string_view mime_type;
};

// The asset at a path under ui/ ("settings.html", "assets/logo.png"); nothing for an unknown path.
std::optional<PageAsset> find_page_asset(std::string_view path);

// The MIME type the web view is told for a file name, from its extension.
std::string_view mime_type_for(std::string_view file_name);

}  // namespace tamboro

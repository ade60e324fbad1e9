/*
 * Finds an embedded page file by its path and pairs its bytes with a MIME type worked out from the
 * end of its name. The type views point at string literals, so they stay valid after the call.
 */
#include "platform/linux/web_window/page_assets.h"

#include <array>
#include <utility>

#include "util/embedded_file.h"
#include "util/text.h"

namespace tamboro {

// The files of ui/ (src/platform/linux/CMakeLists.txt).
std::span<const EmbeddedFile> page_files();

std::string_view mime_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes = {{
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
  }};
  const std::string lower = ascii_lowercase(file_name);
  // The dot is part of each suffix, so "a.woff2" cannot match ".woff" and the table's order does
  // not matter.
  for (const auto& [extension, type] : kTypes)
    if (lower.ends_with(extension)) return type;
  return "application/octet-stream";
}

std::optional<PageAsset> find_page_asset(std::string_view path) {
  // The comparison is exact, case included: "Settings.html" does not find "settings.html".
  for (const EmbeddedFile& file : page_files())
    if (file.path == path) return PageAsset{file.bytes, mime_type_for(file.path)};
  return std::nullopt;
}

}  // namespace tamboro

#pragma once
// File names and paths shown as text: the bytes are kept where they are valid UTF-8 and every
// invalid sequence becomes U+FFFD, so a listing never carries bytes a JSON reader would refuse.

#include <filesystem>
#include <string>
#include <string_view>

namespace tamboro {

std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

}  // namespace tamboro

#pragma once
// A file carried inside the executable (cmake/embed_files.cmake): its path under the folder it
// came from, and its bytes, alive for the whole run.

#include <span>
#include <string_view>

namespace tamboro {

struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};

}  // namespace tamboro

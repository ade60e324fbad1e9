#include "sounds/path_text.h"

#include "util/text.h"

namespace tamboro {
namespace {

// Length of the well-formed UTF-8 sequence starting at `text[0]`, or 0 when it is not one.
std::size_t valid_sequence_length(std::string_view text) {
  for (std::size_t len = 1; len <= 4 && len <= text.size(); ++len) {
    if (is_valid_utf8(text.substr(0, len))) return len;
  }
  return 0;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  while (!bytes.empty()) {
    std::size_t len = valid_sequence_length(bytes);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      len = 1;
    } else {
      out.append(bytes.substr(0, len));
    }
    bytes.remove_prefix(len);
  }
  return out;
}

}  // namespace tamboro

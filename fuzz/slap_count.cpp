// The slap count file's reader: a count is read only from optional white space around an optional
// '+' and decimal digits, and is the number those digits say.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "slap_counter/slap_counter.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto count = tamboro::parse_slap_count(text);
  if (!count) return 0;
  tamboro::fuzz::check(tamboro::is_valid_utf8(text), "a count is read from UTF-8 text only");
  std::string_view digits = tamboro::trim_whitespace(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  tamboro::fuzz::check(digits == std::to_string(*count), "the count is the number its digits say");
  return 0;
}

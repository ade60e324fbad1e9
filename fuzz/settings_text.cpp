// The settings file's reader and writer. Any text is read or refused without harm; what is read
// was one object with nothing but white space around it; a record read and normalised is written,
// in both layouts, with its floats in their shortest text, and reads back the same.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "settings/settings.h"

namespace {

using tamboro::fuzz::check;

std::string shortest(float value) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = tamboro::settings_from_text(text);
  if (!settings) return 0;
  constexpr std::string_view kWhiteSpace = " \t\n\r";
  const auto first = text.find_first_not_of(kWhiteSpace);
  const auto last = text.find_last_not_of(kWhiteSpace);
  check(first != std::string_view::npos && text[first] == '{' && text[last] == '}',
        "a document read is one object with only white space around it");
  check(text.find('\0') == std::string_view::npos, "a document read holds no NUL byte");

  tamboro::normalize_settings(*settings);
  for (bool indented : {true, false}) {
    const std::string written = indented ? tamboro::settings_file_text(*settings)
                                         : tamboro::settings_compact_text(*settings);
    const std::string separator = indented ? ": " : ":";
    check(written.find("\"sensitivity\"" + separator + shortest(settings->sensitivity) + ",") !=
              std::string::npos,
          "the sensitivity is written in its shortest text");
    check(written.find("\"volume\"" + separator + shortest(settings->volume) + ",") !=
              std::string::npos,
          "the volume is written in its shortest text");
    auto again = tamboro::settings_from_text(written);
    check(again.has_value() && *again == *settings, "a written record reads back the same");
  }
  return 0;
}

/*
 * Escapes text for an Exec value and scans an entry's text for the keys that disable autostart;
 * the two functions share no state. The writer applies both layers of escaping in a single pass,
 * so its result goes into the file as it is. The reader goes line by line and stops at the first
 * key that switches the entry off.
 */
#include "platform/linux/desktop/desktop_entry.h"

#include "util/text.h"

namespace tamboro {
namespace {

// The characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#`()";

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Dropping a trailing '\r' lets a file with CRLF line ends still match "true" or "[Desktop
  // Entry]".
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

Result<std::string> exec_argument(std::string_view argument) {
  if (!is_valid_utf8(argument)) return fail("the text is not UTF-8");
  // An empty argument has to become a pair of quotes, or it would vanish from the command line.
  const bool quoted = argument.empty() || argument.find_first_of(kReserved) != argument.npos;
  std::string out = quoted ? "\"" : "";
  for (const char c : argument) {
    switch (c) {
      // Inside quotes these take a backslash, which the file's string escape doubles.
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\':
        // One backslash becomes four: reading the file's string escapes leaves two, and undoing
        // the quotes leaves one.
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Without the cast, the bytes of a multibyte UTF-8 character are negative where char is
        // signed and would be refused as below 0x20.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          return fail("the text holds a control character");
        out += c;
    }
  }
  if (quoted) out += '"';
  return out;
}

bool autostart_entry_switched_off(std::string_view text) {
  bool in_main_group = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim_blanks(text.substr(0, end));
    // A last line without '\n' consumes the rest, which ends the loop.
    text.remove_prefix(end == text.npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!in_main_group || equals == line.npos) continue;
    const std::string_view key = trim_blanks(line.substr(0, equals));
    const std::string_view value = trim_blanks(line.substr(equals + 1));
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false"))
      return true;
  }
  return false;
}

}  // namespace tamboro

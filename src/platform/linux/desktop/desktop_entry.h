#pragma once
// The pieces of the freedesktop.org desktop entry format that our own entries need: writing a
// program's path into an Exec key, and reading whether an autostart entry is switched off.

#include <string>
#include <string_view>

#include "util/result.h"

namespace tamboro {

// `argument` as one argument of an Exec value, ready for the file: in double quotes when it holds
// a reserved character (with `"`, `` ` ``, `$` and `\` escaped inside them), every `%` doubled (a
// single one would start a field code), then the string escapes of the file (`\\`, `\n`, `\t`,
// `\r`). Fails for text that is not UTF-8 and for any other control character, which an entry
// cannot carry.
Result<std::string> exec_argument(std::string_view argument);

// Whether the [Desktop Entry] group of `text` switches an autostart entry off: Hidden=true, or
// GNOME's X-GNOME-Autostart-enabled=false. Other groups and comments do not count.
bool autostart_entry_switched_off(std::string_view text);

}  // namespace tamboro

#pragma once
// Small text helpers shared by the modules that read what people and files give them.

#include <cstddef>
#include <string>
#include <string_view>

namespace tamboro {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Removes every character with the Unicode White_Space property from both ends.
// The text must be valid UTF-8.
std::string_view trim_whitespace(std::string_view text);

// Puts the ASCII letters in lower case and leaves every other byte as it is.
std::string ascii_lowercase(std::string_view text);

// `value` with `decimals` digits after a '.', whatever the locale: what the app writes for people
// and logs reads the same everywhere (printf's "%.2f" follows the decimal sign GTK's locale sets).
std::string fixed_decimals(double value, int decimals);

// How much of a text that came from outside an error message quotes.
inline constexpr std::size_t kQuotedCharacters = 200;

// `text` in single quotes for an error message: at most its first kQuotedCharacters characters
// (never a character cut in half), then "…" inside the quotes when there was more. A message
// never swells with what it was given.
std::string quote_excerpt(std::string_view text);

}  // namespace tamboro

/*
 * Checks, trims, formats and quotes short texts without asking the locale. Validation and trimming
 * walk the text one code point at a time through a shared strict decoder, which reports how many
 * bytes it read so that the caller can drop exactly those. Trimming returns a view into the
 * caller's storage, so it lasts no longer than that; the formatting and quoting functions return
 * strings of their own.
 */
#include "util/text.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace tamboro {
namespace {

// Decodes the code point at the front of `text`; nothing when it is malformed.
std::optional<char32_t> decode_front(std::string_view text, std::size_t& length) {
  // Unsigned, because a plain char may be signed and a byte from 0x80 up would then compare as
  // negative.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  // Read without a size check, so `text` must not be empty; both callers loop only while there is
  // text left.
  const std::uint8_t lead = byte(0);
  char32_t cp;
  char32_t min;
  if (lead < 0x80) {
    length = 1;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    // `min` is the smallest value that needs this many bytes. C0 80 decodes to 0, below 0x80, and
    // is refused at the end as an overlong form.
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 80 A6 goes 0x2, 0x80, 0x2026.
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

bool is_white_space(char32_t cp) {
  static constexpr std::array<char32_t, 25> kWhiteSpace = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t w : kWhiteSpace)
    if (w == cp) return true;
  return false;
}

// Length in bytes of the code point that ends at `end` (exclusive).
std::size_t back_length(std::string_view text, std::size_t end) {
  // `end` must be at least 1. The walk stops at the first byte of the text even if that is a
  // continuation byte.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
  return end - start;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = 0;
    if (!decode_front(text, length)) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = 0;
    auto cp = decode_front(text, length);
    if (!cp || !is_white_space(*cp)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t length = back_length(text, text.size());
    std::size_t ignored = 0;
    auto cp = decode_front(text.substr(text.size() - length), ignored);
    if (!cp || !is_white_space(*cp)) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string fixed_decimals(double value, int decimals) {
  char text[64];
  const auto written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (written.ec != std::errc()) {  // beyond about 1e40, never a level: the shortest form
    const auto shortest = std::to_chars(text, text + sizeof text, value);
    return std::string(text, shortest.ptr);
  }
  // to_chars writes no terminating null, so the end it reports sets the length.
  return std::string(text, written.ptr);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string quote_excerpt(std::string_view text) {
  std::size_t end = 0;
  // Counts characters, not bytes: 200 two-byte letters keep all their 400 bytes. Malformed text is
  // accepted too, since nothing is decoded here.
  for (std::size_t characters = 0; end < text.size() && characters < kQuotedCharacters;
       ++characters) {
    ++end;  // a lead byte (or a stray one), then the continuation bytes that belong to it
    while (end < text.size() && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) ++end;
  }
  std::string out = "'";
  out += text.substr(0, end);
  if (end < text.size()) out += "\u2026";
  out += "'";
  return out;
}

}  // namespace tamboro

#pragma once
// JSON reading and writing on top of nlohmann::ordered_json (key order is kept).

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tamboro {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects a document may have. Ours nest a few levels; a limit
// keeps the code that walks a document recursively (copying, writing) within its stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Reads one JSON document, in time linear in its length. Whitespace may surround it; any other
// text before or after it (a byte order mark, a NUL byte), a key given twice in one object,
// nesting deeper than kMaxJsonDepth, or text that is not JSON fails the whole document. The
// error quotes at most a short excerpt of the text.
Result<Json> parse_json_document(std::string_view text);

// Writes a value: indented with two spaces per level, or compact; a fraction in the shortest text
// that reads back to the same double. Never throws: bytes that are not UTF-8 inside strings are
// replaced.
std::string dump_json(const Json& value, bool indented);

// A JSON number as a 32-bit float; magnitudes beyond the float range become infinities.
float json_to_float(const Json& number);

// A whole number from 0 to 2^64 - 1 (fractions, negatives and larger numbers are not).
bool is_unsigned_integer(const Json& value);

// A 32-bit float as a JSON number whose text is the shortest decimal that reads back to the
// same float (0.075f is written 0.075, 1.0f as 1.0).
Json json_float(float value);

}  // namespace tamboro

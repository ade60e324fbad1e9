#include <gtest/gtest.h>

#include "util/json.h"
#include "util/text.h"

namespace tamboro {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsMalformed) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"gr\xC3\xBC\xC3\x9F", true},  // grüß
      {"\xF0\x9F\x91\x8B", true},    // a four-byte emoji
      {"\xC3", false},               // cut short
      {"\xC0\xAF", false},           // overlong '/'
      {"\xED\xA0\x80", false},       // a surrogate
      {"\xF4\x90\x80\x80", false},   // past U+10FFFF
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(TrimWhitespace, RemovesUnicodeWhiteSpaceFromBothEnds) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {" 42\n", "42"},
      {"\t\r\n x y \v\f", "x y"},
      {"\xC2\xA0"
       "a"
       "\xE3\x80\x80",
       "a"},  // no-break space, ideographic space
      {"\xE2\x80\xA8"
       "b",
       "b"},  // line separator
      {"   ", ""},
      {"\xC3\xA9", "\xC3\xA9"},  // é is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_whitespace(c.in), c.out) << c.in;
}

TEST(AsciiLowercase, LowersOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowercase("Evil_LAUGH \xC3\x89"), "evil_laugh \xC3\x89");
}

TEST(ParseJsonDocument, RejectsWhatIsNotExactlyOneDocumentWithUniqueKeys) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {" \n{\"a\": 1}\n\t", true},
      {"{\"a\": 1} x", false},
      {"{\"a\": 1}{}", false},
      {"{\"a\": 1, \"a\": 1}", false},
      {"{\"a\": {\"b\": 1, \"b\": 2}}", false},
      {"[{\"b\": 1}, {\"b\": 2}]", true},  // the same key in two objects is fine
      {"{\"a\": {\"b\": 1}, \"b\": 2}", true},
      {"", false},
      {"{\"a\": \"\xFF\"}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json_document(c.text).has_value(), c.ok) << c.text;
}

TEST(JsonFloat, WritesTheShortestTextThatReadsBack) {
  struct Case {
    float value;
    std::string text;
  };
  const Case cases[] = {{0.075f, "0.075"}, {0.8f, "0.8"},   {1.0f, "1.0"},
                        {0.0f, "0.0"},     {0.01f, "0.01"}, {0.5f, "0.5"},
                        {3.0f, "3.0"},     {0.1f, "0.1"},   {0.33333334f, "0.33333334"}};
  for (const auto& c : cases) {
    const std::string text = dump_json(json_float(c.value), false);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(static_cast<float>(std::stod(text)), c.value);
  }
}

}  // namespace
}  // namespace tamboro

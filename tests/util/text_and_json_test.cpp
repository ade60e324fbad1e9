#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>

#include "support/numeric_locale.h"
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
      {"\xEF\xBB\xBF{\"a\": 1}", false},  // a byte order mark is not white space
      {std::string("{\"a\": 1}\0junk", 13), false},
      {std::string("{\"a\": 1}\0", 9), false},
      {std::string("{\"a\": \"x\0y\"}", 13), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json_document(c.text).has_value(), c.ok) << c.text;
}

// An object of half a million keys, each checked against all before it at its level, is read at
// once; a check that compared each key with every earlier one took hours.
TEST(ParseJsonDocument, ChecksKeysForDuplicatesInLinearTime) {
  constexpr int kKeys = 500'000;
  std::string text = "{";
  for (int i = 0; i < kKeys; ++i) text += "\"k" + std::to_string(i) + "\": 0, ";
  text += "\"last\": {\"k0\": 1}}";
  auto parsed = parse_json_document(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->size(), kKeys + 1u);
  EXPECT_EQ(parsed->begin().key(), "k0");
  EXPECT_EQ((*parsed)["last"]["k0"], 1);

  text.insert(text.size() - 1, ", \"k123456\": 2");
  auto duplicate = parse_json_document(text);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "duplicate field 'k123456'");
}

// Whatever walks a document recursively (a copy, the writer) stays within its stack, and an error
// never carries a whole long token back to whoever sent it.
TEST(ParseJsonDocument, RefusesDeepNestingAndKeepsItsErrorsShort) {
  const auto nested = [](std::size_t depth, bool arrays) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += arrays ? "[" : "{\"k\":";
    text += "0";
    for (std::size_t i = 0; i < depth; ++i) text += arrays ? "]" : "}";
    return text;
  };
  for (bool arrays : {true, false}) {
    SCOPED_TRACE(arrays ? "arrays" : "objects");
    auto deepest = parse_json_document(nested(kMaxJsonDepth, arrays));
    ASSERT_TRUE(deepest) << deepest.error();
    const Json copy = *deepest;
    EXPECT_EQ(dump_json(copy, false).size(), nested(kMaxJsonDepth, arrays).size());
    for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{100'000}}) {
      auto refused = parse_json_document(nested(depth, arrays));
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), "nested deeper than 64 levels");
    }
  }
  const std::string long_token(1'000'000, 'x');
  for (const std::string& text : {long_token, "{\"" + long_token + "\" 1}", "[\"" + long_token}) {
    auto refused = parse_json_document(text);
    ASSERT_FALSE(refused);
    EXPECT_LE(refused.error().size(), 2 * kQuotedCharacters + 3);
  }
}

TEST(QuoteExcerpt, QuotesAtMostTwoHundredWholeCharacters) {
  const std::string e_acute = "\xC3\xA9";
  std::string two_hundred_accents;
  for (int i = 0; i < 200; ++i) two_hundred_accents += e_acute;
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", "''"},
      {"pack", "'pack'"},
      {std::string(200, 'a'), "'" + std::string(200, 'a') + "'"},
      {std::string(201, 'a'), "'" + std::string(200, 'a') + "\u2026'"},
      {std::string(100'000'000, 'b'), "'" + std::string(200, 'b') + "\u2026'"},
      {two_hundred_accents, "'" + two_hundred_accents + "'"},
      {two_hundred_accents + e_acute, "'" + two_hundred_accents + "\u2026'"},
      {std::string(199, 'a') + e_acute + "z", "'" + std::string(199, 'a') + e_acute + "\u2026'"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_excerpt(c.text), c.quoted) << c.text.substr(0, 20);
}

TEST(JsonFloat, WritesTheShortestTextThatReadsBack) {
  struct Case {
    float value;
    std::string text;
  };
  const Case cases[] = {{0.075f, "0.075"},
                        {0.8f, "0.8"},
                        {1.0f, "1.0"},
                        {0.0f, "0.0"},
                        {0.01f, "0.01"},
                        {0.5f, "0.5"},
                        {3.0f, "3.0"},
                        {0.1f, "0.1"},
                        {0.33333334f, "0.33333334"},
                        {0.010000035f, "0.010000035"},
                        {0.07125277f, "0.07125277"}};
  for (const auto& c : cases) {
    const std::string text = dump_json(json_float(c.value), false);
    EXPECT_EQ(text, c.text);
    float read = 0;
    std::from_chars(text.data(), text.data() + text.size(), read);
    EXPECT_EQ(read, c.value);
  }
}

// GTK sets the user's locale, and with it a decimal comma in German, French or Turkish: what is
// written and read stays the same.
TEST(NumbersAsText, AreWrittenAndReadTheSameInEveryLocale) {
  for (const char* locale : testing::kCommaDecimalLocales) {
    SCOPED_TRACE(locale);
    testing::NumericLocale scope(locale);
    ASSERT_TRUE(scope.set);
    EXPECT_EQ(dump_json(json_float(0.075f), false), "0.075");
    EXPECT_EQ(dump_json(json_float(0.8f), false), "0.8");
    const auto parsed = parse_json_document(R"({"v": 0.3})");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ((*parsed)["v"].get<double>(), 0.3);
    EXPECT_EQ(fixed_decimals(0.0752, 4), "0.0752");
    EXPECT_EQ(fixed_decimals(2.0 / 3, 2), "0.67");
    EXPECT_EQ(fixed_decimals(-12.5, 1), "-12.5");
    EXPECT_EQ(ascii_lowercase("INFO"), "info");
  }
}

// Across the range of the sensitivity and the volume, in both layouts: the shortest text of each
// float is what the standard library's to_chars gives.
TEST(JsonFloat, EveryFloatOfTheSettingsRangeIsWrittenInItsShortestText) {
  std::size_t longer = 0;
  std::string first_longer;
  for (float f = 0.01f; f <= 1.0f;) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
    std::string shortest(buf, end);
    if (shortest.find_first_of(".e") == std::string::npos) shortest += ".0";
    Json object = Json::object();
    object["v"] = json_float(f);
    if (dump_json(object, false) != "{\"v\":" + shortest + "}" ||
        dump_json(object, true) != "{\n  \"v\": " + shortest + "\n}") {
      if (longer++ == 0) first_longer = shortest;
    }
    // About fifty thousand floats, spread evenly over their bit patterns.
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof f);
    bits += 997;
    std::memcpy(&f, &bits, sizeof f);
  }
  EXPECT_EQ(longer, 0u) << "first: " << first_longer;
}

}  // namespace
}  // namespace tamboro

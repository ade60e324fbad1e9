#include "util/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace tamboro {
namespace {

struct DuplicateKey {
  std::string key;
};

}  // namespace

Result<Json> parse_json_document(std::string_view text) {
  // One set of keys per open object; a key seen twice at the same level fails the document.
  std::vector<std::vector<std::string>> open_objects;
  auto on_event = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto& keys = open_objects.back();
        const auto& key = parsed.get_ref<const std::string&>();
        for (const auto& seen : keys)
          if (seen == key) throw DuplicateKey{key};
        keys.push_back(key);
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const DuplicateKey& dup) {
    return fail("duplicate field `" + dup.key + "`");
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

std::string dump_json(const Json& value, bool indented) {
  return value.dump(indented ? 2 : -1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

float json_to_float(const Json& number) {
  // Narrowing a double outside the float range is undefined; saturate to infinity instead.
  const double value = number.get<double>();
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

bool is_unsigned_integer(const Json& value) {
  // Parsed text keeps non-negative whole numbers as unsigned; values built in code may be signed.
  if (value.is_number_unsigned()) return true;
  return value.is_number_integer() && value.get<std::int64_t>() >= 0;
}

Json json_float(float value) {
  if (!std::isfinite(value)) return Json(static_cast<double>(value));
  // The shortest text for the float, read back as a double, is written by the JSON writer in
  // that same shortest text, because no shorter decimal reads back to the same float.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  *end = '\0';
  return Json(std::strtod(buf, nullptr));
}

}  // namespace tamboro

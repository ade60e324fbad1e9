#include "util/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "util/text.h"

namespace tamboro {
namespace {

// The reader's text quotes the last token whole, which may be a string of any length.
std::string reader_error(const nlohmann::detail::exception& e) {
  const std::string_view what = e.what();
  if (what.size() <= 2 * kQuotedCharacters) return std::string(what);
  return std::string(what.substr(0, 2 * kQuotedCharacters)) + "\u2026";
}

// Builds the document from the parser's events, refusing a key given twice in one object. Each
// open object keeps its keys in a hash set, and a new member is appended without the ordered
// map's own search for the key: both would cost the time of all earlier keys for every key.
class DocumentBuilder final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) override {
    if (too_deep()) return false;
    open_.push_back(put_container(Json::object()));
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& key) override {
    if (!keys_.back().insert(key).second) {
      error_ = "duplicate field " + quote_excerpt(key);
      return false;
    }
    auto& members = open_.back()->get_ref<Json::object_t&>();
    // The ordered map is a vector of members underneath; the set above has ruled out a clash.
    auto& list = static_cast<std::vector<Json::object_t::value_type>&>(members);
    list.emplace_back(std::move(key), nullptr);
    member_ = &list.back().second;
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (too_deep()) return false;
    open_.push_back(put_container(Json::array()));
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = reader_error(e);
    return false;
  }

  const std::string& error() const { return error_; }
  Json take() { return std::move(root_); }

 private:
  // Places a value where the document expects the next one: the root, the member whose key came
  // last, or the end of the open array. Returns where it went.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_object()) {
      *member_ = std::move(value);
      return member_;
    }
    auto& items = container.get_ref<Json::array_t&>();
    items.push_back(std::move(value));
    return &items.back();
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool too_deep() {
    if (open_.size() < kMaxJsonDepth) return false;
    error_ = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return true;
  }
  // A container stays where it is placed while it is open: nothing else is added to the one
  // holding it until it closes.
  Json* put_container(Json value) { return place(std::move(value)); }

  Json root_;
  std::vector<Json*> open_;
  std::vector<std::unordered_set<std::string>> keys_;
  Json* member_ = nullptr;
  std::string error_;
};

// A double in the shortest text that reads back to it, with ".0" after a whole number; not a
// number and the infinities as null, as JSON has no text for them.
void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void write_value(std::string& out, const Json& value, bool indented, int depth) {
  const auto new_line = [&](int level) {
    if (!indented) return;
    out += '\n';
    out.append(static_cast<std::size_t>(2 * level), ' ');
  };
  switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
      const bool object = value.is_object();
      if (value.empty()) {
        out += object ? "{}" : "[]";
        return;
      }
      out += object ? '{' : '[';
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) out += ',';
        new_line(depth + 1);
        if (object) {
          out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
          out += indented ? ": " : ":";
        }
        write_value(out, *it, indented, depth + 1);
      }
      new_line(depth);
      out += object ? '}' : ']';
      return;
    }
    case Json::value_t::number_float:
      write_double(out, value.get<double>());
      return;
    default:
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace

Result<Json> parse_json_document(std::string_view text) {
  // The reader would skip a byte order mark and take a NUL byte for the end of the text, ignoring
  // whatever follows it; neither is white space around a document.
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail(std::string("a byte order mark before the document"));
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return fail("a NUL byte at offset " + std::to_string(nul));
  DocumentBuilder builder;
  bool parsed = false;
  try {
    parsed =
        Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false);
  } catch (const Json::exception& e) {
    return fail(reader_error(e));
  }
  if (!parsed) return fail(builder.error());
  return builder.take();
}

std::string dump_json(const Json& value, bool indented) {
  // Written here rather than by the library, whose float text is not always the shortest.
  std::string out;
  write_value(out, value, indented, 0);
  return out;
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
  // The double nearest the float's shortest text: dump_json writes a double in its shortest
  // text, and no decimal shorter than the float's own reads back to that double.
  // Both ways without the locale: strtod would read "0.075" as 0 where the decimal sign is a comma.
  char buf[32];
  const auto written = std::to_chars(buf, buf + sizeof buf, value);
  double nearest = 0;
  std::from_chars(buf, written.ptr, nearest);
  return Json(nearest);
}

}  // namespace tamboro

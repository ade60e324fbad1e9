/*
 * Turns the page's message text into typed requests, and answers and events into scripts for the
 * page. parse_page_message reads the key first and then picks the kind of request by which field
 * is present. page_message_key is the fallback for text it turns down; both go through key_of, so
 * they agree on what a usable key is. The scripts call the two hidden functions that the page's
 * object defines, and their argument order must match.
 */
#include "platform/linux/web_window/page_message.h"

namespace tamboro {

namespace {

// The page picks 32 hexadecimal digits; anything short and plain is taken.
constexpr std::size_t kMaxLoadLength = 64;

std::optional<std::uint64_t> id_of(const Json& message) {
  auto id = message.find("id");
  // Takes 7, but not 0, -1, 7.0 or "7": the parser marks only whole numbers without a sign as
  // unsigned.
  if (id == message.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0)
    return std::nullopt;
  return id->get<std::uint64_t>();
}

std::optional<std::string> load_of(const Json& message) {
  auto load = message.find("load");
  if (load == message.end() || !load->is_string()) return std::nullopt;
  const auto& text = load->get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxLoadLength) return std::nullopt;
  return text;
}

Result<PageRequestKey> key_of(const Json& message) {
  if (!message.is_object()) return fail("not an object");
  const std::optional<std::uint64_t> id = id_of(message);
  if (!id) return fail("no positive whole-number `id`");
  std::optional<std::string> load = load_of(message);
  if (!load) return fail("no `load` text of 1 to 64 characters");
  return PageRequestKey{std::move(*load), *id};
}

}  // namespace

std::optional<PageRequestKey> page_message_key(std::string_view text) {
  // Only the top level is kept, so that a message too deep to be read whole still names its
  // request; the reader builds nothing below it.
  const Json::parser_callback_t top_level = [](int depth, Json::parse_event_t event, Json&) {
    const bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    // In {"id": 8, "dialog": {"multiple": true}} the outer braces are at depth 0 and `id` at depth
    // 1, so they are kept; the inner object opens at depth 1 and is dropped with its contents.
    return depth == 0 || (depth == 1 && !opens);
  };
  const Json document = Json::parse(text, top_level, /*allow_exceptions=*/false);
  // Text that breaks JSON's syntax ends up here, so it yields no key and its sender gets no
  // answer.
  if (document.is_discarded()) return std::nullopt;
  auto key = key_of(document);
  return key ? std::optional<PageRequestKey>(std::move(*key)) : std::nullopt;
}

Result<PageMessage> parse_page_message(std::string_view text) {
  auto document = parse_json_document(text);
  if (!document) return fail("not JSON: " + document.error());
  const Json& message = *document;
  TAMBORO_TRY(key, key_of(message));

  auto cmd = message.find("cmd");
  auto dialog = message.find("dialog");
  // Equal sides mean that both fields are missing or both are there; exactly one must be present.
  if ((cmd == message.end()) == (dialog == message.end()))
    return fail("neither or both of `cmd` and `dialog`");
  if (cmd != message.end()) {
    if (!cmd->is_string()) return fail("`cmd` is not a string");
    auto args = message.find("args");
    Json arguments = Json::object();
    // A missing or null `args` becomes an empty object, so a command's handler can count on an
    // object.
    if (args != message.end() && !args->is_null()) {
      if (!args->is_object()) return fail("`args` is not an object");
      arguments = *args;
    }
    return PageCommandMessage{std::move(*key), cmd->get<std::string>(), std::move(arguments)};
  }
  if (!dialog->is_object() && !dialog->is_null()) return fail("`dialog` is not an object");
  return PageDialogMessage{std::move(*key), dialog->is_null() ? Json::object() : *dialog};
}

// JSON text is a JavaScript expression, so values go into the scripts as they are.
std::string page_reply_script(const PageRequestKey& key, const Result<Json>& result) {
  std::string script = "window.__tamboroSettle(" + dump_json(Json(key.load), false) + ", ";
  script += std::to_string(key.id);
  // For load "9f2c" and id 7, an error "no" gives window.__tamboroSettle("9f2c", 7, false, "no");
  // and that promise is rejected.
  script += result ? ", true, " + dump_json(*result, false)
                   : ", false, " + dump_json(result.error(), false);
  script += ");";
  return script;
}

std::string page_event_script(std::string_view event, const Json& payload) {
  std::string script = "window.__tamboroDeliver(";
  // The name is written as a JSON string, so quotes in it are escaped and cannot end the argument
  // early.
  script += dump_json(Json(std::string(event)), false);
  script += ", ";
  script += dump_json(payload, false);
  script += ");";
  return script;
}

}  // namespace tamboro

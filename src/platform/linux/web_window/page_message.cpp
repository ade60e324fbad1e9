#include "platform/linux/web_window/page_message.h"

namespace tamboro {

namespace {

std::optional<std::uint64_t> id_of(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0)
    return std::nullopt;
  return id->get<std::uint64_t>();
}

}  // namespace

std::optional<std::uint64_t> page_message_id(std::string_view text) {
  auto document = parse_json_document(text);
  return document ? id_of(*document) : std::nullopt;
}

Result<PageMessage> parse_page_message(std::string_view text) {
  auto document = parse_json_document(text);
  if (!document) return fail("not JSON: " + document.error());
  const Json& message = *document;
  if (!message.is_object()) return fail("not an object");
  const std::optional<std::uint64_t> id = id_of(message);
  if (!id) return fail("no positive whole-number `id`");
  const std::uint64_t number = *id;

  auto cmd = message.find("cmd");
  auto dialog = message.find("dialog");
  if ((cmd == message.end()) == (dialog == message.end()))
    return fail("neither or both of `cmd` and `dialog`");
  if (cmd != message.end()) {
    if (!cmd->is_string()) return fail("`cmd` is not a string");
    auto args = message.find("args");
    Json arguments = Json::object();
    if (args != message.end() && !args->is_null()) {
      if (!args->is_object()) return fail("`args` is not an object");
      arguments = *args;
    }
    return PageCommandMessage{number, cmd->get<std::string>(), std::move(arguments)};
  }
  if (!dialog->is_object() && !dialog->is_null()) return fail("`dialog` is not an object");
  return PageDialogMessage{number, dialog->is_null() ? Json::object() : *dialog};
}

// JSON text is a JavaScript expression, so values go into the scripts as they are.
std::string page_reply_script(std::uint64_t id, const Result<Json>& result) {
  std::string script = "window.__tamboroSettle(" + std::to_string(id);
  script += result ? ", true, " + dump_json(*result, false)
                   : ", false, " + dump_json(result.error(), false);
  script += ");";
  return script;
}

std::string page_event_script(std::string_view event, const Json& payload) {
  std::string script = "window.__tamboroDeliver(";
  script += dump_json(Json(std::string(event)), false);
  script += ", ";
  script += dump_json(payload, false);
  script += ");";
  return script;
}

}  // namespace tamboro

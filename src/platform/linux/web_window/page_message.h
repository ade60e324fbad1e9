#pragma once
// The messages the settings page sends through `window.tamboro` (see page_bridge.cpp):
//   {"id": 7, "cmd": "set_volume", "args": {"value": 0.5}}   a command
//   {"id": 8, "dialog": {"multiple": true, ...}}              an open panel
// Each is answered once, by id. Anything else is malformed and dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/json.h"
#include "util/result.h"

namespace tamboro {

struct PageCommandMessage {
  std::uint64_t id = 0;
  std::string cmd;
  Json args;  // an object
};

struct PageDialogMessage {
  std::uint64_t id = 0;
  Json options;  // an object
};

using PageMessage = std::variant<PageCommandMessage, PageDialogMessage>;

// Reads one message from its JSON text, or says what is wrong with it.
Result<PageMessage> parse_page_message(std::string_view text);

// The id of a message that failed to parse, when it has a usable one.
std::optional<std::uint64_t> page_message_id(std::string_view text);

// The script that settles request `id` on the page: resolved with `value`, or rejected with the
// error text.
std::string page_reply_script(std::uint64_t id, const Result<Json>& result);
// The script that hands an event to every listener of its name on the page.
std::string page_event_script(std::string_view event, const Json& payload);

}  // namespace tamboro

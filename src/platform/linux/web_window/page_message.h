#pragma once
// The messages the settings page sends through `window.tamboro` (see page_bridge.cpp):
//   {"load": "9f2c…", "id": 7, "cmd": "set_volume", "args": {"value": 0.5}}   a command
//   {"load": "9f2c…", "id": 8, "dialog": {"multiple": true, ...}}              an open panel
// `load` is a random text each load of the page picks for itself, and `id` numbers its requests
// from 1. Each request is answered once, with both: a page takes only the answers to its own
// load's requests, so an answer that outlives the page that asked cannot settle a request of the
// page loaded after it. Anything else is malformed and dropped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/json.h"
#include "util/result.h"

namespace tamboro {

// Which request of which page load a message is, and its answer goes back to.
struct PageRequestKey {
  std::string load;
  std::uint64_t id = 0;
  bool operator==(const PageRequestKey&) const = default;
};

struct PageCommandMessage {
  PageRequestKey key;
  std::string cmd;
  Json args;  // an object
};

struct PageDialogMessage {
  PageRequestKey key;
  Json options;  // an object
};

using PageMessage = std::variant<PageCommandMessage, PageDialogMessage>;

// The longest message text the app reads (the page's bridge refuses longer requests itself).
inline constexpr std::size_t kMaxPageMessageBytes = 1024 * 1024;

// Reads one message from its JSON text, or says what is wrong with it.
Result<PageMessage> parse_page_message(std::string_view text);

// The key of a message that failed to parse (nested too deep, say), when its top level has a
// usable one.
std::optional<PageRequestKey> page_message_key(std::string_view text);

// The script that settles request `key` on the page: resolved with `value`, or rejected with the
// error text.
std::string page_reply_script(const PageRequestKey& key, const Result<Json>& result);
// The script that hands an event to every listener of its name on the page.
std::string page_event_script(std::string_view event, const Json& payload);

}  // namespace tamboro

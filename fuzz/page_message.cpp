// The page bridge's message reader on any text: a message is read whole (a command or an open
// panel request, with its key) or refused with a short error; the key recovered from a text
// names the same request as the message read whole; and the answer's script is written for any
// message read.
#include "platform/linux/web_window/page_message.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamboro;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = parse_page_message(text);
  const auto recovered = page_message_key(text);
  if (!message) {
    fuzz::check(message.error().size() < 3 * kQuotedCharacters,
                "an error quotes little of what it was given");
    return 0;
  }
  const PageRequestKey& key =
      std::visit([](const auto& read) -> const PageRequestKey& { return read.key; }, *message);
  fuzz::check(recovered && *recovered == key, "the key recovered is the key of the message");
  fuzz::check(key.id > 0 && !key.load.empty(), "a message read names its request");
  const std::string script = page_reply_script(key, fail("refused"));
  fuzz::check(script.starts_with("window.__tamboroSettle(") && script.ends_with(");"),
              "the answer is one call");
  return 0;
}

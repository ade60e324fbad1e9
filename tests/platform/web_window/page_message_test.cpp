/*
 * Checks the text that passes between page and app in both directions, with tables and exact
 * strings and no window. Incoming text becomes a command, a dialog request or an error, and the
 * load and id read from it form the key of the request. A reply script carries that key back, so
 * the page can tell which request of which load is being settled. When a message is refused, the
 * key may still be recovered from it on its own.
 */
#include "platform/linux/web_window/page_message.h"

#include <gtest/gtest.h>

namespace tamboro {
namespace {

TEST(PageMessage, ReadsCommandsAndDialogsAndNamesWhatIsWrongWithTheRest) {
  struct Case {
    const char* text;
    // "cmd <load> <id> <name> <args>", "dialog <load> <id> <options>", or the error
    const char* outcome;
  };
  // Missing or null args and a null dialog become {}, so later code has an object to read. The id
  // must be a whole number from 1 up, which rules out 0, -3 and 1.5. The last row must fail and
  // not quietly take the later of its two ids.
  const Case cases[] = {
      {R"({"load": "a1", "id": 1, "cmd": "get_settings", "args": {"a": 1}})",
       R"(cmd a1 1 get_settings {"a":1})"},
      {R"({"load": "a1", "id": 2, "cmd": "get_settings"})", "cmd a1 2 get_settings {}"},
      {R"({"load": "a1", "id": 3, "cmd": "x", "args": null})", "cmd a1 3 x {}"},
      {R"({"load": "b2", "id": 4, "dialog": {"multiple": true}})",
       R"(dialog b2 4 {"multiple":true})"},
      {R"({"load": "b2", "id": 5, "dialog": null})", "dialog b2 5 {}"},
      {"not json", "not JSON"},
      {"[1, 2]", "not an object"},
      {R"({"load": "a1", "cmd": "x"})", "no positive whole-number `id`"},
      {R"({"load": "a1", "id": 0, "cmd": "x"})", "no positive whole-number `id`"},
      {R"({"load": "a1", "id": -3, "cmd": "x"})", "no positive whole-number `id`"},
      {R"({"load": "a1", "id": 1.5, "cmd": "x"})", "no positive whole-number `id`"},
      {R"({"id": 1, "cmd": "x"})", "no `load` text"},
      {R"({"load": 7, "id": 1, "cmd": "x"})", "no `load` text"},
      {R"({"load": "", "id": 1, "cmd": "x"})", "no `load` text"},
      {R"({"load": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "id": 1,
          "cmd": "x"})",
       "no `load` text"},  // 65 characters
      {R"({"load": "a1", "id": 1})", "neither or both of `cmd` and `dialog`"},
      {R"({"load": "a1", "id": 1, "cmd": "x", "dialog": {}})",
       "neither or both of `cmd` and `dialog`"},
      {R"({"load": "a1", "id": 1, "cmd": 5})", "`cmd` is not a string"},
      {R"({"load": "a1", "id": 1, "cmd": "x", "args": [1]})", "`args` is not an object"},
      {R"({"load": "a1", "id": 1, "dialog": "folder"})", "`dialog` is not an object"},
      // Duplicate keys are refused.
      {R"({"load": "a1", "id": 1, "id": 2, "cmd": "x"})", "not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto message = parse_page_message(c.text);
    std::string outcome;
    // The error has to be ruled out first, because the branches below dereference the result.
    if (!message) {
      outcome = message.error();
    } else if (auto* cmd = std::get_if<PageCommandMessage>(&*message)) {
      outcome = "cmd " + cmd->key.load + " " + std::to_string(cmd->key.id) + " " + cmd->cmd + " " +
                dump_json(cmd->args, false);
    } else {
      // std::get throws if the message holds another type, so a third kind of message would need
      // its own branch before this one.
      auto& dialog = std::get<PageDialogMessage>(*message);
      outcome = "dialog " + dialog.key.load + " " + std::to_string(dialog.key.id) + " " +
                dump_json(dialog.options, false);
    }
    // rfind from position 0 tests for a prefix. The expected "not JSON" therefore still matches
    // when the parser adds detail after it.
    EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << outcome;
  }
}

// The first message is refused because its cmd is a number, yet its load and id are usable, so an
// error can be sent to the request that waits. Without a load text or a numeric id there is no key
// to answer to.
TEST(PageMessage, TheKeyIsRecoveredFromAMessageThatIsOtherwiseWrong) {
  EXPECT_EQ(page_message_key(R"({"load": "a1", "id": 9, "cmd": 5})"), (PageRequestKey{"a1", 9}));
  EXPECT_EQ(page_message_key(R"({"load": "a1", "id": "9"})"), std::nullopt);
  EXPECT_EQ(page_message_key(R"({"id": 9, "cmd": 5})"), std::nullopt);
  EXPECT_EQ(page_message_key("{"), std::nullopt);
}

TEST(PageMessage, RepliesAndEventsCarryTheirValuesAsJavaScript) {
  // A plain value gives true and its JSON as the last argument. A failure, as in the next check,
  // gives false and the error text. The load there holds a quote and a bracket, which must be
  // escaped or they would end the call early.
  EXPECT_EQ(page_reply_script({"a1", 3}, Json{{"a", "</script>"}}),
            R"(window.__tamboroSettle("a1", 3, true, {"a":"</script>"});)");
  EXPECT_EQ(page_reply_script({"\");x(\"", 4}, fail("Unknown command 'x\"'")),
            R"(window.__tamboroSettle("\");x(\"", 4, false, "Unknown command 'x\"'");)");
  // An event carries no key, only its name and value. In the check after this one the byte FF
  // becomes EF BF BD, the replacement character, and the quote behind it is still escaped.
  EXPECT_EQ(page_event_script("slap-count-changed", 12),
            R"(window.__tamboroDeliver("slap-count-changed", 12);)");
  // Text that is not UTF-8 cannot break out of its string.
  EXPECT_EQ(page_event_script("e", std::string("a\xff\"")),
            "window.__tamboroDeliver(\"e\", \"a\xEF\xBF\xBD\\\"\");");
}

}  // namespace
}  // namespace tamboro

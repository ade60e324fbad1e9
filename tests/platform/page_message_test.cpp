/*
 * Checks the text protocol between the page and the program from both ends. Incoming text goes
 * through `parse_page_message`, which yields a command, a dialog or an error. `page_message_id` is
 * tried on input the parser may refuse. Outgoing replies and events are compared as complete
 * script strings, so a change in quoting or argument order fails here.
 */
#include "platform/linux/web_window/page_message.h"

#include <gtest/gtest.h>

namespace tamboro {
namespace {

TEST(PageMessage, ReadsCommandsAndDialogsAndNamesWhatIsWrongWithTheRest) {
  // Each outcome is one string, so accepted and refused messages share a table. Missing and null
  // `args` both become `{}`, while an array is refused.
  struct Case {
    const char* text;
    const char* outcome;  // "cmd <id> <name> <args>", "dialog <id> <options>" or the error
  };
  const Case cases[] = {
      {R"({"id": 1, "cmd": "get_settings", "args": {"a": 1}})", R"(cmd 1 get_settings {"a":1})"},
      {R"({"id": 2, "cmd": "get_settings"})", "cmd 2 get_settings {}"},
      {R"({"id": 3, "cmd": "x", "args": null})", "cmd 3 x {}"},
      {R"({"id": 4, "dialog": {"multiple": true}})", R"(dialog 4 {"multiple":true})"},
      {R"({"id": 5, "dialog": null})", "dialog 5 {}"},
      {"not json", "not JSON"},
      {"[1, 2]", "not an object"},
      {R"({"cmd": "x"})", "no positive whole-number `id`"},
      {R"({"id": 0, "cmd": "x"})", "no positive whole-number `id`"},
      {R"({"id": -3, "cmd": "x"})", "no positive whole-number `id`"},
      {R"({"id": 1.5, "cmd": "x"})", "no positive whole-number `id`"},
      {R"({"id": 1})", "neither or both of `cmd` and `dialog`"},
      {R"({"id": 1, "cmd": "x", "dialog": {}})", "neither or both of `cmd` and `dialog`"},
      {R"({"id": 1, "cmd": 5})", "`cmd` is not a string"},
      {R"({"id": 1, "cmd": "x", "args": [1]})", "`args` is not an object"},
      {R"({"id": 1, "dialog": "folder"})", "`dialog` is not an object"},
      {R"({"id": 1, "id": 2, "cmd": "x"})", "not JSON"},  // duplicate keys are refused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto message = parse_page_message(c.text);
    std::string outcome;
    if (!message) {
      outcome = message.error();
    } else if (auto* cmd = std::get_if<PageCommandMessage>(&*message)) {
      outcome =
          "cmd " + std::to_string(cmd->id) + " " + cmd->cmd + " " + dump_json(cmd->args, false);
    } else {
      // `std::get` throws if the variant holds anything else, so a third kind of message would
      // need its own branch above.
      auto& dialog = std::get<PageDialogMessage>(*message);
      outcome = "dialog " + std::to_string(dialog.id) + " " + dump_json(dialog.options, false);
    }
    // Only the start must match: `rfind` from position 0 returns 0 for a prefix, so an error may
    // carry further detail after the expected words.
    EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << outcome;
  }
}

TEST(PageMessage, AnIdIsRecoveredFromAMessageThatIsOtherwiseWrong) {
  // The parser refuses this message for its numeric `cmd`, yet the id 9 is still found. A quoted
  // id is not converted.
  EXPECT_EQ(page_message_id(R"({"id": 9, "cmd": 5})"), 9u);
  EXPECT_EQ(page_message_id(R"({"id": "9"})"), std::nullopt);
  EXPECT_EQ(page_message_id("{"), std::nullopt);
}

TEST(PageMessage, RepliesAndEventsCarryTheirValuesAsJavaScript) {
  // The second argument tells success from failure: a Json value gives `true`, a `fail` gives
  // `false` with its text as a string.
  EXPECT_EQ(page_reply_script(3, Json{{"a", "</script>"}}),
            R"(window.__tamboroSettle(3, true, {"a":"</script>"});)");
  EXPECT_EQ(page_reply_script(4, fail("Unknown command 'x\"'")),
            R"(window.__tamboroSettle(4, false, "Unknown command 'x\"'");)");
  EXPECT_EQ(page_event_script("slap-count-changed", 12),
            R"(window.__tamboroDeliver("slap-count-changed", 12);)");
  // Text that is not UTF-8 cannot break out of its string.
  EXPECT_EQ(page_event_script("e", std::string("a\xff\"")),
            "window.__tamboroDeliver(\"e\", \"a\xEF\xBF\xBD\\\"\");");
}

}  // namespace
}  // namespace tamboro

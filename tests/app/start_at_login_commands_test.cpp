/*
 * Runs the page's get_autostart and set_autostart commands against a fake desktop setting that the
 * test can read, count and make fail. A set passes through argument checks, then the desktop, and
 * only a success is announced to the page as a settings event. A second fixture leaves the desktop
 * part out, to pin the answer where start at login does not exist.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace tamboro::testing {
namespace {

// The desktop's start at login as a flag, which fails every call with `failure` when one is set.
class FakeStartAtLogin : public StartAtLogin {
 public:
  Result<bool> enabled() override {
    if (failure) return fail(*failure);
    return on;
  }
  Result<void> set_enabled(bool enabled) override {
    // Counted before the failure check, so a count of 0 proves the desktop was never asked, not
    // merely that it refused.
    ++sets;
    if (failure) return fail(*failure);
    on = enabled;
    return {};
  }

  bool on = false;
  int sets = 0;
  std::optional<std::string> failure;
};

class StartAtLoginCommands : public AppFixture {
 protected:
  void SetUp() override {
    // The fake must be in place before start(), which builds the app from the fixture's parts. The
    // test keeps its own pointer to change and inspect it afterwards.
    start_at_login = fake;
    start();
  }
  std::shared_ptr<FakeStartAtLogin> fake = std::make_shared<FakeStartAtLogin>();
};

TEST_F(StartAtLoginCommands, SetChangesTheDesktopsSettingAndAnnouncesTheSettings) {
  // [enabled asked, then read back]; asking twice for the same state succeeds twice.
  for (const bool enabled : {true, true, false, false}) {
    SCOPED_TRACE(enabled);
    shell->clear_events();
    auto reply = call("set_autostart", {{"enabled", enabled}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, nullptr);
    EXPECT_EQ(fake->on, enabled);
    // Reading back announces nothing, so the single event counted below is the setter's.
    EXPECT_EQ(call("get_autostart").value(), enabled);
    const auto events = settings_events();
    ASSERT_EQ(events.size(), 1u);
    // The event carries the whole settings record, not just the flag that was asked for.
    EXPECT_EQ(events[0].payload, to_json(stored_settings()));
  }
}

TEST_F(StartAtLoginCommands, TheDesktopsErrorReachesThePageAndNothingIsAnnounced) {
  fake->failure = "Failed to write '/home/ana/.config/autostart/x.desktop': Permission denied";
  // Both commands get the same arguments; get_autostart has no use for "enabled" and does not
  // object to it.
  for (const char* command : {"get_autostart", "set_autostart"}) {
    auto reply = call(command, {{"enabled", true}});
    ASSERT_FALSE(reply) << command;
    EXPECT_EQ(reply.error(), *fake->failure);
  }
  // The flag is unchanged because the fake fails before it stores the value.
  EXPECT_FALSE(fake->on);
  EXPECT_TRUE(shell->events().empty());
}

TEST_F(StartAtLoginCommands, BadArgumentsAreRefusedBeforeTheDesktopIsAsked) {
  struct Case {
    Json args;
    std::string error;
  };
  const std::string prefix = "invalid argument 'enabled' for command 'set_autostart': ";
  // Nothing is converted to a boolean: "true" and 1 are refused. A null counts as missing, as does
  // an argument under another name, and an array is refused before its contents are looked at.
  const Case cases[] = {
      {Json::object(), prefix + "missing required value"},
      {{{"enabled", nullptr}}, prefix + "missing required value"},
      {{{"enabled", "true"}}, prefix + "expected a boolean"},
      {{{"enabled", 1}}, prefix + "expected a boolean"},
      {{{"on", true}}, prefix + "missing required value"},
      {Json::array({true}), "invalid arguments for command 'set_autostart': expected an object"},
  };
  for (const auto& c : cases) {
    auto reply = call("set_autostart", c.args);
    ASSERT_FALSE(reply) << c.args.dump();
    EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_EQ(fake->sets, 0);
  EXPECT_TRUE(shell->events().empty());
}

using StartAtLoginMissing = AppFixture;

// The plain fixture sets no start_at_login, so the app runs without one. Arguments are still
// checked first: the empty object gets the argument error, not the one about availability.
TEST_F(StartAtLoginMissing, BothCommandsSayItIsNotAvailable) {
  start();
  EXPECT_EQ(call("get_autostart").error(), "Start at login is not available on this desktop");
  EXPECT_EQ(call("set_autostart", {{"enabled", true}}).error(),
            "Start at login is not available on this desktop");
  EXPECT_EQ(call("set_autostart", Json::object()).error(),
            "invalid argument 'enabled' for command 'set_autostart': missing required value");
  EXPECT_TRUE(shell->events().empty());
}

}  // namespace
}  // namespace tamboro::testing

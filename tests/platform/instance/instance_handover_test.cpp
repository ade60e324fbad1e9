// The running copy's side of the hand-over: the requests of later launches and of `tamboro ctl`
// over the real socket, reaching the whole app core (on its doubles) through its command thread.

#include "platform/linux/instance/instance_handover.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/app_fixture.h"
#include "app/page_commands.h"

namespace tamboro::testing {
namespace {

class InstanceHandoverTest : public AppFixture {
 protected:
  void SetUp() override {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = runtime;
    // A session's runtime folder, as the system makes it: a missing one is never used.
    std::filesystem::create_directory(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  }
  void TearDown() override {
    if (saved_runtime_)
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }

  static std::optional<Result<Json>> send(const Json& request) {
    return send_instance_request(instance_dir().value(), request);
  }

  std::shared_ptr<InstanceTarget> target = std::make_shared<InstanceTarget>();

 private:
  std::optional<std::string> saved_runtime_;
};

TEST_F(InstanceHandoverTest, ARequestBeforeTheAppIsReadyIsToldItIsStarting) {
  Handover running = claim_or_hand_over(target);
  ASSERT_TRUE(running.server) << "this test is the running copy";
  const auto starting = Result<Json>(fail("Tamboro is starting; try again in a moment"));
  for (const char* request : {"status", "pause", "set", "quit"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(send({{"request", request}}), starting);
  }
  EXPECT_EQ(send({{"request", "show"}}), Result<Json>(Json())) << "shown once it is ready anyway";
  // With the shell there, quitting no longer needs the app.
  target->with_locked([&](InstanceTargets& targets) { targets.shell = shell; });
  EXPECT_EQ(send({{"request", "quit"}}), Result<Json>(Json()));
  ASSERT_TRUE(shell->run_posted(1));
  EXPECT_EQ(shell->exit_status(), 0);
  EXPECT_EQ(send({{"request", "status"}}), starting);
}

TEST_F(InstanceHandoverTest, ControlRequestsRunOnTheCommandThreadAndTheirAnswersComeBack) {
  std::optional<PageCommandRunner> runner;  // declared first: goes after the server
  Handover running = claim_or_hand_over(target);
  ASSERT_TRUE(running.server);
  start();
  auto started = PageCommandRunner::start(*app);
  ASSERT_TRUE(started) << started.error();
  runner.emplace(std::move(*started));
  target->with_locked([&](InstanceTargets& targets) {
    targets.shell = shell;
    targets.commands = &*runner;
  });

  EXPECT_EQ(send({{"request", "set"}, {"setting", "volume"}, {"value", 0.25}}),
            Result<Json>(Json()));
  // The answer comes once the change is made: saved and announced.
  EXPECT_FLOAT_EQ(stored_settings().volume, 0.25f);
  ASSERT_EQ(settings_events().size(), 1u);
  EXPECT_EQ(send({{"request", "set"}, {"setting", "volume"}, {"value", "loud"}}),
            Result<Json>(fail("invalid argument 'value' for command 'set_volume': expected a "
                              "number")));
  const auto status = send({{"request", "status"}});
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((**status)["volume"], 0.25);
  EXPECT_EQ((**status)["slapCount"], 0);

  EXPECT_EQ(shell->posted_waiting(), 0u) << "none of that needed the main thread";
  EXPECT_EQ(send({{"request", "show"}}), Result<Json>(Json()));
  ASSERT_TRUE(shell->run_posted(1));
  EXPECT_EQ(shell->window_shows(), 1);
  EXPECT_FALSE(shell->exit_status());

  running.server.reset();
  EXPECT_FALSE(send({{"request", "status"}}).has_value()) << "no copy is running any more";
}

}  // namespace
}  // namespace tamboro::testing

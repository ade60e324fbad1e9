#include "app/page_commands.h"

#include <thread>

#include "app_fixture.h"

namespace tamboro::testing {
namespace {

class PageCommandsTest : public AppFixture {
 protected:
  void SetUp() override {
    start();
    auto started = PageCommandRunner::start(*app);
    ASSERT_TRUE(started) << started.error();
    runner.emplace(std::move(*started));
  }
  void TearDown() override { runner.reset(); }  // before the state it serves

  // Submits a command whose reply is kept, with the thread it arrived on.
  void submit(std::string name, Json args = Json::object()) {
    runner->submit(std::move(name), std::move(args), [this](const Result<Json>& result) {
      replies.push_back(result);
      reply_threads.push_back(std::this_thread::get_id());
    });
  }

  std::optional<PageCommandRunner> runner;
  std::vector<Result<Json>> replies;
  std::vector<std::thread::id> reply_threads;
};

TEST_F(PageCommandsTest, RepliesComeBackOnTheMainThreadInArrivalOrder) {
  submit("set_volume", {{"value", 0.25}});
  submit("get_settings");
  submit("no_such_command");
  submit("set_volume", {{"value", "loud"}});
  ASSERT_TRUE(shell->run_posted(4));

  ASSERT_EQ(replies.size(), 4u);
  ASSERT_TRUE(replies[0]);
  EXPECT_EQ(*replies[0], nullptr);
  ASSERT_TRUE(replies[1]);
  EXPECT_EQ((*replies[1])["volume"], 0.25) << "the second command saw the first one's change";
  ASSERT_FALSE(replies[2]);
  EXPECT_EQ(replies[2].error(), "Unknown command 'no_such_command'");
  ASSERT_FALSE(replies[3]);
  EXPECT_NE(replies[3].error().find("value"), std::string::npos) << replies[3].error();
  for (auto id : reply_threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(PageCommandsTest, ACommandThatWaitsNeverHoldsUpTheMainThread) {
  // While this thread holds the settings lock, a setter on the command thread has to wait for it;
  // submitting it still returns at once, and its reply comes once the lock is free.
  app->settings->with_locked([&](Settings&) {
    submit("set_sensitivity", {{"value", 0.2}});
    submit("get_slap_count");
    EXPECT_EQ(shell->posted_waiting(), 0u);
  });
  ASSERT_TRUE(shell->run_posted(2));
  ASSERT_EQ(replies.size(), 2u);
  ASSERT_TRUE(replies[0] && replies[1]);
  EXPECT_EQ(*replies[0], nullptr);
  EXPECT_EQ(*replies[1], 0);
  EXPECT_FLOAT_EQ(stored_settings().sensitivity, 0.2f);
}

}  // namespace
}  // namespace tamboro::testing

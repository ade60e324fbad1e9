#include "app/page_commands.h"

#include <atomic>
#include <future>
#include <thread>

#include "app_fixture.h"

namespace tamboro::testing {
namespace {

class PageCommandsTest : public AppFixture {
 protected:
  void SetUp() override { start(); }

  // Submits a command whose reply is kept in the place of its submission, with the thread it
  // arrived on.
  void submit(std::string name, Json args = Json::object()) {
    const std::size_t index = replies.size();
    replies.emplace_back(fail(std::string("no reply")));
    auto queued = commands->submit(std::move(name), std::move(args),
                                   [this, index](const Result<Json>& result) {
                                     replies[index] = result;
                                     reply_threads.push_back(std::this_thread::get_id());
                                   });
    if (!queued) replies[index] = fail(queued.error());
  }

  std::vector<Result<Json>> replies;
  std::vector<std::thread::id> reply_threads;
};

// Commands run in arrival order; a change's reply comes once its write is done, so it may come
// after the replies of reads that followed it.
TEST_F(PageCommandsTest, CommandsRunInArrivalOrderAndRepliesComeBackOnTheMainThread) {
  submit("set_volume", {{"value", 0.25}});
  submit("get_settings");
  submit("no_such_command");
  submit("set_volume", {{"value", "loud"}});
  ASSERT_TRUE(shell->run_posted(4));

  ASSERT_EQ(reply_threads.size(), 4u);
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
  ASSERT_TRUE(replies[0] && replies[1]);
  EXPECT_EQ(*replies[0], nullptr);
  EXPECT_EQ(*replies[1], 0);
  EXPECT_FLOAT_EQ(stored_settings().sensitivity, 0.2f);
}

// The settings window's process is outside input: while the command thread is busy, at most
// kMaxQueuedCommands of its commands wait, and one more is refused at once and never carried out.
// Test Sounds that wait together play one sound and all get its answer.
TEST_F(PageCommandsTest, AFloodOfCommandsIsBoundedAndWaitingTestSoundsJoin) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  app->command_thread(
      "hold", {},
      [released](AppState&) -> CommandReply {
        released.wait();
        return nullptr;
      },
      nullptr);
  for (int i = 0; i < 10; ++i) submit("test_sound");
  for (int i = 1; i < PageCommandRunner::kMaxQueuedCommands; ++i) submit("get_slap_count");
  submit("set_volume", {{"value", 0.3}});
  ASSERT_FALSE(replies.back());
  EXPECT_TRUE(replies.back().error().starts_with("Tamboro is busy: ")) << replies.back().error();

  release.set_value();
  ASSERT_TRUE(shell->run_posted(PageCommandRunner::kMaxQueuedCommands));
  for (std::size_t i = 0; i + 1 < replies.size(); ++i) EXPECT_TRUE(replies[i]) << i;
  settle_sounds();
  EXPECT_EQ(output->started_names().size(), 1u) << "one sound for the ten waiting Test Sounds";
  EXPECT_FLOAT_EQ(stored_settings().volume, 0.8f) << "the refused change was not made";
  // Room again once the queue has drained.
  submit("set_volume", {{"value", 0.3}});
  ASSERT_TRUE(shell->run_posted(1));
  EXPECT_TRUE(replies.back());
}

// Work from other threads (a calibration's slaps, its time-out) reaches the command thread through
// the state; work for a later time waits for it without holding up the commands, and work still
// waiting when the runner goes is dropped.
TEST_F(PageCommandsTest, WorkForLaterWaitsForItsTimeWithoutHoldingUpTheCommands) {
  using std::chrono::steady_clock;
  auto later_ran = std::make_shared<std::atomic<bool>>(false);
  auto later_done = std::make_shared<std::atomic<bool>>(false);
  app->command_thread(
      "later", steady_clock::now() + std::chrono::hours(1),
      [later_ran](AppState&) -> CommandReply {
        *later_ran = true;
        return nullptr;
      },
      [later_done](Result<Json>) { *later_done = true; });
  auto now_done = std::make_shared<std::promise<Result<Json>>>();
  auto answered = now_done->get_future();
  app->command_thread(
      "now", {}, [](AppState& state) { return run_command(state, "get_slap_count", {}); },
      [now_done](Result<Json> result) { now_done->set_value(std::move(result)); });
  submit("get_slap_count");

  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answered.get(), Result<Json>(0));
  ASSERT_TRUE(shell->run_posted(1));
  EXPECT_EQ(replies[0], Result<Json>(0));
  settle();
  EXPECT_FALSE(*later_ran);
  commands.reset();
  EXPECT_FALSE(*later_ran);
  EXPECT_FALSE(*later_done);
  app->command_thread(
      "after", {},
      [later_ran](AppState&) -> CommandReply {
        *later_ran = true;
        return nullptr;
      },
      nullptr);
  EXPECT_FALSE(*later_ran) << "work sent to a stopped command thread is dropped";
}

}  // namespace
}  // namespace tamboro::testing

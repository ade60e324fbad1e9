#include "util/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace tamboro {
namespace {

TEST(Channel, NoMessageIsLostAcrossThreadsAndTheReceiverEndsWithTheLastSender) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 10000;
  auto [tx, rx] = make_channel<int>();
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([sender = tx, t] {
      for (int i = 0; i < kPerThread; ++i) sender.send(t * kPerThread + i);
    });
  }
  { auto drop = std::move(tx); }  // only the producers hold senders now

  std::vector<int> seen(kThreads * kPerThread, 0);
  std::vector<int> last_from(kThreads, -1);
  while (auto message = rx.recv()) {
    ++seen[*message];
    // Messages of one sender arrive in the order they were sent.
    int from = *message / kPerThread;
    EXPECT_LT(last_from[from], *message);
    last_from[from] = *message;
  }
  for (auto& p : producers) p.join();
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
}

TEST(Channel, RecvWaitsForALateSenderAndEndsWhenItGoes) {
  auto [tx, rx] = make_channel<int>();
  std::thread late([sender = std::move(tx)] {
    // Not needed for the outcome: it only makes it likely that recv is already waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sender.send(7);
  });
  EXPECT_EQ(rx.recv(), 7);
  EXPECT_EQ(rx.recv(), std::nullopt);
  late.join();
}

TEST(Channel, SendAfterTheReceiverIsGoneIsDropped) {
  auto [tx, rx] = make_channel<std::shared_ptr<int>>();
  auto payload = std::make_shared<int>(1);
  EXPECT_TRUE(tx.send(payload));
  { auto gone = std::move(rx); }
  // The queued copy was released with the receiver, and a new send is refused.
  EXPECT_EQ(payload.use_count(), 1);
  EXPECT_FALSE(tx.send(payload));
  EXPECT_EQ(payload.use_count(), 1);
}

TEST(Channel, MovedFromSenderCanBeCopiedAndDropsSends) {
  auto [tx, rx] = make_channel<int>();
  Sender<int> moved = std::move(tx);
  Sender<int> copy = tx;  // NOLINT(bugprone-use-after-move): a moved-from handle stays harmless
  EXPECT_FALSE(copy.send(1));
  EXPECT_TRUE(moved.send(2));
  EXPECT_EQ(rx.try_recv(), 2);
}

TEST(Oneshot, AnswerReachesTheWaiterOnAnotherThread) {
  auto [reply, answer] = make_oneshot<std::string>();
  std::thread worker([r = std::move(reply)]() mutable { r.send("done"); });
  EXPECT_EQ(answer.recv(), "done");
  worker.join();
}

TEST(Oneshot, BrokenPromiseIsNoAnswer) {
  auto [reply, answer] = make_oneshot<int>();
  std::thread worker([r = std::move(reply)] { /* drops without answering */ });
  EXPECT_EQ(answer.recv(), std::nullopt);
  worker.join();
}

TEST(Oneshot, RequestDroppedUnreadByAnEndedWorkerIsNoAnswer) {
  // A request queued to a worker whose receiver is gone is dropped with its reply inside.
  auto [tx, rx] = make_channel<ReplySender<int>>();
  { auto gone = std::move(rx); }
  auto [reply, answer] = make_oneshot<int>();
  EXPECT_FALSE(tx.send(std::move(reply)));
  EXPECT_EQ(answer.recv(), std::nullopt);
}

TEST(Oneshot, OnlyTheFirstAnswerCounts) {
  auto [reply, answer] = make_oneshot<int>();
  reply.send(1);
  reply.send(2);
  EXPECT_EQ(answer.recv(), 1);
}

}  // namespace
}  // namespace tamboro

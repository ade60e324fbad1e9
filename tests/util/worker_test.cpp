#include "util/worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tamboro {
namespace {

struct Ask {
  int question = 0;
  ReplySender<int> reply;
};

TEST(Worker, RunsOnANamedThreadAndAnswersRequestsInOrder) {
  std::string name;
  std::vector<int> seen;  // read after the owner has stopped, which orders the accesses
  auto worker = Worker<Ask>::start("tamboro-a-very-long-name", [&](Receiver<Ask> asks) {
    char buffer[16] = {};
    ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
    name = buffer;
    while (auto ask = asks.recv()) {
      seen.push_back(ask->question);
      if (ask->question >= 0) ask->reply.send(ask->question * 2);
    }
  });
  ASSERT_TRUE(worker) << worker.error();
  Sender<Ask> sender = worker->sender();
  const auto ask = [&](int question) {
    return request<int>(sender, [&](ReplySender<int> reply) {
      return Ask{question, std::move(reply)};
    });
  };
  EXPECT_EQ(ask(21), Result<int>(42));
  // A request dropped unanswered is told apart from one that found no worker.
  EXPECT_EQ(ask(-1), Result<int>(fail(std::string(kRecvError))));
  sender = Sender<Ask>(nullptr);
  worker->stop();
  EXPECT_EQ(name, "tamboro-a-very-");  // the system keeps 15 characters
  EXPECT_EQ(seen, (std::vector<int>{21, -1}));
  EXPECT_EQ(request<int>(worker->sender(),
                         [](ReplySender<int> reply) {
                           return Ask{1, std::move(reply)};
                         }),
            Result<int>(fail(std::string(kSendError))));
}

TEST(Worker, TheOwnerWaitsForTheLastSenderAndTheQueuedWork) {
  std::atomic<int> handled = 0;
  auto worker = Worker<int>::start("tamboro-test", [&](Receiver<int> numbers) {
    while (auto n = numbers.recv()) handled += *n;
  });
  ASSERT_TRUE(worker) << worker.error();
  std::optional<Sender<int>> last = worker->sender();
  std::thread user([&] {
    for (int i = 0; i < 100; ++i) last->send(1);
    last.reset();  // only now can the thread end
  });
  worker->stop();  // returns once the user's sender is gone and its sends are handled
  user.join();
  EXPECT_EQ(handled.load(), 100);
  worker->stop();  // a second stop does nothing
}

TEST(Channel, AWakerIsToldOfEverySendAndOfTheLastSenderGoing) {
  auto [tx, rx] = make_channel<int>();
  int wakes = 0;
  rx.set_waker([&] { ++wakes; });
  tx.send(1);
  Sender<int> copy = tx;
  { auto drop = std::move(tx); }
  EXPECT_EQ(wakes, 1) << "a sender going while another remains wakes nobody";
  EXPECT_FALSE(rx.closed());
  { auto drop = std::move(copy); }
  EXPECT_EQ(wakes, 2);
  EXPECT_FALSE(rx.closed()) << "a message is still queued";
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_TRUE(rx.closed());
}

}  // namespace
}  // namespace tamboro

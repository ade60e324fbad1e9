// The channel between the app and its settings window's process, on real socket pairs and the
// GLib main loop: order, messages larger than the socket takes at once, peers that misbehave or
// go, and a channel ended from its own callback.

#include "platform/linux/window_host/message_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_loop.h"

namespace tamboro {
namespace {

using testing::loop_until;

// Runs the main loop for a while, for what must not happen.
void run_loop_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

struct Pair {
  UniqueFd a{-1};
  UniqueFd b{-1};
};

Pair socket_pair() {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// One end of a channel and what reached it.
struct Side {
  std::vector<Json> received;
  std::optional<std::string> closed;  // the reason, once closed
  std::unique_ptr<MessageChannel> channel;

  explicit Side(UniqueFd fd) {
    channel = std::make_unique<MessageChannel>(
        std::move(fd), [this](Json message) { received.push_back(std::move(message)); },
        [this](std::string reason) {
          EXPECT_FALSE(closed) << "closed once";
          closed = std::move(reason);
        });
  }
};

// Writes all of `bytes`, or, with `until_closed`, as much as the reader takes before it closes.
void write_raw(int fd, const std::string& bytes, bool until_closed = false) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && until_closed) return;
    ASSERT_GT(sent, 0);
    done += static_cast<std::size_t>(sent);
  }
}

TEST(MessageChannel, MessagesArriveWholeAndInOrderBothWaysEvenWhenLargerThanTheSocketTakes) {
  auto [a, b] = socket_pair();
  Side left(std::move(a));
  Side right(std::move(b));
  const std::string big(4 * 1024 * 1024, 'x');  // far more than a socket buffer
  left.channel->send(Json{{"n", 1}});
  left.channel->send(Json{{"n", 2}, {"text", big}});
  left.channel->send(Json{{"n", 3}, {"text", "line\nbreak \u00e9"}});
  right.channel->send(Json{{"reply", 0}});
  ASSERT_TRUE(loop_until([&] { return right.received.size() == 3 && left.received.size() == 1; }));
  EXPECT_EQ(right.received[0], (Json{{"n", 1}}));
  EXPECT_EQ(right.received[1]["text"].get<std::string>().size(), big.size());
  EXPECT_EQ(right.received[2]["text"], "line\nbreak \u00e9");
  EXPECT_EQ(left.received[0], (Json{{"reply", 0}}));
  EXPECT_FALSE(left.closed);
  EXPECT_FALSE(right.closed);
}

TEST(MessageChannel, APeerThatSendsWhatIsNotAMessageIsCutOff) {
  const std::vector<std::string> bad_lines = {
      "not json\n",
      "[1, 2]\n",
      "\"text\"\n",
      "{\"a\": 1\n",
      std::string(MessageChannel::kMaxMessageBytes + 1, ' '),  // no end of line in sight
  };
  for (const std::string& bad : bad_lines) {
    SCOPED_TRACE(bad.substr(0, 20));
    auto [a, peer] = socket_pair();
    Side side(std::move(a));
    // From a thread of its own: the long line fills the socket long before it has all gone.
    std::thread writer([fd = peer.get(), &bad] {
      write_raw(fd, "{\"ok\": true}\n");
      write_raw(fd, bad, /*until_closed=*/true);
    });
    const bool closed = loop_until([&] { return side.closed.has_value(); });
    writer.join();
    ASSERT_TRUE(closed);
    EXPECT_FALSE(side.closed->empty()) << "a reason is given";
    EXPECT_EQ(side.received, (std::vector<Json>{Json{{"ok", true}}}));
    EXPECT_FALSE(side.channel->open());
    side.channel->send(Json{{"dropped", true}});  // no effect, no second close
    char byte;
    EXPECT_EQ(::recv(peer.get(), &byte, 1, MSG_DONTWAIT), 0) << "the peer sees the end";
  }
}

TEST(MessageChannel, APeerThatGoesClosesItOnceWithoutAReason) {
  auto [a, peer] = socket_pair();
  Side side(std::move(a));
  write_raw(peer.get(), "{\"last\": 1}\n");
  peer = UniqueFd(-1);
  ASSERT_TRUE(loop_until([&] { return side.closed.has_value(); }));
  EXPECT_EQ(*side.closed, "");
  EXPECT_EQ(side.received.size(), 1u) << "what came before the end is read";
  side.channel->send(Json{{"after", true}});
  run_loop_for(std::chrono::milliseconds(50));
}

TEST(MessageChannel, APeerThatTakesNothingIsCutOffOnceTooMuchWaits) {
  auto [a, peer] = socket_pair();  // the peer never reads
  Side side(std::move(a));
  const Json chunk{{"text", std::string(1024 * 1024, 'y')}};
  for (std::size_t sent = 0; sent <= MessageChannel::kMaxPendingBytes + (4u << 20) && !side.closed;
       sent += 1024 * 1024)
    side.channel->send(chunk);
  ASSERT_TRUE(loop_until([&] { return side.closed.has_value(); }));
  EXPECT_FALSE(side.closed->empty());
}

TEST(MessageChannel, TheChannelMayBeEndedFromItsOwnCallback) {
  auto [a, peer] = socket_pair();
  int calls = 0;
  std::unique_ptr<MessageChannel> channel;
  channel = std::make_unique<MessageChannel>(
      std::move(a),
      [&](Json) {
        ++calls;
        channel.reset();
      },
      [](std::string) { ADD_FAILURE() << "an ended channel reports nothing"; });
  write_raw(peer.get(), "{\"one\": 1}\n{\"two\": 2}\n");  // one read, two messages
  ASSERT_TRUE(loop_until([&] { return channel == nullptr; }));
  run_loop_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tamboro

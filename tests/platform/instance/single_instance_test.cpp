// The single-instance hand-over on real sockets, threads and processes, in temporary folders.

#include "platform/linux/instance/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance/single_instance_fixture.h"
#include "support/log_capture.h"
#include "util/unique_fd.h"

namespace tamboro::testing {
namespace {

// Runs the hand-over between launches over real sockets. The first claim of a folder yields an
// InstanceServer, whose handlers answer for as long as that object lives; a later claim yields a
// Secondary carrying the first copy's answer, and send_instance_request asks without claiming.
// Misbehaving clients are played by RawClient, simultaneous launches by forked processes, and a
// hung copy by a lock the test holds itself. The hang guard of 10 s is longer than the limits of
// 2, 4 and 5 s under test, so a correct time-out shows before the guard ends the wait.
TEST_F(SingleInstance, ASecondLaunchIsHandedToTheFirstAndGetsItsAnswer) {
  const auto first = become_primary();
  ASSERT_TRUE(first);
  // The extra field tells this request from the one the first copy made its own claim with.
  const Json second_request = {{"request", "show"}, {"from", "second"}};
  auto second = claim_instance(dir_, second_request, {});
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(std::holds_alternative<Secondary>(*second));
  EXPECT_EQ(std::get<Secondary>(*second).answer, Result<Json>(Json()));
  // Only the second launch's request reaches a handler, and only the first copy's handlers.
  EXPECT_EQ(recorder_.requests(), std::vector<Json>{second_request});

  const Json echo = {{"request", "echo"}, {"n", 1}};
  EXPECT_EQ(send_instance_request(dir_, echo), Result<Json>(echo));
  // A refusal is an answer too: the outer optional has a value and the Result inside it holds the
  // error.
  EXPECT_EQ(send_instance_request(dir_, {{"request", "fail"}}),
            Result<Json>(fail("refused on purpose")));
}

TEST_F(SingleInstance, EveryLineGetsAReplyAndOnlyNamedRequestsReachAHandler) {
  const auto server = become_primary();
  ASSERT_TRUE(server);
  struct Case {
    const char* what;
    std::string line;
    std::string reply;  // the reply, or its start where the parser's text follows
  };
  // The long lines lie on both sides of the 65,536-byte limit. The 60,000 letters pass it and
  // reach the name check, which quotes 200 of them; the 60,000 brackets pass it and meet the depth
  // check; 70 * 1024 = 71,680 spaces do not pass.
  const std::vector<Case> cases = {
      {"malformed JSON", "{\"request\":\n", R"({"ok":false,"error":"malformed request: )"},
      {"not an object", "[1]\n",
       R"({"ok":false,"error":"a request is an object whose \"request\" field names it"})"
       "\n"},
      {"no name", "{}\n",
       R"({"ok":false,"error":"a request is an object whose \"request\" field names it"})"
       "\n"},
      {"a name that is not text",
       R"({"request":1})"
       "\n",
       R"({"ok":false,"error":"a request is an object whose \"request\" field names it"})"
       "\n"},
      {"an unknown name",
       R"({"request":"nope"})"
       "\n",
       R"({"ok":false,"error":"unknown request 'nope'"})"
       "\n"},
      {"a long unknown name, quoted in part",
       R"({"request":")" + std::string(60'000, 'n') + "\"}\n",
       R"({"ok":false,"error":"unknown request ')" + std::string(200, 'n') + "\u2026'\"}\n"},
      // Within the line's limit, yet deep enough to overflow the stack of any recursive walk.
      {"a request nested 30,000 deep", std::string(30'000, '[') + std::string(30'000, ']') + "\n",
       R"({"ok":false,"error":"malformed request: nested deeper than 64 levels"})"
       "\n"},
      {"a line over 64 KiB", std::string(70 * 1024, ' ') + "\n",
       R"({"ok":false,"error":"a request is at most 65536 bytes"})"
       "\n"},
      {"a known request",
       R"({"request":"show"})"
       "\n",
       R"({"ok":true})"
       "\n"},
      {"a last line without its newline", R"({"request":"show"})",
       R"({"ok":true})"
       "\n"},
      {"a handler's result",
       R"({"request":"echo","n":[1,2]})"
       "\n",
       R"({"ok":true,"result":{"request":"echo","n":[1,2]}})"
       "\n"},
      {"a handler's refusal",
       R"({"request":"fail"})"
       "\n",
       R"({"ok":false,"error":"refused on purpose"})"
       "\n"},
      {"a handler that throws",
       R"({"request":"throw"})"
       "\n",
       R"({"ok":false,"error":"[json.exception.out_of_range)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new connection for each case: send_all ends the sending side, and receive_all reads until
    // the server closes.
    RawClient client(socket_path());
    client.send_all(c.line);
    const std::string reply = client.receive_all();
    // substr stops at the end of a shorter reply, so a reply cut short fails the comparison and
    // does not throw.
    EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply);
    EXPECT_TRUE(reply.ends_with("}\n")) << reply;
  }
  // "show" appears twice, once with and once without its newline. "fail" and "throw" appear
  // because those handlers keep the request before they go wrong. One client is finished before
  // the next connects, so the order is fixed.
  const std::vector<std::string> handled = {"show", "show", "echo", "fail", "throw"};
  std::vector<std::string> seen;
  for (const Json& request : recorder_.requests()) seen.push_back(request["request"]);
  EXPECT_EQ(seen, handled);
}

// Silent clients are served side by side, each dropped after its 2 s: a launch that comes after
// them is still answered within its 5 s, also when more of them wait than are served at once.
TEST_F(SingleInstance, SilentClientsDoNotStopTheNextLaunch) {
  struct Case {
    const char* what;
    int silent;
  };
  const std::vector<Case> cases = {
      {"one silent client", 1},
      {"four silent clients", 4},
      {"more silent clients than are served at once", 12},
  };
  // Made before the server, so that the message about a dropped client is caught.
  LogCapture log;
  const auto server = become_primary();
  ASSERT_TRUE(server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < c.silent; ++i)  // queued first, so the server takes them first
      silent.push_back(std::make_unique<RawClient>(socket_path()));
    // Connects behind the silent clients. An answer that came too late would show as an error
    // inside the Secondary, so the answer is compared and not just the kind of outcome.
    auto launch = claim();
    ASSERT_TRUE(launch) << launch.error();
    ASSERT_TRUE(std::holds_alternative<Secondary>(*launch));
    EXPECT_EQ(std::get<Secondary>(*launch).answer, Result<Json>(Json()));
    // receive_all gives "" without a failure only when the connection is closed in the normal way;
    // a reset or the hang guard running out adds a failure of its own.
    for (const auto& client : silent)
      EXPECT_EQ(client->receive_all(), "") << "a silent client is closed without a reply";
  }
  EXPECT_TRUE(log.wait_for("Single instance: a client sent no request within 2 s"));
}

// The requests a "later" handler took, as the server handed them over.
class LaterInbox {
 public:
  // The handler keeps a pointer to this inbox, so the inbox must outlive the server that gets the
  // handlers. It answers nothing itself: the request is stored, and the test decides when to begin
  // and finish it.
  InstanceHandlers with(InstanceHandlers handlers) {
    handlers["later"] = LaterHandler([this](const Json&, std::shared_ptr<LaterRequest> later) {
      const std::lock_guard lock(mutex_);
      taken_.push_back(std::move(later));
      arrived_.notify_all();
    });
    return handlers;
  }

  // The next request taken, waiting for it within the hang guard.
  std::shared_ptr<LaterRequest> next() {
    // The condition is checked before waiting, so a request that arrived before this call is not
    // missed.
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::seconds(kHangGuardSeconds),
                           [&] { return next_ < taken_.size(); }))
      return nullptr;
    // The inbox keeps its own pointer as well, so a request lives on after the caller has dropped
    // the one it got here.
    return taken_[next_++];
  }

 private:
  // Guards the list and the index: the handler adds from the server's side while the test's thread
  // takes.
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::shared_ptr<LaterRequest>> taken_;
  std::size_t next_ = 0;
};

// An error reply means the request was not carried out: one given up never begins, and one that
// has begun is answered with its outcome, however long it takes.
TEST_F(SingleInstance, ARequestAnsweredLaterIsDoneOnlyWhileItsClientWaits) {
  // Declared before the server, so it is destroyed after it and the handler never meets a dead
  // inbox.
  LaterInbox inbox;
  auto claimed = claim_instance(dir_, kShow, inbox.with(recorder_.handlers()));
  ASSERT_TRUE(claimed && std::holds_alternative<InstanceServer>(*claimed));
  constexpr std::string_view kLater = "{\"request\":\"later\"}\n";

  {
    SCOPED_TRACE("a client that has gone before its request begins");
    std::shared_ptr<LaterRequest> later;
    {
      // The inner block closes this client once its request has been taken but not begun; `later`
      // is declared outside to outlive it.
      RawClient gone(socket_path());
      gone.send_all(kLater);
      later = inbox.next();
      ASSERT_TRUE(later);
    }
    // Answered after the server has seen the hang-up, which came first.
    EXPECT_EQ(send_instance_request(dir_, kShow), Result<Json>(Json()));
    // False tells the caller not to do the work, because nobody is left to hear the outcome.
    EXPECT_FALSE(later->begin());
  }
  {
    SCOPED_TRACE("a request that begins in time, and one that does not");
    // This request is sent first, so its own 4 s have also passed by the time the second client is
    // refused.
    RawClient begun_client(socket_path());
    begun_client.send_all(kLater);
    const auto begun = inbox.next();
    ASSERT_TRUE(begun);
    // Beginning in time settles it: from here on the client waits for finish, and the 4 s no
    // longer apply.
    EXPECT_TRUE(begun->begin());
    RawClient waiting_client(socket_path());
    waiting_client.send_all(kLater);
    const auto waiting = inbox.next();
    ASSERT_TRUE(waiting);
    // Blocks until the server gives the second request up, which is also the delay that the first
    // one needs.
    EXPECT_EQ(waiting_client.receive_all(),
              R"({"ok":false,"error":"Tamboro is busy: the request did not begin within 4 s and )"
              R"(was not carried out"})"
              "\n");
    // The client has already been told that nothing was done, so a late begin must fail or the
    // reply would be untrue.
    EXPECT_FALSE(waiting->begin());
    // Past its own 4 s, the request that began is still answered with what it did.
    begun->finish(Json("done"));
    EXPECT_EQ(begun_client.receive_all(), "{\"ok\":true,\"result\":\"done\"}\n");
  }
}

TEST_F(SingleInstance, AfterThePrimaryEndsItsSocketIsGoneAndTheNextLaunchIsPrimary) {
  {
    // The inner block ends the server's life, and with it the service on this folder.
    const auto first = become_primary();
    ASSERT_TRUE(first);
    EXPECT_TRUE(fs::exists(socket_path()));
  }
  // symlink_status looks at the entry itself, so a dangling link left in the socket's place would
  // count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path())));
  // No value means there was nobody to ask, which differs from a running copy that answers with an
  // error.
  EXPECT_FALSE(send_instance_request(dir_, kShow).has_value()) << "no copy is running";
  const auto next = become_primary();
  ASSERT_TRUE(next);
  EXPECT_EQ(send_instance_request(dir_, kShow), Result<Json>(Json()));
}

TEST_F(SingleInstance, WhateverACrashedCopyLeftAtTheSocketIsReplaced) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& socket_path)> leave;
  };
  // Each leftover would make a plain bind fail, since bind refuses a path that already has an
  // entry, a dangling link included. The claim has to clear the place first.
  const std::vector<Case> cases = {
      {"a socket nobody listens on",
       [](const fs::path& path) {
         // Closed when the lambda ends, but closing a bound Unix socket does not remove its file,
         // so the file stays behind as after a crash.
         UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
         const sockaddr_un address = address_of(path);
         ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                   0);
         ASSERT_EQ(::listen(fd.get(), 1), 0);
       }},
      {"a plain file", [](const fs::path& path) { write_file(path, "junk"); }},
      {"a dangling symbolic link",
       [](const fs::path& path) { fs::create_symlink(path.parent_path() / "gone", path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    write_file(dir_ / "instance.lock", "");  // unlocked, as the kernel leaves it
    c.leave(socket_path());
    // Holding the lock decides who is primary, not the presence of files: the lock file and the
    // leftover are both there, and the claim must still succeed.
    const auto server = become_primary();
    ASSERT_TRUE(server);
    EXPECT_EQ(send_instance_request(dir_, kShow), Result<Json>(Json()));
  }
}

// A pipe whose ends close with it.
struct Pipe {
  Pipe() {
    std::array<int, 2> fds{};
    // A constructor cannot use ASSERT, which returns from the function, so a failure here ends the
    // process.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) std::abort();
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
  }
  UniqueFd read_end{-1};
  UniqueFd write_end{-1};
};

// Reads one byte, waiting no longer than the hang guard; nothing at the end of data or time-out.
std::optional<char> read_byte(int fd) {
  pollfd ready{fd, POLLIN, 0};
  char byte = 0;
  // poll bounds the wait, which read alone would not. When all writers have gone poll reports the
  // pipe ready and read returns 0, which also gives nothing.
  if (::poll(&ready, 1, kHangGuardSeconds * 1000) != 1 || ::read(fd, &byte, 1) != 1)
    return std::nullopt;
  return byte;
}

TEST_F(SingleInstance, ManyLaunchesAtTheSameMomentLeaveExactlyOnePrimary) {
  constexpr int kLaunches = 6;
  // Closing the writing end of `go` starts all launches together, `outcomes` carries one letter
  // from each, and closing `finish` lets the primary leave.
  Pipe go, outcomes, finish;
  std::vector<pid_t> children;
  for (int i = 0; i < kLaunches; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid > 0) {
      children.push_back(pid);
      continue;
    }
    // The launch: waits for the start, claims, says how it went; a primary serves until told.
    go.write_end.close_now();
    // The reader sees the end of data only when the last writer has closed. A launch that kept its
    // inherited copy of these ends would wait on itself for ever.
    finish.write_end.close_now();
    char byte;
    (void)!::read(go.read_end.get(), &byte, 1);  // the end of data is the start signal
    auto shows = std::make_shared<int>(0);       // touched only on the primary's server thread
    InstanceHandlers handlers = {
        {"show",
         [shows](const Json&) -> Result<Json> {
           ++*shows;
           return Json();
         }},
        {"count", [shows](const Json&) -> Result<Json> { return *shows; }},
    };
    auto claimed = claim_instance(dir_, kShow, std::move(handlers));
    const bool primary = claimed && std::holds_alternative<InstanceServer>(*claimed);
    // E is a claim that failed, P the primary, S a launch whose request was answered, and F one
    // that found a primary but got another answer.
    const char outcome = !claimed                                                       ? 'E'
                         : primary                                                      ? 'P'
                         : std::get<Secondary>(*claimed).answer == Result<Json>(Json()) ? 'S'
                                                                                        : 'F';
    (void)!::write(outcomes.write_end.get(), &outcome, 1);
    // The primary must keep serving until the parent has counted, or a slow launch could find the
    // folder free and become a second primary. _exit then skips the destructors of the copied
    // fixture.
    if (primary) (void)!::read(finish.read_end.get(), &byte, 1);
    ::_exit(0);
  }
  go.write_end.close_now();
  // With the parent's own copy closed, launches that die without a word end the reading below at
  // once and not by the hang guard.
  outcomes.write_end.close_now();

  std::string seen;
  for (int i = 0; i < kLaunches; ++i) {
    const auto outcome = read_byte(outcomes.read_end.get());
    if (!outcome) break;
    seen.push_back(*outcome);
  }
  // Of 6 launches, 1 must be P and 5 S. The primary's own request does not pass through its
  // handler, so "count" must answer 5 as well.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 'P'), 1) << seen;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 'S'), kLaunches - 1) << seen;
  // Every other launch's request reached the one primary.
  EXPECT_EQ(send_instance_request(dir_, {{"request", "count"}}), Result<Json>(kLaunches - 1));

  finish.write_end.close_now();
  // A missing letter may mean a launch that is stuck, and waitpid below would then never return.
  // Children not yet waited for keep their process numbers, so the signal cannot hit a stranger.
  if (seen.size() != kLaunches)
    for (const pid_t pid : children) ::kill(pid, SIGKILL);  // a launch hung: end it here
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

TEST_F(SingleInstance, ASecondLaunchGivesUpOnACopyThatNeverAnswers) {
  struct Case {
    const char* what;
    bool listens;
    std::string error;
  };
  // Without a listener there is no socket file, and connecting fails with that error. With one,
  // the kernel completes the connection from the backlog though nobody accepts it, so the launch
  // gets as far as waiting for its answer, for 5 s.
  const std::vector<Case> cases = {
      {"a copy that holds the lock but never listens", false,
       "the running copy cannot be reached: No such file or directory"},
      {"a copy that listens but never accepts", true, "the running copy did not answer within 5 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    auto lock = std::make_unique<UniqueFd>(
        ::open((dir_ / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // flock belongs to the open file and not to the process, so this lock also shuts out the claim
    // made below in the same process.
    ASSERT_EQ(::flock(lock->get(), LOCK_EX | LOCK_NB), 0);
    auto listener = std::make_unique<UniqueFd>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (c.listens) {
      const sockaddr_un address = address_of(socket_path());
      ASSERT_EQ(
          ::bind(listener->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(listener->get(), 1), 0);
    }
    std::promise<Result<std::variant<InstanceServer, Secondary>>> claimed;
    auto result = claimed.get_future();
    // On a thread of its own, so that the test can stop waiting after the hang guard if the claim
    // does not return.
    std::thread launch([&] { claimed.set_value(claim_instance(dir_, kShow, {})); });
    const bool in_time =
        result.wait_for(std::chrono::seconds(kHangGuardSeconds)) == std::future_status::ready;
    EXPECT_TRUE(in_time) << "the launch still waits";
    listener.reset();  // lets a launch that would wait for ever go on
    lock.reset();
    // Joined before any ASSERT can leave the round: the thread uses `claimed` by reference, and
    // destroying a thread not yet joined ends the program.
    launch.join();
    if (!in_time) continue;
    auto outcome = result.get();
    // The claim itself succeeds: the held lock shows that a copy exists, so the trouble is
    // reported in the Secondary's answer and no second primary starts.
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(std::holds_alternative<Secondary>(*outcome));
    EXPECT_EQ(std::get<Secondary>(*outcome).answer, Result<Json>(fail(c.error)));
  }
}

}  // namespace
}  // namespace tamboro::testing

#include "app/page_commands.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "app/commands.h"
#include "util/text.h"

namespace tamboro {
namespace {

using Clock = std::chrono::steady_clock;

// A command that throws (out of memory, a library) answers with an error instead of ending the
// command thread, and with it every later command.
CommandReply run_guarded(AppState& app, const std::string& what,
                         const PageCommandRunner::Task& task) {
  try {
    return task(app);
  } catch (const std::exception& e) {
    return fail(what + " failed: " + e.what());
  } catch (...) {
    return fail(what + " failed");
  }
}

using Deliver = std::function<void(Result<Json>)>;

// A reply that waits for a write: whichever comes first, the write's end or the deadline, sends
// it; the other finds it sent.
struct WaitingReply {
  CommandReply reply;
  Deliver deliver;
  std::atomic<bool> sent{false};

  void send(Result<Json> answer) {
    if (!sent.exchange(true)) deliver(std::move(answer));
  }
};

struct Waiting {
  std::shared_ptr<WaitingReply> reply;
  Clock::time_point deadline;
};

// Sends the answer now, or once its write has ended; a reply still waiting at its deadline is
// kept in `waiting` for the loop to send.
void answer(CommandReply reply, Deliver deliver, std::vector<Waiting>& waiting) {
  if (!reply.written || !reply.answer) return deliver(std::move(reply.answer));
  auto pending = std::make_shared<WaitingReply>(std::move(reply), std::move(deliver));
  const StoreWrite write = pending->reply.written->write;
  write.then([pending](const Result<void>& written) {
    pending->send(answer_after_write(pending->reply, written));
  });
  if (!pending->sent) waiting.push_back(Waiting{pending, Clock::now() + kSaveWaitLimit});
}

// Sends the replies whose write is late; forgets those already sent.
void send_late_replies(std::vector<Waiting>& waiting) {
  const auto now = Clock::now();
  std::erase_if(waiting, [&](Waiting& w) {
    if (w.reply->sent) return true;
    if (w.deadline > now) return false;
    w.reply->send(answer_when_not_written(w.reply->reply));
    return true;
  });
}

}  // namespace

// The page's commands that wait, counted against the bound, and the Test Sound among them that
// has not begun, which a like one joins.
struct PageCommandRunner::Queue {
  struct Joined {
    Json args;
    std::vector<Reply> replies;  // complete once the command has begun
  };
  std::mutex mutex;
  int waiting = 0;
  std::shared_ptr<Joined> test_sound;
};

Result<PageCommandRunner> PageCommandRunner::start(AppState& app) {
  auto worker = Worker<Call>::start("tamboro-cmd", [&app](Receiver<Call> calls) {
    std::vector<Waiting> waiting;
    std::vector<Call> later;  // work whose time has not come, the earliest first
    // Runs a call and sends its answer: to the page's reply on the GUI thread, or to the task's
    // `done`; a task with neither is answered to no one.
    const auto run_call = [&app, &waiting](Call call) {
      CommandReply reply = run_guarded(app, call.what, call.task);
      if (call.done) return answer(std::move(reply), std::move(call.done), waiting);
      if (!call.reply) return;
      answer(
          std::move(reply),
          [shell = app.shell, reply = std::move(call.reply)](Result<Json> result) {
            shell->post([reply, result = std::move(result)] { reply(result); });
          },
          waiting);
    };
    for (;;) {
      std::optional<Clock::time_point> wake;
      if (!waiting.empty()) wake = waiting.front().deadline;  // deadlines come in order
      if (!later.empty() && (!wake || later.front().at < *wake)) wake = later.front().at;
      std::optional<Call> call = wake ? calls.recv_until(*wake) : calls.recv();
      send_late_replies(waiting);
      if (call) {
        if (call->at > Clock::now()) {
          // After every call of the same time: work due together runs in the order it came.
          const auto at = std::ranges::upper_bound(later, call->at, {}, &Call::at);
          later.insert(at, std::move(*call));
        } else {
          run_call(std::move(*call));
        }
      } else if (calls.closed()) {
        break;
      }
      while (!later.empty() && later.front().at <= Clock::now()) {
        Call due = std::move(later.front());
        later.erase(later.begin());
        run_call(std::move(due));
      }
    }
  });
  if (!worker) return fail(worker.error());
  PageCommandRunner runner;
  runner.worker_ = std::move(*worker);
  runner.queue_ = std::make_shared<Queue>();
  app.command_thread = [sender = runner.worker_.sender().weak()](
                           std::string what, Clock::time_point at, Task task, Done done) {
    sender.send(Call{std::move(what), std::move(task), nullptr, std::move(done), at});
  };
  return runner;
}

Result<void> PageCommandRunner::submit(std::string name, Json args, Reply reply) const {
  std::unique_lock lock(queue_->mutex);
  const bool test_sound = name == "test_sound";
  if (test_sound && queue_->test_sound && queue_->test_sound->args == args) {
    queue_->test_sound->replies.push_back(std::move(reply));
    return {};
  }
  if (queue_->waiting >= kMaxQueuedCommands)
    return fail("Tamboro is busy: " + std::to_string(kMaxQueuedCommands) +
                " commands of the settings window are waiting; " + quote_excerpt(name) +
                " was not carried out");
  ++queue_->waiting;
  // A Test Sound waits as one the next may join: its reply answers all of them.
  std::shared_ptr<Queue::Joined> joined;
  if (test_sound) {
    joined = std::make_shared<Queue::Joined>(Queue::Joined{args, {std::move(reply)}});
    queue_->test_sound = joined;
    reply = [joined](const Result<Json>& result) {
      for (const Reply& each : joined->replies)
        if (each) each(result);
    };
  }
  lock.unlock();

  std::string what = "Command '" + name + "'";
  Task task = [name = std::move(name), args = std::move(args), queue = queue_,
               joined = std::move(joined)](AppState& app) {
    {
      std::lock_guard begun(queue->mutex);
      --queue->waiting;
      if (joined && queue->test_sound == joined) queue->test_sound.reset();
    }
    return run_command(app, name, args);
  };
  worker_.sender().send(Call{std::move(what), std::move(task), std::move(reply), nullptr});
  return {};
}

void PageCommandRunner::run(std::string what, Task task, Done done) const {
  worker_.sender().send(Call{std::move(what), std::move(task), nullptr, std::move(done)});
}

}  // namespace tamboro

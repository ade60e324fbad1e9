#include "app/page_commands.h"

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "app/commands.h"

namespace tamboro {
namespace {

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
  std::chrono::steady_clock::time_point deadline;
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
  if (!pending->sent)
    waiting.push_back(Waiting{pending, std::chrono::steady_clock::now() + kSaveWaitLimit});
}

// Sends the replies whose write is late; forgets those already sent.
void send_late_replies(std::vector<Waiting>& waiting) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(waiting, [&](Waiting& w) {
    if (w.reply->sent) return true;
    if (w.deadline > now) return false;
    w.reply->send(answer_when_not_written(w.reply->reply));
    return true;
  });
}

}  // namespace

Result<PageCommandRunner> PageCommandRunner::start(AppState& app) {
  auto worker = Worker<Call>::start("tamboro-cmd", [&app](Receiver<Call> calls) {
    std::vector<Waiting> waiting;
    for (;;) {
      std::optional<Call> call;
      if (waiting.empty()) {
        call = calls.recv();
      } else {
        call = calls.recv_until(waiting.front().deadline);  // deadlines come in order
      }
      send_late_replies(waiting);
      if (!call) {
        if (calls.closed()) break;
        continue;
      }
      CommandReply reply = run_guarded(app, call->what, call->task);
      if (call->done) {
        answer(std::move(reply), std::move(call->done), waiting);
        continue;
      }
      answer(
          std::move(reply),
          [shell = app.shell, reply = std::move(call->reply)](Result<Json> result) {
            shell->post([reply, result = std::move(result)] {
              if (reply) reply(result);
            });
          },
          waiting);
    }
  });
  if (!worker) return fail(worker.error());
  PageCommandRunner runner;
  runner.worker_ = std::move(*worker);
  return runner;
}

void PageCommandRunner::submit(std::string name, Json args, Reply reply) const {
  std::string what = "Command '" + name + "'";
  Task task = [name = std::move(name), args = std::move(args)](AppState& app) {
    return run_command(app, name, args);
  };
  worker_.sender().send(Call{std::move(what), std::move(task), std::move(reply), nullptr});
}

void PageCommandRunner::run(std::string what, Task task, Done done) const {
  worker_.sender().send(Call{std::move(what), std::move(task), nullptr, std::move(done)});
}

}  // namespace tamboro

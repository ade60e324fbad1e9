#pragma once
// A worker thread and the one way it ends.
//
// A worker is one named thread that owns its state and reads an unbounded channel (channel.h).
// `Worker` is its owner: move-only, it starts the thread and keeps one sender. Everyone else holds
// copies of that sender, usually inside a cheap `...Handle`. The thread ends once the last sender
// is gone and its queue is drained; destroying the owner gives up the owner's sender and then
// waits for the thread. So an owner must outlive nothing that still holds a sender to it: owners
// are destroyed in the order that lets each thread's last senders go first.
//
// Threads: `start`, `stop` and the destructor run on the owning thread, never on the worker's own
// thread. `sender` may be called from any thread while the owner lives.

#include <pthread.h>

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "util/channel.h"
#include "util/result.h"

namespace tamboro {

// The texts of a request that found no worker, and of one the worker dropped without answering.
inline constexpr std::string_view kSendError = "sending on a closed channel";
inline constexpr std::string_view kRecvError = "receiving on a closed channel";

template <class Cmd>
class Worker {
 public:
  using Body = std::move_only_function<void(Receiver<Cmd> commands)>;

  // Starts the thread, named `name` as the system shows it (at most 15 characters), running
  // `body` with the receiving end. Fails with the system's text when no thread can be started.
  static Result<Worker> start(std::string name, Body body) {
    auto [sender, receiver] = make_channel<Cmd>();
    Worker worker;
    try {
      worker.thread_ = std::thread([name = std::move(name), body = std::move(body),
                                    receiver = std::move(receiver)]() mutable {
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        body(std::move(receiver));
      });
    } catch (const std::system_error& e) {
      return fail(std::string(e.what()));
    }
    worker.sender_ = std::move(sender);
    return worker;
  }

  Worker() = default;  // owns no thread
  Worker(Worker&&) noexcept = default;
  Worker& operator=(Worker&& other) noexcept {
    if (this != &other) {
      stop();
      sender_ = std::move(other.sender_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { stop(); }

  // A new sender to the thread; one whose sends are dropped once the owner has stopped.
  Sender<Cmd> sender() const { return sender_; }

  // Gives up the owner's sender and waits for the thread to end. Safe to call twice.
  void stop() noexcept {
    sender_ = Sender<Cmd>(nullptr);
    if (thread_.joinable()) thread_.join();
  }

 private:
  Sender<Cmd> sender_{nullptr};  // empty once stopped
  std::thread thread_;
};

// Sends a command that carries a one-shot reply (made by `make_cmd` from the reply's sending end)
// and waits for the answer without a time-out. Fails with kSendError when the worker has ended
// and with kRecvError when it dropped the command unanswered.
template <class Answer, class Cmd, class MakeCmd>
Result<Answer> request(const Sender<Cmd>& sender, MakeCmd&& make_cmd) {
  auto [reply, answer] = make_oneshot<Answer>();
  if (!sender.send(make_cmd(std::move(reply)))) return fail(std::string(kSendError));
  std::optional<Answer> got = answer.recv();
  if (!got) return fail(std::string(kRecvError));
  return std::move(*got);
}

}  // namespace tamboro

#pragma once
// An unbounded multi-producer, single-consumer channel, and a one-shot reply.
//
// Senders are cheap to copy; the channel counts them. A send never blocks. Once the receiver is
// gone, sends are dropped. Once the last sender is gone and the queue is drained, `recv` returns
// nothing, which is how a worker thread learns that it should end.
//
// A one-shot reply carries exactly one answer back to a waiting requester. A sender dropped
// without answering breaks the promise, and the waiting side sees "no answer".
//
// A receiver that also waits on something else (a device, a timer) sets a waker: it is called on
// every send and when the last sender goes, so that wait can end and the channel be looked at.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tamboro {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::function<void()> waker;  // called under `mutex`, so it is never called once cleared

  void wake_locked() {
    if (waker) waker();
  }
};
}  // namespace detail

template <class T>
class WeakSender;

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // A sender that does not count towards keeping the channel open.
  WeakSender<T> weak() const { return WeakSender<T>(state_); }

  // Queues a message. Returns false (and drops the message) when the receiver is gone.
  bool send(T message) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(message));
      state_->wake_locked();
    }
    state_->ready.notify_one();
    return true;
  }

 private:
  void release() noexcept {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
      if (last) state_->wake_locked();
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A sender that does not keep the channel open: a worker can hand one to code it runs (a stream's
// error handler, say) without keeping itself alive through it. Sends are dropped once the last
// real sender is gone or the receiver has ended.
template <class T>
class WeakSender {
 public:
  explicit WeakSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  bool send(T message) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive || state_->senders == 0) return false;
      state_->queue.push_back(std::move(message));
      state_->wake_locked();
    }
    state_->ready.notify_one();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
    state_->waker = nullptr;
  }

  // Waits for the next message; nothing once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop_locked();
  }

  // Waits for the next message until `deadline`; nothing on time-out or once every sender is gone
  // and the queue is empty (`closed` tells which).
  std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_until(lock, deadline,
                             [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop_locked();
  }

  // Takes the next message if one is queued, without waiting.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    return pop_locked();
  }

  // A sender to this very channel that does not keep it open: how a worker hands its own address
  // to code it runs.
  WeakSender<T> weak_sender() const { return WeakSender<T>(state_); }

  // True once every sender is gone and the queue is empty: nothing more will ever arrive.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->queue.empty();
  }

  // Sets (or, with an empty function, clears) the waker. It must not touch the channel. Clear it
  // before whatever it wakes is destroyed; the receiver's destructor clears it too.
  void set_waker(std::function<void()> waker) {
    std::lock_guard lock(state_->mutex);
    state_->waker = std::move(waker);
  }

 private:
  std::optional<T> pop_locked() {
    if (state_->queue.empty()) return std::nullopt;
    T message = std::move(state_->queue.front());
    state_->queue.pop_front();
    return message;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool closed = false;  // answered or broken
};
}  // namespace detail

template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      close(std::nullopt);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { close(std::nullopt); }

  // Answers the request; only the first answer counts.
  void send(T value) { close(std::move(value)); }

 private:
  void close(std::optional<T> value) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->closed) {
        state_->value = std::move(value);
        state_->closed = true;
      }
    }
    state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;
  ReplyReceiver(const ReplyReceiver&) = delete;
  ReplyReceiver& operator=(const ReplyReceiver&) = delete;

  // Waits, without a time-out, for the answer; nothing when the promise was broken.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->closed; });
    return std::move(state_->value);
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

}  // namespace tamboro

/*
 * Turns the sound server's subscription events into ArrivalNews for one handler.
 * watch_pulse_sources connects, builds the watch and subscribes, all against the same deadline;
 * after that libpulse calls state_changed and event, and both pass their news through tell. The
 * callbacks hold a bare pointer to the watch, so the destructor has to silence them and close the
 * connection before the members go.
 */
#include "platform/linux/audio/pulse_source_watch.h"

#include <pulse/context.h>
#include <pulse/subscribe.h>

#include <cstdint>
#include <string>

namespace tamboro {
namespace {

using Clock = PulseConnection::Clock;

class PulseSourceWatch final : public ArrivalWatch {
 public:
  PulseSourceWatch(std::unique_ptr<PulseConnection> connection, ArrivalHandler on_news)
      : connection_(std::move(connection)), on_news_(std::move(on_news)) {}

  ~PulseSourceWatch() override {
    {
      // The state callback stays installed, so closing_ is what keeps a disconnect during close()
      // from being told as WatchEnded.
      PulseConnection::Lock lock(*connection_);
      closing_ = true;
      pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    }
    // No handler runs once the loop thread has ended.
    connection_->close();
  }

  Result<void> subscribe(Clock::time_point deadline) {
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->context();
    // A context has one state callback, so from here on state_changed has to do the waking that
    // waiters on the connection rely on.
    pa_context_set_state_callback(context, &PulseSourceWatch::state_changed, this);
    pa_context_set_subscribe_callback(context, &PulseSourceWatch::event, this);
    // Lives on this stack frame, so no path may leave the function while the operation can still
    // call back.
    struct Answer {
      PulseConnection* connection;
      bool done = false;
      bool success = false;
    } answer{connection_.get(), false, false};
    pa_operation* operation = pa_context_subscribe(
        context,
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                            PA_SUBSCRIPTION_MASK_SERVER),
        [](pa_context*, int success, void* data) {
          auto* answer = static_cast<Answer*>(data);
          answer->done = true;
          answer->success = success != 0;
          answer->connection->wake();
        },
        &answer);
    if (operation == nullptr) return fail(connection_->error_text());
    // True also when the connection was lost while waiting, which is why connected() and success
    // are looked at again below; false means that the deadline passed.
    const bool answered =
        connection_->wait_until([&] { return answer.done || !connection_->connected(); }, deadline);
    // Cancelled, the answer's callback can no longer reach `answer` once this returns.
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!answered) return fail(std::string("the sound server did not answer"));
    if (!connection_->connected() || !answer.success) return fail(connection_->error_text());
    return {};
  }

 private:
  static void state_changed(pa_context* context, void* data) {
    auto* self = static_cast<PulseSourceWatch*>(data);
    self->connection_->wake();
    // A context can go bad more than once, as failed and then terminated; ended_ lets only the
    // first be told.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && !self->ended_) {
      self->ended_ = true;
      self->tell(ArrivalNews::WatchEnded);
    }
  }

  static void event(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* data) {
    // One number carries both parts. A new source is 0x01: facility 1 (source), kind 0 (new). A
    // changed source is 0x11: the same facility but kind 0x10, so it is not told.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool added =
        facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_NEW;
    const bool defaults = facility == PA_SUBSCRIPTION_EVENT_SERVER;
    if (added || defaults) static_cast<PulseSourceWatch*>(data)->tell(ArrivalNews::MayHaveCome);
  }

  void tell(ArrivalNews news) {
    if (closing_ || !on_news_) return;
    // An exception must not unwind into libpulse's C thread; the news is simply lost, and the
    // back-off's timer still tries.
    try {
      on_news_(news);
    } catch (...) {
    }
  }

  std::unique_ptr<PulseConnection> connection_;
  ArrivalHandler on_news_;
  // Touched on the loop thread, or under the loop's lock.
  bool ended_ = false;
  bool closing_ = false;
};

}  // namespace

Result<std::unique_ptr<ArrivalWatch>> watch_pulse_sources(ArrivalHandler on_news,
                                                          Clock::time_point deadline) {
  TAMBORO_TRY(connection, PulseConnection::connect("tamboro-micw", deadline));
  auto watch = std::make_unique<PulseSourceWatch>(std::move(*connection), std::move(on_news));
  // On failure the watch is destroyed on return, and its destructor closes the connection.
  if (auto subscribed = watch->subscribe(deadline); !subscribed) return fail(subscribed.error());
  return watch;
}

}  // namespace tamboro

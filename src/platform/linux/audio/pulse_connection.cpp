/*
 * Runs libpulse's event loop on its own thread and turns its callbacks into waits with a deadline.
 * `connect` builds the loop and the context, starts the thread, then blocks in `wait_until` until
 * the context settles; callbacks call `wake`, and the waiter re-checks its condition. The loop's
 * lock guards everything shared between the threads. Streams are released under that lock before
 * `close`, which disconnects, joins the thread and only then frees the context and the loop.
 */
#include "platform/linux/audio/pulse_connection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <cstdlib>
#include <utility>

namespace tamboro {
namespace {

// The name, id and icon a volume mixer shows for every stream of the app.
constexpr const char* kAppName = "Tamboro";
constexpr const char* kAppId = "com.tamboro.desktop";

// Lives on the stack of `wait_until`, which frees the timer before returning, so `ring` cannot
// reach a dead one.
struct Alarm {
  pa_threaded_mainloop* loop;
  bool rang = false;
};

void ring(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto* alarm = static_cast<Alarm*>(data);
  alarm->rang = true;
  pa_threaded_mainloop_signal(alarm->loop, 0);
}

}  // namespace

void name_every_sound_client() {
  // libpulse adds PULSE_PROP_<key> of the environment to every client it makes.
  ::setenv("PULSE_PROP_" PA_PROP_APPLICATION_NAME, kAppName, 0);
  ::setenv("PULSE_PROP_" PA_PROP_APPLICATION_ID, kAppId, 0);
  ::setenv("PULSE_PROP_" PA_PROP_APPLICATION_ICON_NAME, kAppId, 0);
}

// `pa_strerror` gives null for a code outside its table, so -1 becomes "error -1".
std::string pulse_error_text(int error) {
  const char* text = pa_strerror(error);
  return text != nullptr ? text : "error " + std::to_string(error);
}

Result<std::unique_ptr<PulseConnection>> PulseConnection::connect(const char* thread_name,
                                                                  Clock::time_point deadline) {
  // The constructor is private, out of reach of `make_unique`. From here on, an early return
  // destroys the object, and `close` frees whatever had been made by then.
  std::unique_ptr<PulseConnection> connection(new PulseConnection());
  connection->loop_ = pa_threaded_mainloop_new();
  if (connection->loop_ == nullptr) return fail(std::string("could not make an event loop"));
  pa_threaded_mainloop_set_name(connection->loop_, thread_name);
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kAppName);
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, kAppId);
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, kAppId);
  connection->context_ = pa_context_new_with_proplist(
      pa_threaded_mainloop_get_api(connection->loop_), kAppName, properties);
  pa_proplist_free(properties);
  if (connection->context_ == nullptr) return fail(std::string("could not make a client"));
  pa_context_set_state_callback(
      connection->context_,
      [](pa_context*, void* self) { static_cast<PulseConnection*>(self)->wake(); },
      connection.get());
  if (pa_threaded_mainloop_start(connection->loop_) < 0)
    return fail(std::string("could not start the event loop thread"));

  // The text is kept and returned after the block: a failure destroys the connection, and `close`
  // joins the loop thread, which must not happen while this thread holds the lock.
  std::string error;
  {
    Lock lock(*connection);
    pa_context* context = connection->context_;
    // Started by the session, never by us: no server there is an answer, not a wait.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error = connection->error_text();
    } else if (!connection->wait_until(
                   [&] {
                     // A refused connection ends the wait too: the state becomes failed,
                     // `wait_until` returns true, and `connected` below tells it from success.
                     const pa_context_state_t state = pa_context_get_state(context);
                     return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                   },
                   deadline)) {
      error = "the sound server did not answer";
    } else if (!connection->connected()) {
      error = connection->error_text();
    }
  }
  if (!error.empty()) return fail(std::move(error));
  return connection;
}

PulseConnection::Lock::Lock(PulseConnection& connection) : loop_(connection.loop_) {
  pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock() {
  pa_threaded_mainloop_unlock(loop_);
}

bool PulseConnection::wait_until(const std::function<bool()>& done, Clock::time_point deadline) {
  if (done()) return true;
  // Only the time left crosses over to libpulse's own clock. Rounding up keeps the timer from
  // ringing early: 400 ns left becomes 1 µs, not 0.
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  // The mainloop's wait has no time-out of its own: a timer on the loop wakes it at the deadline.
  Alarm alarm{loop_};
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(left.count()), ring, &alarm);
  if (timer == nullptr) return false;
  while (!done() && !alarm.rang) pa_threaded_mainloop_wait(loop_);
  pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  // Asked once more, so a condition met just as the alarm rang still counts as success.
  return done();
}

void PulseConnection::wake() {
  // The 0 means the loop thread does not pause for the waiter to acknowledge; the waiter goes on
  // once the callback has returned and the lock is free.
  pa_threaded_mainloop_signal(loop_, 0);
}

bool PulseConnection::connected() const {
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

Result<void> PulseConnection::wait_until_ready(pa_stream* stream, Clock::time_point deadline) {
  const bool settled = wait_until(
      [&] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      deadline);
  // False here means only that the deadline passed; a stream that failed has settled, and the next
  // line catches it.
  if (!settled) return fail(std::string("the sound server did not answer"));
  if (pa_stream_get_state(stream) != PA_STREAM_READY) return fail(error_text());
  return {};
}

std::string PulseConnection::error_text() const {
  return pulse_error_text(pa_context_errno(context_));
}

void PulseConnection::close() {
  if (loop_ == nullptr) return;
  if (context_ != nullptr) {
    // Scoped to end before the stop below: the loop thread needs this lock to finish.
    Lock lock(*this);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    // Closes the socket: nothing here waits for the server to answer.
    pa_context_disconnect(context_);
  }
  // Returns once the loop thread has ended, which it does at its next wake-up: it only polls.
  pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) pa_context_unref(context_);
  pa_threaded_mainloop_free(loop_);
  context_ = nullptr;
  loop_ = nullptr;
}

void release_stream(pa_stream*& stream) {
  if (stream == nullptr) return;
  // Handlers go first, since disconnecting changes the state and would otherwise call back into an
  // owner that may be in its destructor.
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

}  // namespace tamboro

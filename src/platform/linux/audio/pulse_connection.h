#pragma once
// A connection to the sound server (PulseAudio, or PipeWire through pipewire-pulse) on a loop
// thread of its own: libpulse's asynchronous API on a threaded mainloop. Every wait on the server
// has a deadline, and closing never waits on the server at all: the socket is closed and the loop
// thread, which only ever polls and runs callbacks, is joined.
//
// Threads: the loop thread runs libpulse's callbacks, with the loop's lock held. Any other thread
// calls into libpulse only while it holds a `Lock`. Neither a Lock nor `close` (nor destruction)
// may come from the loop thread itself.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "util/result.h"

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace tamboro {

class PulseConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects as the app ("Tamboro", with its icon) and waits until `deadline` at most for the
  // server to take the connection. `thread_name` names the loop thread. Fails with the server's
  // error text, or says that it did not answer in time. Never starts a server.
  static Result<std::unique_ptr<PulseConnection>> connect(const char* thread_name,
                                                          Clock::time_point deadline);

  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;
  ~PulseConnection() { close(); }

  // Holds the loop's lock: callbacks are not running meanwhile.
  class Lock {
   public:
    explicit Lock(PulseConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* context() const { return context_; }

  // With a Lock held: waits until `done` holds or `deadline` has passed, the lock released
  // meanwhile, and returns `done()`. Callbacks that change what `done` reads call `wake`.
  bool wait_until(const std::function<bool()>& done, Clock::time_point deadline);

  // With a Lock held: waits until `stream` is ready, or fails with the server's text (or when
  // `deadline` passes first). The stream's state callback must call `wake`.
  Result<void> wait_until_ready(pa_stream* stream, Clock::time_point deadline);

  // Wakes `wait_until`; called by callbacks on the loop thread.
  void wake();

  // Whether the server still has the connection (with a Lock held).
  bool connected() const;
  // The text of the connection's last error (with a Lock held).
  std::string error_text() const;

  // Disconnects from the server and ends the loop thread; no callback runs afterwards. Returns at
  // once whatever the server does. Closing twice does nothing.
  void close();

 private:
  PulseConnection() = default;

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// Gives the sound-server clients that libraries make in this process and in the processes it
// starts (the web view's media stack, the desktop's event sounds) the app's name, id and icon, as
// ours carry them, instead of a bare program name and no icon. A value the user set is kept. At
// the start of `main`, before any other thread runs: it changes the environment.
void name_every_sound_client();

// The text of a libpulse error code.
std::string pulse_error_text(int error);

// Detaches every handler of a stream, disconnects it and lets it go; nothing waits on the server.
// Under the connection's lock. Does nothing to a null stream, and leaves `stream` null.
void release_stream(pa_stream*& stream);

}  // namespace tamboro

#pragma once
// JSON messages, one a line, both ways over a stream socket between two of our own processes (the
// app and its settings window's process), on GLib's main loop. Main thread only.
//
// Sending never waits: what the peer has not taken yet waits in memory. A peer that lets more than
// kMaxPendingBytes pile up, or sends a line longer than kMaxMessageBytes or one that is not a JSON
// object, is cut off: the channel closes, as when the peer goes.

#include <glib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "util/json.h"
#include "util/unique_fd.h"

namespace tamboro {

class MessageChannel {
 public:
  static constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;
  static constexpr std::size_t kMaxPendingBytes = 32 * 1024 * 1024;

  // `on_message` gets each message in order; `on_closed` is called once, when the peer has gone
  // or was cut off (with the reason, empty when the peer simply closed), never from `send` or
  // the destructor. The channel may be destroyed from either callback.
  MessageChannel(UniqueFd socket, std::function<void(Json message)> on_message,
                 std::function<void(std::string reason)> on_closed);
  ~MessageChannel();
  MessageChannel(const MessageChannel&) = delete;
  MessageChannel& operator=(const MessageChannel&) = delete;

  // Queues the message; dropped once the channel has closed.
  void send(const Json& message);
  bool open() const { return socket_.get() >= 0; }

 private:
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_writable(gint fd, GIOCondition condition, gpointer self);
  // Writes what the socket takes now, and watches for room while some is left.
  void flush();
  // Stops watching and closes; `on_closed` is called from an idle source, outside any caller.
  void close(std::string reason);

  UniqueFd socket_;
  std::function<void(Json)> on_message_;
  std::function<void(std::string)> on_closed_;
  std::string received_;
  std::string pending_;
  std::size_t pending_sent_ = 0;
  guint read_watch_ = 0;
  guint write_watch_ = 0;
  guint closed_call_ = 0;
  std::string close_reason_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamboro

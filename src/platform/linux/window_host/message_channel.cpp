#include "platform/linux/window_host/message_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>

#include <memory>
#include <utility>

namespace tamboro {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// What a buffer may keep between messages; a larger one (a long message, a burst) is given back.
constexpr std::size_t kKeptCapacity = 4 * kReadChunk;

}  // namespace

MessageChannel::MessageChannel(UniqueFd socket, std::function<void(Json)> on_message,
                               std::function<void(std::string)> on_closed)
    : socket_(std::move(socket)),
      on_message_(std::move(on_message)),
      on_closed_(std::move(on_closed)) {
  const int flags = ::fcntl(socket_.get(), F_GETFL);
  ::fcntl(socket_.get(), F_SETFL, flags | O_NONBLOCK);
  read_watch_ =
      g_unix_fd_add(socket_.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                    &MessageChannel::on_readable, this);
}

MessageChannel::~MessageChannel() {
  *alive_ = false;
  if (read_watch_) g_source_remove(read_watch_);
  if (write_watch_) g_source_remove(write_watch_);
  if (closed_call_) g_source_remove(closed_call_);
}

void MessageChannel::send(const Json& message) {
  if (!open()) return;
  pending_ += dump_json(message, false);
  pending_ += '\n';
  if (pending_.size() - pending_sent_ > kMaxPendingBytes) {
    close("the other side takes no messages");
    return;
  }
  if (!write_watch_) flush();
}

void MessageChannel::flush() {
  while (pending_sent_ < pending_.size()) {
    const ssize_t sent = ::send(socket_.get(), pending_.data() + pending_sent_,
                                pending_.size() - pending_sent_, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!write_watch_)
        write_watch_ = g_unix_fd_add(socket_.get(), G_IO_OUT, &MessageChannel::on_writable, this);
      return;
    }
    if (sent < 0) {
      // A peer that has gone shows up here first, or as the end of its data: both close.
      close(errno == EPIPE || errno == ECONNRESET ? std::string() : errno_text(errno));
      return;
    }
    pending_sent_ += static_cast<std::size_t>(sent);
  }
  pending_.clear();
  pending_sent_ = 0;
  // A flood's buffer goes back once it is sent: what a burst took is not kept for good.
  if (pending_.capacity() > kKeptCapacity) pending_.shrink_to_fit();
  if (write_watch_) g_source_remove(write_watch_);
  write_watch_ = 0;
}

gboolean MessageChannel::on_writable(gint, GIOCondition, gpointer self) {
  auto* channel = static_cast<MessageChannel*>(self);
  channel->write_watch_ = 0;  // flush adds it again while the socket stays full
  channel->flush();
  return G_SOURCE_REMOVE;
}

gboolean MessageChannel::on_readable(gint, GIOCondition, gpointer self) {
  auto* channel = static_cast<MessageChannel*>(self);
  char chunk[kReadChunk];
  const ssize_t got = ::recv(channel->socket_.get(), chunk, sizeof chunk, 0);
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
    return G_SOURCE_CONTINUE;
  if (got <= 0) {
    channel->read_watch_ = 0;
    channel->close(got < 0 ? errno_text(errno) : std::string());
    return G_SOURCE_REMOVE;
  }
  channel->received_.append(chunk, static_cast<std::size_t>(got));
  // A callback may end the channel; nothing of it is touched after that.
  const std::shared_ptr<bool> alive = channel->alive_;
  const auto on_message = channel->on_message_;
  std::size_t start = 0;
  for (std::size_t end; (end = channel->received_.find('\n', start)) != std::string::npos;
       start = end + 1) {
    auto message =
        parse_json_document(std::string_view(channel->received_).substr(start, end - start));
    if (!message || !message->is_object()) {
      channel->read_watch_ = 0;
      channel->close("a message that is not a JSON object came");
      return G_SOURCE_REMOVE;
    }
    on_message(std::move(*message));
    if (!*alive) return G_SOURCE_REMOVE;
    if (!channel->open()) {
      channel->read_watch_ = 0;
      return G_SOURCE_REMOVE;
    }
  }
  channel->received_.erase(0, start);
  // Only once a long message is through: shrinking on its way in would copy it again and again.
  if (channel->received_.size() < kReadChunk && channel->received_.capacity() > kKeptCapacity)
    channel->received_.shrink_to_fit();
  if (channel->received_.size() > kMaxMessageBytes) {
    channel->read_watch_ = 0;
    channel->close("a message longer than the limit came");
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void MessageChannel::close(std::string reason) {
  if (!open()) return;
  if (read_watch_) g_source_remove(read_watch_);
  if (write_watch_) g_source_remove(write_watch_);
  read_watch_ = write_watch_ = 0;
  socket_ = UniqueFd(-1);
  close_reason_ = std::move(reason);
  closed_call_ = g_idle_add(
      [](gpointer self) -> gboolean {
        auto* channel = static_cast<MessageChannel*>(self);
        channel->closed_call_ = 0;
        const auto on_closed = std::move(channel->on_closed_);
        if (on_closed) on_closed(std::move(channel->close_reason_));
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace tamboro

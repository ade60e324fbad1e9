#include "platform/linux/instance/instance_clients.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/instance/line_socket.h"
#include "util/log.h"
#include "util/text.h"

namespace tamboro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxClients = 8;
// A client's time to send its line, and again to take the reply.
constexpr auto kRequestTime = 2s;
// A request handed to later work must begin within this, or it is given up.
constexpr auto kBeginTime = 4s;
// Lines about misbehaving peers, which a peer could otherwise repeat without end.
constexpr auto kPeerLogGap = 60s;

class LogLimiter {
 public:
  void log(std::string_view line) {
    const auto now = Clock::now();
    if (last_ && now - *last_ < kPeerLogGap) return;
    last_ = now;
    log_line(line);
  }

 private:
  std::optional<Clock::time_point> last_;
};

Json error_reply(std::string text) {
  return Json{{"ok", false}, {"error", std::move(text)}};
}

Json reply_of(Result<Json> result) {
  if (!result) return error_reply(std::move(result.error()));
  Json reply = {{"ok", true}};
  if (!result->is_null()) reply["result"] = std::move(*result);
  return reply;
}

enum class Phase { reading, waiting, writing };

struct Client {
  explicit Client(UniqueFd connection) : fd(std::move(connection)) {}

  UniqueFd fd;
  Phase phase = Phase::reading;
  // Reading or writing: when its time is up. Waiting: when its request must have begun.
  Deadline deadline = Clock::now() + kRequestTime;
  std::string buffer;  // the request so far, or the reply
  std::size_t sent = 0;
  std::shared_ptr<LaterRequest> later;
};

void start_reply(Client& client, const Json& reply) {
  client.buffer = dump_json(reply, false);
  client.buffer.push_back('\n');
  client.sent = 0;
  client.later.reset();
  client.phase = Phase::writing;
  client.deadline = Clock::now() + kRequestTime;
}

class Loop {
 public:
  Loop(int listener, std::shared_ptr<const UniqueFd> wake, const InstanceHandlers& handlers)
      : listener_(listener), wake_(std::move(wake)), handlers_(handlers) {}

  ~Loop() {
    for (Client& client : clients_)
      if (client.later) client.later->give_up();
  }

  void run_once() {
    std::vector<pollfd> fds = {{wake_->get(), POLLIN, 0}};
    const bool accepting = clients_.size() < kMaxClients && Clock::now() >= accept_after_;
    fds.push_back({accepting ? listener_ : -1, POLLIN, 0});
    for (const Client& client : clients_)
      fds.push_back({client.fd.get(),
                     static_cast<short>(client.phase == Phase::reading   ? POLLIN
                                        : client.phase == Phase::writing ? POLLOUT
                                                                         : 0),
                     0});
    if (::poll(fds.data(), fds.size(), poll_timeout()) < 0) return;  // EINTR; nothing else fails
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(wake_->get(), &count, sizeof count);
    }
    // Only the clients polled above: those accepted below have no events yet.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      Client& client = clients_[i];
      const short events = fds[i + 2].revents;
      if ((events != 0 && !serve(client, events)) || !move_on(client)) continue;
      if (i != kept) clients_[kept] = std::move(client);
      ++kept;
    }
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(kept), clients_.end());
    if (fds[1].revents != 0) accept_clients();
  }

 private:
  int poll_timeout() const {
    std::optional<Deadline> first;
    if (clients_.size() < kMaxClients && Clock::now() < accept_after_) first = accept_after_;
    for (const Client& client : clients_)
      if (!first || client.deadline < *first) first = client.deadline;
    if (!first || *first == Deadline::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*first - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
  }

  void accept_clients() {
    while (clients_.size() < kMaxClients) {
      UniqueFd fd(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (fd.get() < 0) {
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return;
        // Out of descriptors or memory: the connection stays queued, so wait instead of spinning.
        log_line("Single instance: cannot accept a connection: " + errno_text(errno));
        accept_after_ = Clock::now() + 1s;
        return;
      }
      // The folder already keeps other users out; this holds even if its mode were loosened.
      if (const auto uid = peer_uid(fd.get()); !uid || *uid != ::geteuid()) {
        refusals_.log("Single instance: refused a connection from " +
                      (uid ? "user " + std::to_string(*uid) : std::string("an unknown user")));
        continue;
      }
      clients_.emplace_back(std::move(fd));
    }
  }

  // Handles what poll reported for a client; false when it is done with.
  bool serve(Client& client, short events) {
    switch (client.phase) {
      case Phase::reading:
        return read_request(client);
      case Phase::writing:
        return write_reply(client);
      case Phase::waiting:
        // The client hung up before its answer: a request that has not begun never will.
        if ((events & (POLLHUP | POLLERR)) == 0) return true;
        client.later->give_up();
        return false;
    }
    return false;
  }

  bool read_request(Client& client) {
    std::array<char, 4096> chunk;
    for (;;) {
      const ssize_t n = ::recv(client.fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (n > 0) {
        const std::string_view got(chunk.data(), static_cast<std::size_t>(n));
        const std::size_t newline = got.find('\n');
        client.buffer.append(got.substr(0, newline));
        if (client.buffer.size() > kMaxLineBytes) {
          start_reply(client, error_reply("a request is at most " + std::to_string(kMaxLineBytes) +
                                          " bytes"));
          return true;
        }
        if (newline != std::string_view::npos) return take_request(client);
        continue;
      }
      if (n == 0) return !client.buffer.empty() && take_request(client);
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }

  bool take_request(Client& client) {
    const std::string line = std::exchange(client.buffer, {});
    auto request = parse_json_document(line);
    if (!request) return reply(client, error_reply("malformed request: " + request.error()));
    const auto name = request->is_object() ? request->find("request") : request->end();
    if (name == request->end() || !name->is_string())
      return reply(client, error_reply("a request is an object whose \"request\" field names it"));
    const auto& text = name->get_ref<const std::string&>();
    const auto handler = handlers_.find(text);
    if (handler == handlers_.end())
      return reply(client, error_reply("unknown request " + quote_excerpt(text)));
    if (const auto* now = std::get_if<NowHandler>(&handler->second)) {
      Result<Json> result;
      try {
        result = (*now)(*request);
      } catch (const std::exception& e) {  // a handler's slip must not end the server
        result = fail(e.what());
      }
      return reply(client, reply_of(std::move(result)));
    }
    auto later = std::make_shared<LaterRequest>([wake = wake_] {
      const std::uint64_t one = 1;
      (void)!::write(wake->get(), &one, sizeof one);  // a full counter still wakes: nothing lost
    });
    try {
      std::get<LaterHandler>(handler->second)(*request, later);
    } catch (const std::exception& e) {
      later->give_up();  // whatever the handler queued before it slipped must not run
      return reply(client, error_reply(e.what()));
    }
    client.later = std::move(later);
    client.phase = Phase::waiting;
    client.deadline = Clock::now() + kBeginTime;
    return true;
  }

  // Starts the reply and sends what the socket takes at once: a reply the handler's own work
  // would race (a "quit" ends the app, and this thread with it) is out before the next poll.
  bool reply(Client& client, const Json& reply) {
    start_reply(client, reply);
    return write_reply(client);
  }

  bool write_reply(Client& client) {
    while (client.sent < client.buffer.size()) {
      const ssize_t n = ::send(client.fd.get(), client.buffer.data() + client.sent,
                               client.buffer.size() - client.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        client.sent += static_cast<std::size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      log_line("Single instance: could not send a reply: " + errno_text(errno));
      return false;
    }
    return false;  // all sent: closing the connection ends the reply
  }

  // Takes an answer that has come and acts on a deadline that has passed; false when the client
  // is done with.
  bool move_on(Client& client) {
    if (client.phase == Phase::waiting)
      if (auto answer = client.later->take_answer()) return reply(client, reply_of(*answer));
    if (Clock::now() < client.deadline) return true;
    switch (client.phase) {
      case Phase::reading:
        slow_clients_.log("Single instance: a client sent no request within 2 s");
        return false;
      case Phase::writing:
        slow_clients_.log("Single instance: a client did not take its reply within 2 s");
        return false;
      case Phase::waiting:
        if (client.later->give_up())
          return reply(client, error_reply("Tamboro is busy: the request did not begin within 4 s "
                                           "and was not carried out"));
        client.deadline = Deadline::max();  // it has begun: its answer comes when it is done
        return true;
    }
    return false;
  }

  int listener_;
  std::shared_ptr<const UniqueFd> wake_;
  const InstanceHandlers& handlers_;
  std::vector<Client> clients_;
  Deadline accept_after_{};
  LogLimiter refusals_;
  LogLimiter slow_clients_;
};

}  // namespace

LaterRequest::LaterRequest(std::function<void()> wake_server)
    : wake_server_(std::move(wake_server)) {}

bool LaterRequest::begin() {
  const std::lock_guard lock(mutex_);
  if (stage_ == Stage::given_up) return false;
  stage_ = Stage::begun;
  return true;
}

void LaterRequest::finish(Result<Json> answer) {
  {
    const std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    answer_ = std::move(answer);
  }
  wake_server_();
}

bool LaterRequest::give_up() {
  const std::lock_guard lock(mutex_);
  if (stage_ == Stage::waiting) stage_ = Stage::given_up;
  return stage_ == Stage::given_up;
}

std::optional<Result<Json>> LaterRequest::take_answer() {
  const std::lock_guard lock(mutex_);
  return std::exchange(answer_, std::nullopt);
}

void serve_instance_clients(Receiver<StopServing>& stop, int listener,
                            const std::shared_ptr<const UniqueFd>& wake,
                            const InstanceHandlers& handlers) {
  stop.set_waker([wake] {
    const std::uint64_t one = 1;
    (void)!::write(wake->get(), &one, sizeof one);
  });
  Loop loop(listener, wake, handlers);
  while (!stop.closed()) loop.run_once();
}

}  // namespace tamboro

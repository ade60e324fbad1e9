#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

#include "platform/linux/line_socket.h"
#include "util/app_dirs.h"
#include "util/log.h"
#include "util/unique_fd.h"
#include "util/worker.h"

namespace tamboro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLockName = "instance.lock";
constexpr std::string_view kSocketName = "instance.sock";
constexpr int kBacklog = 16;
// A connected client's time to send its line, and again to take the reply.
constexpr auto kRequestTime = 2s;
// How long a primary may hold the lock before it listens (it is starting), and a secondary's
// whole wait for a reply.
constexpr auto kListenTime = 3s;
constexpr auto kReplyTime = 5s;

// The server thread takes no commands: its channel only tells it when the owner is gone.
struct Stop {};

Result<void> prepare_private_dir(const std::filesystem::path& dir) {
  std::error_code ignored;  // a parent that cannot be made shows up as mkdir's failure below
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ignored);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create the folder " + dir.string() + ": " + errno_text(errno));
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0)
    return fail("cannot read the folder " + dir.string() + ": " + errno_text(errno));
  if (S_ISLNK(info.st_mode)) return fail(dir.string() + " is a symbolic link, not a folder");
  if (!S_ISDIR(info.st_mode)) return fail(dir.string() + " is not a folder");
  // The checks that matter are made on the opened folder, so it cannot be swapped after them.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0)
    return fail("cannot open the folder " + dir.string() + ": " + errno_text(errno));
  if (info.st_uid != ::geteuid())
    return fail("the folder " + dir.string() + " belongs to user " + std::to_string(info.st_uid));
  if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
    return fail("cannot make the folder " + dir.string() + " private: " + errno_text(errno));
  return {};
}

Json error_reply(std::string text) {
  return Json{{"ok", false}, {"error", std::move(text)}};
}

Json answer(std::string_view line, const InstanceHandlers& handlers) {
  auto request = parse_json_document(line);
  if (!request) return error_reply("malformed request: " + request.error());
  const auto name = request->is_object() ? request->find("request") : request->end();
  if (name == request->end() || !name->is_string())
    return error_reply("a request is an object whose \"request\" field names it");
  const auto& text = name->get_ref<const std::string&>();
  const auto handler = handlers.find(text);
  if (handler == handlers.end()) return error_reply("unknown request \"" + text + "\"");
  Result<Json> result;
  try {
    result = handler->second(*request);
  } catch (const std::exception& e) {  // a handler's slip must not end the server
    result = fail(e.what());
  }
  if (!result) return error_reply(std::move(result.error()));
  Json reply = {{"ok", true}};
  if (!result->is_null()) reply["result"] = std::move(*result);
  return reply;
}

void serve_client(UniqueFd client, int wake_fd, const InstanceHandlers& handlers) {
  // The folder already keeps other users out; this holds even if its mode were loosened.
  if (const auto uid = peer_uid(client.get()); !uid || *uid != ::geteuid()) {
    log_line("Single instance: refused a connection from " +
             (uid ? "user " + std::to_string(*uid) : std::string("an unknown user")));
    return;
  }
  LineRead read = read_line(client.get(), Clock::now() + kRequestTime, wake_fd);
  Json reply;
  switch (read.end) {
    case LineEnd::line:
      reply = answer(read.text, handlers);
      break;
    case LineEnd::too_long:
      reply = error_reply("a request is at most " + std::to_string(kMaxLineBytes) + " bytes");
      break;
    case LineEnd::timed_out:
      log_line("Single instance: a client sent no request within 2 s");
      return;
    case LineEnd::closed:
    case LineEnd::interrupted:
    case LineEnd::failed:
      return;
  }
  if (auto sent =
          write_line(client.get(), dump_json(reply, false), Clock::now() + kRequestTime, wake_fd);
      !sent)
    log_line("Single instance: could not send a reply: " + sent.error());
}

void drain(int event_fd) {
  std::uint64_t count = 0;
  (void)!::read(event_fd, &count, sizeof count);
}

void serve(Receiver<Stop>& commands, int listener, int wake_fd, const InstanceHandlers& handlers) {
  commands.set_waker([wake_fd] {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);  // a full counter is still readable: nothing lost
  });
  while (!commands.closed()) {
    std::array<pollfd, 2> fds = {pollfd{wake_fd, POLLIN, 0}, pollfd{listener, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR; nothing else can fail here
    if (fds[0].revents != 0) {
      drain(wake_fd);
      continue;
    }
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client >= 0) {
      serve_client(UniqueFd(client), wake_fd, handlers);
    } else if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
      // Out of descriptors or memory: the connection stays queued, so wait instead of spinning.
      log_line("Single instance: cannot accept a connection: " + errno_text(errno));
      pollfd wake = {wake_fd, POLLIN, 0};
      ::poll(&wake, 1, 1000);
    }
  }
}

Result<Json> exchange(UniqueFd connection, const Json& request) {
  const Deadline deadline = Clock::now() + kReplyTime;
  if (const auto uid = peer_uid(connection.get()); !uid || *uid != ::geteuid())
    return fail("the instance socket belongs to another user");
  if (auto sent = write_line(connection.get(), dump_json(request, false), deadline, -1); !sent)
    return fail("cannot send the request to the running copy: " + sent.error());
  const LineRead read = read_line(connection.get(), deadline, -1);
  switch (read.end) {
    case LineEnd::line:
      break;
    case LineEnd::closed:
      return fail("the running copy closed the connection without a reply");
    case LineEnd::timed_out:
      return fail("the running copy did not answer within 5 s");
    case LineEnd::too_long:
      return fail("the running copy's reply is longer than " + std::to_string(kMaxLineBytes) +
                  " bytes");
    case LineEnd::interrupted:
    case LineEnd::failed:
      return fail("no reply from the running copy: " + errno_text(read.error));
  }
  const auto reply = parse_json_document(read.text);
  if (!reply || !reply->is_object() || !reply->contains("ok") || !(*reply)["ok"].is_boolean())
    return fail("the running copy sent an unreadable reply");
  if ((*reply)["ok"].get<bool>()) return reply->value("result", Json());
  const auto error = reply->find("error");
  return fail(error != reply->end() && error->is_string() ? error->get<std::string>()
                                                          : "the running copy refused the request");
}

// The errors of a connect that may pass once a starting primary listens, or an ending one is gone.
bool worth_retrying(int error) {
  return error == ENOENT || error == ECONNREFUSED || error == EAGAIN;
}

}  // namespace

std::optional<std::filesystem::path> instance_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    return std::filesystem::path(runtime) / kAppIdentifier;
  if (auto cache = app_cache_dir()) return *cache / "run";
  return std::nullopt;
}

struct InstanceServer::State {
  std::filesystem::path socket_path;
  UniqueFd lock;
  UniqueFd listener;
  UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  Worker<Stop> worker;  // stops before the descriptors it uses are closed

  ~State() {
    // Removed while the lock is still ours, so it is never a later primary's socket. A launch
    // from now on finds no socket and waits for the lock instead of a reply that never comes.
    ::unlink(socket_path.c_str());
    worker.stop();
  }

  // Holding `lock`: replaces whatever a crashed copy left at the socket path and starts serving.
  static Result<std::unique_ptr<State>> start(const std::filesystem::path& dir, UniqueFd lock,
                                              InstanceHandlers handlers) {
    const std::filesystem::path socket_path = dir / kSocketName;
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
      return fail("cannot remove the old " + socket_path.string() + ": " + errno_text(errno));
    auto listener = listen_unix(socket_path, kBacklog);
    if (!listener) return fail(listener.error());
    auto state = std::make_unique<State>(socket_path, std::move(lock), std::move(*listener));
    if (state->wake.get() < 0) return fail("cannot make an eventfd: " + errno_text(errno));
    auto worker = Worker<Stop>::start("tamboro-ipc",
                                      [listener = state->listener.get(), wake = state->wake.get(),
                                       handlers = std::move(handlers)](Receiver<Stop> commands) {
                                        serve(commands, listener, wake, handlers);
                                      });
    if (!worker) return fail("cannot start the instance server: " + worker.error());
    state->worker = std::move(*worker);
    return state;
  }
};

InstanceServer::InstanceServer(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceServer::InstanceServer(InstanceServer&&) noexcept = default;
InstanceServer& InstanceServer::operator=(InstanceServer&&) noexcept = default;
InstanceServer::~InstanceServer() = default;

Result<std::variant<InstanceServer, Secondary>> claim_instance(const std::filesystem::path& dir,
                                                               const Json& request,
                                                               InstanceHandlers handlers) {
  if (auto ready = prepare_private_dir(dir); !ready) return fail(ready.error());
  const std::filesystem::path lock_path = dir / kLockName;
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return fail("cannot open " + lock_path.string() + ": " + errno_text(errno));

  const Deadline give_up = Clock::now() + kListenTime;
  auto pause = 10ms;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto state = InstanceServer::State::start(dir, std::move(lock), std::move(handlers));
      if (!state) return fail(state.error());
      return InstanceServer(std::move(*state));
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK)
      return fail("cannot lock " + lock_path.string() + ": " + errno_text(errno));
    auto connection = connect_unix(dir / kSocketName);
    if (connection) return Secondary{exchange(std::move(*connection), request)};
    if (!worth_retrying(connection.error()) || Clock::now() >= give_up)
      return Secondary{
          fail("the running copy cannot be reached: " + errno_text(connection.error()))};
    // The lock's holder is starting or ending: look again shortly, at the lock first.
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
}

std::optional<Result<Json>> send_instance_request(const std::filesystem::path& dir,
                                                  const Json& request) {
  auto connection = connect_unix(dir / kSocketName);
  if (connection) return exchange(std::move(*connection), request);
  if (connection.error() == ENOENT || connection.error() == ECONNREFUSED) return std::nullopt;
  return fail("the running copy cannot be reached: " + errno_text(connection.error()));
}

}  // namespace tamboro

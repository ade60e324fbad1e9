#include "platform/linux/instance/single_instance.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/linux/instance/instance_clients.h"
#include "platform/linux/instance/instance_folder.h"
#include "platform/linux/instance/line_socket.h"
#include "util/log.h"
#include "util/unique_fd.h"
#include "util/worker.h"

namespace tamboro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLockName = "instance.lock";
constexpr std::string_view kSocketName = kInstanceSocketName;
constexpr int kBacklog = 16;
// How long a primary may hold the lock before it listens (it is starting), and a secondary
// launch's whole wait for a reply to its "show", which is answered at once.
constexpr auto kListenTime = 3s;
constexpr auto kLaunchReplyTime = 5s;
// A request sent on its own may have to begin (4 s at most) and then be done.
constexpr auto kRequestReplyTime = 30s;

Result<Json> exchange(UniqueFd connection, const Json& request, std::chrono::seconds reply_time) {
  const Deadline deadline = Clock::now() + reply_time;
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
      return fail("the running copy did not answer within " + std::to_string(reply_time.count()) +
                  " s");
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
  auto choice = choose_instance_dir(FolderUse::look);
  if (!choice) return std::nullopt;
  return std::move(choice->dir);
}

struct InstanceServer::State {
  std::filesystem::path socket_path;
  UniqueFd lock;
  UniqueFd listener;
  // Shared with the requests answered later, which may outlive the server.
  std::shared_ptr<const UniqueFd> wake =
      std::make_shared<const UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  Worker<StopServing> worker;  // stops before the descriptors it uses are closed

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
    TAMBORO_TRY(listener, listen_unix(socket_path, kBacklog));
    auto state = std::make_unique<State>(socket_path, std::move(lock), std::move(*listener));
    if (state->wake->get() < 0) return fail("cannot make an eventfd: " + errno_text(errno));
    auto worker = Worker<StopServing>::start(
        "tamboro-ipc", [listener = state->listener.get(), wake = state->wake,
                        handlers = std::move(handlers)](Receiver<StopServing> stop) {
          serve_instance_clients(stop, listener, wake, handlers);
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
                                                               InstanceHandlers handlers,
                                                               ParentFolder parent) {
  TAMBORO_TRY(ready, prepare_private_dir(dir, parent));
  const std::filesystem::path lock_path = dir / kLockName;
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return fail("cannot open " + lock_path.string() + ": " + errno_text(errno));

  const Deadline give_up = Clock::now() + kListenTime;
  auto pause = 10ms;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      TAMBORO_TRY(state, InstanceServer::State::start(dir, std::move(lock), std::move(handlers)));
      return InstanceServer(std::move(*state));
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK)
      return fail("cannot lock " + lock_path.string() + ": " + errno_text(errno));
    auto connection = connect_unix(dir / kSocketName);
    if (connection) return Secondary{exchange(std::move(*connection), request, kLaunchReplyTime)};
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
  if (connection) return exchange(std::move(*connection), request, kRequestReplyTime);
  if (connection.error() == ENOENT || connection.error() == ECONNREFUSED) return std::nullopt;
  return fail("the running copy cannot be reached: " + errno_text(connection.error()));
}

}  // namespace tamboro
